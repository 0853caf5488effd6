// The audit library's exported entry and prompt string (C linkage).
#pragma once

extern "C" {
// mode 1: `data` holds `len` typed bytes; mode 2: `data` is printed text, NUL-terminated.
// `screen` is what the terminal shows. Returns -1 for a flagged line (mode 1) or the output
// auditing's result (mode 2), else 0.
int monitor_cmd(const char* data, unsigned int len, const char* screen, int mode);
extern char vesk_prompt[];
}
