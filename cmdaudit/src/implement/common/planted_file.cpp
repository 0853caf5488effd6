#include "planted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Why the open file must not be read; nullptr when it may.
const char* distrust(const struct stat& st, std::initializer_list<uid_t> owners) {
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (std::find(owners.begin(), owners.end(), st.st_uid) == owners.end())
        return "owned by another user";
    if (st.st_mode & S_IWOTH)
        return "writable by others";
    return nullptr;
}

// `limit` bytes from `start`, fewer at the end of the file; false when a read fails.
bool read_from(int fd, off_t start, size_t limit, std::string& out) {
    out.resize(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::pread(fd, out.data() + got, limit - got, start + off_t(got));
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

planted_file read_planted_file(const std::string& path, std::initializer_list<uid_t> owners,
                               size_t limit, planted_part part) {
    planted_file f;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            f.failed_call = "open";
            f.error = errno;
        }
        return f;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        f.failed_call = "fstat";
        f.error = errno;
    } else if ((f.distrusted = distrust(st, owners)) == nullptr) {
        f.size = st.st_size;
        const off_t start =
            part == planted_part::tail && st.st_size > off_t(limit) ? st.st_size - off_t(limit) : 0;
        f.read = read_from(fd, start, limit, f.text);
        if (!f.read) {
            f.failed_call = "read";
            f.error = errno;
        } else if (start > 0) // the first line was cut: it starts before what was read
            f.text.erase(0, std::min(f.text.size(), f.text.find('\n') + 1));
    }
    ::close(fd);
    return f;
}
