// The audit library's exported entry and prompt string; nothing else of the library is visible
// from outside it (see libqmtaudit.map).
#pragma once

#define QMT_EXPORT __attribute__((visibility("default")))

extern "C" {

// Called by the terminal-session program for every chunk the user types (mode 1: `data` holds
// `len` bytes) and every chunk the terminal prints (mode 2: `data` is NUL-terminated); `screen`
// is what the terminal shows. Returns 0, or -1 for a typed line a processor flagged.
QMT_EXPORT int monitor_cmd(const char* data, unsigned int len, const char* screen, int mode);

// The prompt handed to the line editor; never changed.
QMT_EXPORT extern const char* vesk_prompt;
}
