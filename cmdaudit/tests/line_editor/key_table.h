// The table of typed key sequences the line editor is checked against: what each one yields in
// bash (GNU readline 8.2, emacs mode, the system's inputrc), starting from the same history.
#pragma once

#include <string>
#include <vector>

namespace key_table {

struct key_case {
    std::string name;
    std::vector<std::string> chunks; // as the terminal program hands them over
    std::vector<std::string> lines;  // accepted lines, in order
    std::string final_line;          // the line still being edited after the last chunk
    // Empty when GNU readline must yield the same; otherwise why the row is not compared (keys
    // the terminal takes before the shell, or bash's completion, which readline alone lacks).
    std::string not_compared;
};

// The history both editors start from, oldest first.
const std::vector<std::string>& start_history();

const std::vector<key_case>& cases();

} // namespace key_table
