// What the facade and the repeat limiters share inside the logging library.
#pragma once

#include "vesk_log.h"

#include <cstdarg>
#include <string>
#include <string_view>

namespace vesk_log {

// The printf-style text.
std::string format_text(const char* fmt, std::va_list ap);

// Writes `text` as the message of one line (no formatting of its own).
void write_text(level lvl, const char* file, const char* func, int line, std::string_view text);

// Called before the log's rules change: what the limiters hold back belongs to the log they
// counted for, so it is written there, and the new log starts every stream afresh.
void repeats_before_new_log();

} // namespace vesk_log
