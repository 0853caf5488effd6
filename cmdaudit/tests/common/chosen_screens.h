// The screens chosen by hand that the test against GNU sed checks and the screen-text fuzz
// target starts from.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Screens and prompt texts that reach every corner of the patterns: (screen, prompt).
inline const std::vector<std::pair<std::string, std::string>>& chosen_screens() {
    static const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\n", "h"},
        {"a\n\n", "h"},
        {"abc", "h"},
        {"\x1b[?2004h\x1b]0;u@h: ~\x07\x1b[01;32mu@h\x1b[00m:\x1b[01;34m~\x1b[00m$ ", "u@h"},
        {"x\x1b]0;unterminated\x1b[1mz\r\n", "u@h"},
        {"u@h:/a$ ls\r\nu@h:/b# \r\n", "u@h"},
        {"a.b:/x$ \naxb:/y$ ", "a.b"},
        {"a*b:/x$ \naab:/y$ \n[c]:/z# ", "a*b"},
        {"^$:/x% \n$^:/y> ", "^$"},
        {"it's,me:/p$ \nit's,me:/q", "it's,me"},
        {"a\\1b:/x$ ", "a\\1b"},
        {"dir:/x \v\f$ \t\r", ""},
        {"\x1b]2;t\x1b\\root@h:~/src# ", "root@h"},
    };
    return cases;
}
