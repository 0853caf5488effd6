#include "plain_config.h"

#include "command_runner.h"
#include "file_watch.h"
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

// The last good decryption, under conlock like every use of the plain copy.
struct config_cache {
    std::string path;
    std::vector<std::string> lines;
    bool good = false;
    // Far longer than a tick of the clock that stamps the file, and short enough that a burst of
    // events right after a change does not run de.sh for each of them for long.
    file_watch stored{vesk_paths::stored_config, std::chrono::milliseconds(100)};
};

config_cache& cache() {
    static config_cache c;
    return c;
}

} // namespace

plain_copy::~plain_copy() {
    fd_.reset();
    ::unlink(path_.c_str());
}

bool plain_copy::decrypt() {
    fd_ = create_own_file(path_, O_RDWR);
    if (!fd_) {
        vlog_error("create %s error(%s)\n", path_.c_str(), errno_text().c_str());
        return false;
    }
    return vesk_run_quiet({vesk_paths::decrypt_script, path_}).status == 0;
}

bool plain_copy::read_lines(std::vector<std::string>& lines) const {
    // One byte more than a copy of ours may hold tells a larger one.
    std::string text;
    if (!read_from_start(fd_.get(), text, max_plain_size + 1) || text.size() > max_plain_size) {
        return false;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool plain_copy::write_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text.append(line).push_back('\n');
    }
    if (::ftruncate(fd_.get(), 0) != 0) {
        return false;
    }
    for (size_t done = 0; done < text.size();) {
        const ssize_t n =
            ::pwrite(fd_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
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

bool read_plain_config(const std::string& path, std::vector<std::string>& lines) {
    forget_config_lines();
    plain_copy copy(path);
    return copy.decrypt() && copy.read_lines(lines);
}

const std::vector<std::string>* cached_config_lines(const std::string& path) {
    config_cache& c = cache();
    if (c.path != path) {
        c.path = path;
        c.good = false;
        c.stored.forget();
    }
    if (c.stored.changed()) {
        plain_copy copy(path);
        std::vector<std::string> fresh;
        if (copy.decrypt() && copy.read_lines(fresh)) {
            c.lines = std::move(fresh);
            c.good = true;
            c.stored.read();
        }
    }
    return c.good ? &c.lines : nullptr;
}

void forget_config_lines() {
    cache().stored.forget();
}
