#include "vesk_log.h"

#include "log_rules.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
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
class append_fd_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit append_fd_sink(int fd) : fd_(fd) {}
    ~append_fd_sink() override { ::close(fd_); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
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
    int fd_;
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
        int fd =
            ::open(rule.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            continue;
        auto sink = std::make_shared<append_fd_sink>(fd);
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
    std::unique_lock lock(state_lock);
    active = std::move(logger);
    return active ? 0 : -1;
}

void fini() {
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

void write(level lvl, const char* file, const char* func, int line, const char* fmt, ...) {
    std::shared_ptr<spdlog::logger> logger;
    {
        std::shared_lock lock(state_lock);
        logger = active;
    }
    if (!logger || !logger->should_log(to_spdlog(lvl)))
        return;
    char small[1024];
    std::va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    std::string big;
    std::string_view text(small, static_cast<size_t>(n));
    if (static_cast<size_t>(n) >= sizeof small) {
        big.resize(static_cast<size_t>(n) + 1);
        va_start(ap, fmt);
        std::vsnprintf(big.data(), big.size(), fmt, ap);
        va_end(ap);
        text = std::string_view(big.data(), static_cast<size_t>(n));
    }
    // An explicit string view picks the overload that does not read braces as a format.
    logger->log(spdlog::source_loc{file, line, func}, to_spdlog(lvl),
                spdlog::string_view_t(text.data(), text.size()));
}

} // namespace vesk_log
