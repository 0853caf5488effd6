#include "repeat_limiter.h"

#include "log_internal.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace vesk_log {
namespace {

constexpr int64_t never = std::numeric_limits<int64_t>::max();

// Every limiter ever made; they are never destroyed, so the list only grows at its head.
std::atomic<repeat_limiter*> all_limiters{nullptr};
// The earliest time a pending summary falls due (`never` when none is pending): the one test a
// limited call makes for the other streams.
std::atomic<int64_t> next_due{never};
// One flush at a time walks the list.
std::mutex flushing;
// Raised whenever the log's rules change; a stream counted under an older one starts afresh.
std::atomic<uint64_t> log_epoch{0};

void due_at(int64_t when) {
    int64_t seen = next_due.load(std::memory_order_relaxed);
    while (when < seen && !next_due.compare_exchange_weak(seen, when)) {
    }
}

} // namespace

std::string repeat_summary(std::string_view text, uint64_t count) {
    const bool line_end = !text.empty() && text.back() == '\n';
    if (line_end) {
        text.remove_suffix(1);
    }
    std::string summary(text);
    summary += " ... " + std::to_string(count) + " more times";
    if (line_end) {
        summary += '\n';
    }
    return summary;
}

int64_t repeat_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

repeat_limiter::repeat_limiter(level lvl, const char* file, const char* func, int line)
    : level_(lvl), file_(file), func_(func), line_(line),
      log_epoch_(log_epoch.load(std::memory_order_acquire)) {
    // Acquire as well as release: a walk that reaches this limiter also sees those behind it.
    repeat_limiter* head = all_limiters.load(std::memory_order_acquire);
    do {
        next_ = head;
    } while (!all_limiters.compare_exchange_weak(head, this, std::memory_order_acq_rel,
                                                 std::memory_order_acquire));
}

void repeat_limiter::log_at(int64_t now_ms, const char* fmt, ...) {
    if (const uint64_t repeats = admit(now_ms)) {
        std::va_list ap;
        va_start(ap, fmt);
        write_formatted(repeats, fmt, ap);
        va_end(ap);
    }
}

void repeat_limiter::write(uint64_t repeats, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    write_formatted(repeats, fmt, ap);
    va_end(ap);
}

void repeat_limiter::forget_older_log() {
    const uint64_t epoch = log_epoch.load(std::memory_order_acquire);
    if (epoch != log_epoch_) {
        log_epoch_ = epoch;
        written_ = false;
        pending_ = 0;
    }
}

uint64_t repeat_limiter::admit(int64_t now_ms) {
    if (!enabled(level_)) {
        return 0; // nothing would be written: nothing to count either
    }
    {
        const std::lock_guard hold(lock_);
        forget_older_log();
        if (!written_ || now_ms - written_at_ >= repeat_period_ms) {
            const uint64_t repeats = pending_ + 1;
            pending_ = 0;
            written_ = true;
            written_at_ = now_ms;
            return repeats; // the other streams' summaries follow the line (see write)
        }
        if (++pending_ == 1) {
            due_at(written_at_ + repeat_period_ms);
        }
    }
    flush_due_repeats(now_ms);
    return 0;
}

void repeat_limiter::write_formatted(uint64_t repeats, const char* fmt, std::va_list ap) {
    std::string text = format_text(fmt, ap);
    const std::string line = repeats > 1 ? repeat_summary(text, repeats) : text;
    int64_t admitted_at = 0;
    {
        // Under the lock: a summary written by a flush carries the text it follows.
        const std::lock_guard hold(lock_);
        last_text_ = std::move(text);
        admitted_at = written_at_;
        write_text(level_, file_, func_, line_, line);
    }
    flush_due_repeats(admitted_at);
}

int64_t repeat_limiter::flush(int64_t now_ms, bool all) {
    const std::lock_guard hold(lock_);
    forget_older_log();
    if (pending_ == 0) {
        return 0;
    }
    const int64_t due = written_at_ + repeat_period_ms;
    if (!all && now_ms < due) {
        return due;
    }
    write_text(level_, file_, func_, line_, repeat_summary(last_text_, pending_));
    pending_ = 0;
    written_at_ = now_ms;
    return 0;
}

void flush_repeats(int64_t now_ms, bool all) {
    std::unique_lock walk(flushing, std::defer_lock);
    if (all) {
        walk.lock();
    } else if (!walk.try_lock()) {
        return; // another thread is at it
    }
    next_due.store(never);
    for (repeat_limiter* l = all_limiters.load(std::memory_order_acquire); l != nullptr;
         l = l->next_) {
        if (const int64_t due = l->flush(now_ms, all)) {
            due_at(due);
        }
    }
}

void flush_due_repeats(int64_t now_ms) {
    if (now_ms >= next_due.load(std::memory_order_relaxed)) {
        flush_repeats(now_ms, false);
    }
}

void flush_due_repeats() {
    flush_due_repeats(repeat_clock_ms());
}

void flush_all_repeats() {
    flush_repeats(repeat_clock_ms(), true);
}

void repeats_before_new_log() {
    flush_all_repeats();
    log_epoch.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace vesk_log
