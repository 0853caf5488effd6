#include "plain_config.h"

#include "command_runner.h"
#include "file_watch.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace {

// A configuration is a few kilobytes; a larger copy is not one of ours.
constexpr size_t max_plain_size = 4 * 1024 * 1024;
// How long a failed decryption of an unchanged stored file stands before de.sh is tried again.
constexpr std::chrono::seconds failed_retry{10};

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
    // The stored file as the last failed decryption found it, and when that failed: a hung or
    // failing de.sh is not run again for the same file before failed_retry has passed, so that
    // not every event line waits for its bound.
    file_watch failed_on{vesk_paths::stored_config, std::chrono::milliseconds(100)};
    std::optional<std::chrono::steady_clock::time_point> failed_at;

    bool failed_recently() {
        return failed_at && std::chrono::steady_clock::now() - *failed_at < failed_retry &&
               !failed_on.changed();
    }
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
    return vesk_run_quiet({vesk_paths::decrypt_script, path_}, script_bounds::config_script)
               .status == 0;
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
    return vesk_run_quiet({vesk_paths::encrypt_script, path_}, script_bounds::config_script)
               .status == 0;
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
    if (c.stored.changed() && !c.failed_recently()) {
        plain_copy copy(path);
        std::vector<std::string> fresh;
        if (copy.decrypt() && copy.read_lines(fresh)) {
            c.lines = std::move(fresh);
            c.good = true;
            c.stored.read();
            c.failed_at.reset();
        } else {
            // The file as it stands after the failure: a run killed at its bound took seconds,
            // so a change just before it has settled by now and is not taken as a new one. A
            // change while de.sh hung waits for the retry like the file it replaced.
            c.failed_on.changed();
            c.failed_on.read();
            c.failed_at = std::chrono::steady_clock::now();
        }
    }
    return c.good ? &c.lines : nullptr;
}

void forget_config_lines() {
    cache().stored.forget();
    cache().failed_at.reset();
}
