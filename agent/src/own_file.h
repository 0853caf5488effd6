// Descriptors and the agent's own files: one owner of a descriptor, one way to create a file that
// nobody else can have placed, one way to read a descriptor to its end. Header-only, so that
// vesk-cfgcrypt shares it without linking the agent.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Owns a descriptor.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// Creates `path` as this process's own file: O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600,
// opened with `access` (O_WRONLY or O_RDWR). An old entry at the name is removed first (a link is
// removed, never followed), so in a sticky directory such as /tmp nobody else can have placed or
// replaced the file. With `replace` false an existing entry is kept and the call fails (EEXIST).
// Empty, with errno set, on failure.
inline unique_fd create_own_file(const std::string& path, int access = O_WRONLY,
                                 bool replace = true) {
    if (replace && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return unique_fd();
    }
    return unique_fd(
        ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Appends to `text` what `fd` gives from where it stands to its end (a pipe: until every writer
// has closed it), at most `max` bytes; a read cut by a signal is retried. False on a read error,
// with errno set and `text` holding what came before it.
inline bool read_to_end(int fd, std::string& text, size_t max = SIZE_MAX) {
    char buf[65536];
    for (size_t got = 0; got < max;) {
        const size_t want = max - got < sizeof buf ? max - got : sizeof buf;
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    return true;
}

// The same for a file from its first byte, wherever the descriptor's offset stands.
inline bool read_from_start(int fd, std::string& text, size_t max = SIZE_MAX) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && read_to_end(fd, text, max);
}
