#include "plain_config.h"

#include "command_runner.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

// A configuration is a few kilobytes; a larger copy is not one of ours.
constexpr size_t max_plain_size = 4 * 1024 * 1024;

std::string errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

} // namespace

plain_copy::~plain_copy() {
    if (fd_ >= 0)
        ::close(fd_);
    ::unlink(path_.c_str());
}

bool plain_copy::decrypt() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        vlog_error("remove %s error(%s)\n", path_.c_str(), errno_text().c_str());
        return false;
    }
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        vlog_error("create %s error(%s)\n", path_.c_str(), errno_text().c_str());
        return false;
    }
    vesk_run_quiet({vesk_paths::decrypt_script, path_});
    return true;
}

bool plain_copy::read_lines(std::vector<std::string>& lines) const {
    std::string text;
    if (!read_all(text))
        return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool plain_copy::write_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text.append(line).push_back('\n');
    if (::ftruncate(fd_, 0) != 0)
        return false;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n =
            ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            vlog_error("write %s error(%s)\n", path_.c_str(), errno_text().c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool plain_copy::encrypt() const {
    return vesk_run_quiet({vesk_paths::encrypt_script, path_}).status == 0;
}

bool plain_copy::read_all(std::string& text) const {
    char buf[65536];
    for (off_t off = 0;;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || text.size() + static_cast<size_t>(n) > max_plain_size)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<size_t>(n));
        off += n;
    }
}

bool read_plain_config(const std::string& path, std::vector<std::string>& lines) {
    plain_copy copy(path);
    return copy.decrypt() && copy.read_lines(lines);
}
