// Reading a file that another user may have planted at its name (the prompt file in /tmp, the
// user's history file): it is opened without following links and without blocking, trusted only
// when it is a regular file of an expected owner that others cannot write, and read up to a bound.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>

struct planted_file {
    bool read = false; // the text below is the file's
    std::string text;  // at most `limit` bytes: its head, or its tail (from a line start)
    off_t size = 0;    // the file's size when it was read
    // When not read: the call that failed and its errno, or why the file is not trusted; all
    // empty for a file that does not exist.
    const char* failed_call = nullptr;
    int error = 0;
    const char* distrusted = nullptr;
};

enum class planted_part { head, tail };

planted_file read_planted_file(const std::string& path, std::initializer_list<uid_t> owners,
                               size_t limit, planted_part part = planted_part::head);
