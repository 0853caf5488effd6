// What the polling host monitors share: a script run into the monitor's own scratch file, read
// back only when the run succeeded, and the raw records they push (a type and one text).
#pragma once

#include "main.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Runs `argv` (no shell) with its standard output in `scratch_path`, which the agent creates
// afresh for the run, and reads the lines back. False, with `lines` empty, when the script could
// not be started, ended with a status other than 0, was killed at `timeout_seconds` (its bound in
// script_bounds.h) or its output could not be read: the caller then skips its pass instead of
// taking the missing output for "nothing there".
bool sample_by_script(const std::vector<std::string>& argv, const std::string& scratch_path,
                      int timeout_seconds, std::vector<std::string>& lines);

// A cleared record of `type` whose text is `text` cut to `max` bytes (at most 1024).
msg_st text_record(uint8_t type, const std::string& text, size_t max);

// Pushes text_record(type, text, max) onto the origin list; false when the list refused it.
bool push_text_record(uint8_t type, const std::string& text, size_t max);
