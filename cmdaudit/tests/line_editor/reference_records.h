// Reads back the records GNU readline's reference programs write (readline_records.h).
#pragma once

#include "editor_run.h"

#include <string>

// False when the text is not a sequence of whole records; `finished` tells whether the final
// line came.
inline bool parse_reference_records(const std::string& text, editor_outcome& out, bool& finished) {
    size_t at = 0;
    finished = false;
    while (at < text.size()) {
        const char kind = text[at];
        if (kind == 'E' && at + 1 < text.size() && text[at + 1] == '\n') {
            at += 2; // end of input yields no line
            continue;
        }
        const size_t eol = text.find('\n', at);
        if ((kind != 'L' && kind != 'F') || eol == std::string::npos)
            return false;
        const size_t n = std::stoul(text.substr(at + 2, eol - at - 2));
        if (eol + 1 + n + 1 > text.size())
            return false;
        std::string body = text.substr(eol + 1, n);
        at = eol + 1 + n + 1;
        if (kind == 'L') {
            out.lines.push_back(std::move(body));
        } else {
            out.final_line = std::move(body);
            finished = true;
        }
    }
    return true;
}
