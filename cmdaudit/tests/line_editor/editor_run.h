// Plays a row of the key table through our line editor the way the audit library drives it:
// the history starts as the table's, and every accepted line that is not empty joins it once
// the chunk that accepted it has been handled.
#pragma once

#include "key_table.h"
#include "line_editor.h"

#include <string>
#include <vector>

struct editor_outcome {
    std::vector<std::string> lines;
    std::string final_line;
};

inline editor_outcome run_editor(const std::vector<std::string>& chunks) {
    qmt_readline::history h;
    for (const auto& line : key_table::start_history())
        h.add(line);
    qmt_readline::line_editor editor(h);
    editor_outcome out;
    for (const auto& chunk : chunks)
        for (auto& line : editor.feed(chunk)) {
            if (!line.empty())
                h.add(line);
            out.lines.push_back(std::move(line));
        }
    out.final_line = editor.line();
    return out;
}

// Control bytes shown as \xNN, so that a failing row reads well.
inline std::string printable(const std::string& s) {
    std::string out;
    for (const unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

inline std::vector<std::string> printable(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.push_back(printable(l));
    return out;
}
