// Lines that a peer or a local user can trigger once per message, written at most once a second.
//
// Each call site is one stream, whatever its arguments: the first line is written as it is; while
// the line keeps coming, at most one line a period follows, its text (the latest call's, or the
// last written when no call brings one) followed by " ... N more times", N counting every repeat
// since the line before. A repeat that is not written costs a clock read, a lock and a count:
// its arguments are not even evaluated. A stream that goes quiet gets its pending count written by
// its next call or, once its period is over, by the next call of any limited line (or
// `flush_due_repeats`).
#pragma once

#include "vesk_log.h"

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk_log {

inline constexpr int64_t repeat_period_ms = 1000;

// The line that stands for `count` repeats of `text`: "<text> ... N more times", the text's own
// final newline kept at the end.
std::string repeat_summary(std::string_view text, uint64_t count);

// Milliseconds of the clock the limiters use.
int64_t repeat_clock_ms();

class repeat_limiter {
public:
    repeat_limiter(level lvl, const char* file, const char* func, int line);
    repeat_limiter(const repeat_limiter&) = delete;
    repeat_limiter& operator=(const repeat_limiter&) = delete;

    // Counts one occurrence at `now_ms` (steady clock, milliseconds). 0: the line is not
    // written now; else `write` must follow with this number: 1 for the line itself, N for
    // its summary.
    uint64_t admit(int64_t now_ms);
    uint64_t admit() { return admit(repeat_clock_ms()); }
    void write(uint64_t repeats, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    // admit, then write when due (the arguments are made whatever the outcome).
    void log_at(int64_t now_ms, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

private:
    friend void flush_repeats(int64_t now_ms, bool all);

    void write_formatted(uint64_t repeats, const char* fmt, std::va_list ap);
    // Writes the pending summary when its period is over (or at once with `all`); the time it
    // falls due when it stays pending, else 0.
    int64_t flush(int64_t now_ms, bool all);
    void forget_older_log();

    const level level_;
    const char* const file_;
    const char* const func_;
    const int line_;

    std::mutex lock_;
    uint64_t log_epoch_ = 0;
    bool written_ = false;
    int64_t written_at_ = 0;
    uint64_t pending_ = 0;
    std::string last_text_;

    repeat_limiter* next_ = nullptr; // every limiter ever made, for the flushes
};

// Writes the pending summaries whose period is over; cheap when none is.
void flush_due_repeats();
void flush_due_repeats(int64_t now_ms);
// Writes every pending summary now: before the process ends, or before the log changes.
void flush_all_repeats();

} // namespace vesk_log

// The limiter of a call site lives as long as the process (never destroyed under a late caller).
// The arguments are evaluated only when the line is written.
#define VLOG_LIMITED_AT(lvl, ...)                                                                  \
    do {                                                                                           \
        static ::vesk_log::repeat_limiter& vlog_limiter_ =                                         \
            *new ::vesk_log::repeat_limiter(lvl, __FILE__, __func__, __LINE__);                    \
        if (const uint64_t vlog_repeats_ = vlog_limiter_.admit()) {                                \
            vlog_limiter_.write(vlog_repeats_, __VA_ARGS__);                                       \
        }                                                                                          \
    } while (0)
#define vlog_info_limited(...) VLOG_LIMITED_AT(::vesk_log::level::info, __VA_ARGS__)
#define vlog_error_limited(...) VLOG_LIMITED_AT(::vesk_log::level::error, __VA_ARGS__)
