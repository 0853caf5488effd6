// The prompt file lies in /tmp, where any user can plant a link, a FIFO or a file of their own at
// its name before the session program writes it: it is opened without following links and
// without blocking, and trusted only when it is a regular file of root or of the session's real
// user that others cannot write.
#include "qmt_common.h"
#include "qmt_paths.h"
#include "vesk_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Why the open file must not be read; nullptr when it may.
const char* distrust(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != 0 && st.st_uid != ::getuid())
        return "owned by another user";
    if (st.st_mode & S_IWOTH)
        return "writable by others";
    return nullptr;
}

// Up to `limit` bytes; false when reading failed.
bool read_bounded(int fd, std::string& out, size_t limit) {
    out.resize(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
}

} // namespace

std::string get_prompt_hostname_user() {
    const std::string path =
        qmt_paths::prompt_file_prefix + get_pts_num() + qmt_paths::prompt_file_suffix;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            vlog_error("open(%s) error:%s\n", log_safe(path).c_str(), std::strerror(errno));
        return "";
    }
    std::string text;
    struct stat st {};
    const char* why = nullptr;
    bool readable = false;
    if (::fstat(fd, &st) != 0)
        vlog_error("fstat(%s) error:%s\n", log_safe(path).c_str(), std::strerror(errno));
    else if ((why = distrust(st)) != nullptr)
        vlog_error("prompt file %s not read: %s\n", log_safe(path).c_str(), why);
    else if (!(readable = read_bounded(fd, text, qmt_paths::prompt_file_max_bytes)))
        vlog_error("read(%s) error:%s\n", log_safe(path).c_str(), std::strerror(errno));
    ::close(fd);
    if (!readable)
        return "";
    const size_t lf = text.find('\n');
    if (lf != std::string::npos)
        return text.substr(0, lf);
    // A first line longer than the bound is no prompt.
    if (st.st_size > static_cast<off_t>(qmt_paths::prompt_file_max_bytes)) {
        vlog_error("prompt file %s not read: first line longer than %u bytes\n",
                   log_safe(path).c_str(), qmt_paths::prompt_file_max_bytes);
        return "";
    }
    return text;
}
