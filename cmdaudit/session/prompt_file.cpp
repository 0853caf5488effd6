#include "prompt_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qmt_session {

namespace {

constexpr mode_t prompt_file_mode = 0644; // the library reads it as the session user

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string failed(const char* call, const std::string& path) {
    return std::string(call) + " " + path + ": " + std::strerror(errno);
}

} // namespace

std::string prompt_file_path(const std::string& terminal_suffix) {
    return prompt_file_prefix + terminal_suffix + prompt_file_suffix;
}

prompt_file::prompt_file(std::string path, const std::string& prompt, uid_t owner, gid_t group)
    : path_(std::move(path)) {
    if (remove_stale(owner))
        made_ = create(prompt, owner, group);
}

prompt_file::~prompt_file() {
    remove_now();
}

void prompt_file::remove_now() noexcept {
    if (!made_)
        return;
    struct stat st;
    // In the sticky /tmp only we (or root) can replace our entry; still, check it is the same.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
    made_ = false;
}

bool prompt_file::remove_stale(uid_t owner) {
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        error_ = failed("lstat", path_);
        return false;
    }
    const bool ours = st.st_uid == owner && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
    if (!ours) {
        error_ = path_ + " is taken by an entry of uid " + std::to_string(st.st_uid) +
                 " that is not ours; the prompt file is not written";
        return false;
    }
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        error_ = failed("unlink", path_);
        return false;
    }
    return true;
}

bool prompt_file::create(const std::string& prompt, uid_t owner, gid_t group) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          prompt_file_mode);
    if (fd < 0) {
        error_ = errno == EEXIST ? path_ + " was taken meanwhile; the prompt file is not written"
                                 : failed("open", path_);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        error_ = failed("fstat", path_);
    // The umask must not narrow what the library needs; root making it for a user hands it over.
    if (ok && ::fchmod(fd, prompt_file_mode) != 0) {
        error_ = failed("fchmod", path_);
        ok = false;
    }
    if (ok && st.st_uid != owner && ::fchown(fd, owner, group) != 0) {
        error_ = failed("fchown", path_);
        ok = false;
    }
    if (ok && !write_all(fd, prompt + "\n")) {
        error_ = failed("write", path_);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error_ = failed("close", path_);
        ok = false;
    }
    if (ok) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    } else {
        ::unlink(path_.c_str()); // we made this entry a moment ago
    }
    return ok;
}

} // namespace qmt_session
