#include "vesk_log.h"

#include "log_internal.h"
#include "log_rules.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace vesk_log {
namespace {

// spdlog has no NOTICE; our four levels ride on four of its own and keep their names here.
spdlog::level::level_enum to_spdlog(level lvl) {
    switch (lvl) {
    case level::debug:
        return spdlog::level::debug;
    case level::info:
        return spdlog::level::info;
    case level::notice:
        return spdlog::level::warn;
    case level::error:
        return spdlog::level::err;
    }
    return spdlog::level::err;
}

const char* name_of(spdlog::level::level_enum lvl) {
    switch (lvl) {
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "NOTICE";
    default:
        return "ERROR";
    }
}

int open_log(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

class level_name_flag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = name_of(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<level_name_flag>();
    }
};

// A file sink that writes each formatted line with a single write() on an O_APPEND descriptor:
// lines of the agent's threads and of other processes on the same file never interleave.
// Log rotation renames the file and puts a new one in its place: at most once a second the sink
// checks whether its path still names the file it writes, and opens the new one when not. Lines
// written in between land in the renamed file, so rotation loses none.
class append_fd_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    append_fd_sink(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~append_fd_sink() override { ::close(fd_); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        follow_rotation();
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    void flush_() override {}

private:
    void follow_rotation() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_check_ < std::chrono::seconds(1)) {
            return;
        }
        last_check_ = now;
        struct stat at_path {
        }, open_file{};
        if (::stat(path_.c_str(), &at_path) == 0 && ::fstat(fd_, &open_file) == 0 &&
            at_path.st_dev == open_file.st_dev && at_path.st_ino == open_file.st_ino) {
            return;
        }
        const int fd = open_log(path_);
        if (fd < 0) {
            return; // keep writing where we did: nothing is lost, the next check tries again
        }
        ::close(fd_);
        fd_ = fd;
    }

    std::string path_;
    int fd_;
    std::chrono::steady_clock::time_point last_check_ = std::chrono::steady_clock::now();
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "");
    f->add_flag<level_name_flag>('*').set_pattern("%Y-%m-%d %H:%M:%S %* [%P:%s:%!:%#] %v");
    return f;
}

std::shared_mutex state_lock;
std::shared_ptr<spdlog::logger> active; // not in spdlog's registry: we may live inside others

std::shared_ptr<spdlog::logger> make_logger(const std::vector<log_rule>& rules) {
    std::vector<spdlog::sink_ptr> sinks;
    auto lowest = spdlog::level::off;
    for (const auto& rule : rules) {
        const int fd = open_log(rule.path);
        if (fd < 0)
            continue;
        auto sink = std::make_shared<append_fd_sink>(rule.path, fd);
        sink->set_formatter(make_formatter());
        sink->set_level(rule.min_level <= 20    ? spdlog::level::debug
                        : rule.min_level <= 40  ? spdlog::level::info
                        : rule.min_level <= 60  ? spdlog::level::warn
                        : rule.min_level <= 100 ? spdlog::level::err
                                                : spdlog::level::off);
        lowest = std::min(lowest, sink->level());
        sinks.push_back(std::move(sink));
    }
    if (sinks.empty())
        return nullptr;
    auto logger = std::make_shared<spdlog::logger>("vesk", sinks.begin(), sinks.end());
    logger->set_level(lowest); // so that `enabled` answers for the lowest rule
    logger->flush_on(spdlog::level::trace);
    return logger;
}

} // namespace

int init(const std::string& conf_path, const std::string& category) {
    std::ifstream in(conf_path);
    if (!in)
        return -1;
    auto logger = make_logger(parse_rules(in, category));
    repeats_before_new_log();
    std::unique_lock lock(state_lock);
    active = std::move(logger);
    return active ? 0 : -1;
}

void fini() {
    repeats_before_new_log();
    std::unique_lock lock(state_lock);
    active.reset();
}

bool enabled(level lvl) {
    std::shared_lock lock(state_lock);
    return active && active->should_log(to_spdlog(lvl));
}

const char* level_name(level lvl) {
    return name_of(to_spdlog(lvl));
}

std::string format_text(const char* fmt, std::va_list ap) {
    char small[1024];
    std::va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return {};
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        return std::string(small, static_cast<size_t>(n));
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, again);
    va_end(again);
    big.resize(static_cast<size_t>(n));
    return big;
}

namespace {

std::shared_ptr<spdlog::logger> logger_for(level lvl) {
    std::shared_lock lock(state_lock);
    if (!active || !active->should_log(to_spdlog(lvl))) {
        return nullptr;
    }
    return active;
}

void log_with(spdlog::logger& logger, level lvl, const char* file, const char* func, int line,
              std::string_view text) {
    // An explicit string view picks the overload that does not read braces as a format.
    logger.log(spdlog::source_loc{file, line, func}, to_spdlog(lvl),
               spdlog::string_view_t(text.data(), text.size()));
}

} // namespace

void write_text(level lvl, const char* file, const char* func, int line, std::string_view text) {
    if (const auto logger = logger_for(lvl)) {
        log_with(*logger, lvl, file, func, line, text);
    }
}

void write(level lvl, const char* file, const char* func, int line, const char* fmt, ...) {
    const auto logger = logger_for(lvl);
    if (!logger) {
        return; // a line below every rule's level costs no formatting
    }
    std::va_list ap;
    va_start(ap, fmt);
    const std::string text = format_text(fmt, ap);
    va_end(ap);
    log_with(*logger, lvl, file, func, line, text);
}

} // namespace vesk_log
