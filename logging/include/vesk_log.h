// Logging facade shared by the agent and the audit library.
//
// Lines look like zlog's default: local time, level name, [pid:file:function:line], then the
// message as given (callers bring their own newline). Each line reaches its file in one write(),
// so lines of several processes sharing a log never tear.
#pragma once

#include <string>

namespace vesk_log {

enum class level : int { debug = 20, info = 40, notice = 60, error = 100 };

// Reads the `[rules]` section of a zlog-style configuration file and opens one file per rule of
// `category` (`category.LEVEL "path"`). Returns 0 on success, -1 when the file cannot be read or
// holds no rule for the category; logging calls then write nothing.
int init(const std::string& conf_path, const std::string& category);

// Drops every rule and closes the files.
void fini();

// True when a line of this level would reach at least one file.
bool enabled(level lvl);

void write(level lvl, const char* file, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// The name printed for a level: DEBUG, INFO, NOTICE or ERROR.
const char* level_name(level lvl);

} // namespace vesk_log

#define VLOG_AT(lvl, ...) ::vesk_log::write(lvl, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define vlog_debug(...) VLOG_AT(::vesk_log::level::debug, __VA_ARGS__)
#define vlog_info(...) VLOG_AT(::vesk_log::level::info, __VA_ARGS__)
#define vlog_notice(...) VLOG_AT(::vesk_log::level::notice, __VA_ARGS__)
#define vlog_error(...) VLOG_AT(::vesk_log::level::error, __VA_ARGS__)
