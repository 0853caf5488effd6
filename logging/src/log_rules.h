// The `[rules]` section of a zlog-style configuration file.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace vesk_log {

struct log_rule {
    int min_level; // lines at this level and above go to `path`
    std::string path;
};

// The rules that name `category` (or "*"), in file order. Lines outside `[rules]`, comments and
// lines that do not read `category.LEVEL "path"` are ignored.
std::vector<log_rule> parse_rules(std::istream& in, const std::string& category);

} // namespace vesk_log
