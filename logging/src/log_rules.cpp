#include "log_rules.h"

#include <cctype>
#include <optional>

namespace vesk_log {
namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::optional<int> level_value(const std::string& name) {
    struct entry {
        const char* name;
        int value;
    };
    // zlog's level names; WARN and FATAL are not used by our code but may stand in a rule.
    static const entry table[] = {{"*", 0},     {"DEBUG", 20},  {"INFO", 40},  {"NOTICE", 60},
                                  {"WARN", 80}, {"ERROR", 100}, {"FATAL", 120}};
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& e : table)
        if (upper == e.name)
            return e.value;
    return std::nullopt;
}

// `category.LEVEL "path"` -> rule, when the category matches.
std::optional<log_rule> parse_rule_line(const std::string& line, const std::string& category) {
    size_t dot = line.find('.');
    size_t quote = line.find('"');
    if (dot == std::string::npos || quote == std::string::npos || dot > quote)
        return std::nullopt;
    std::string cat = trim(line.substr(0, dot));
    if (cat != category && cat != "*")
        return std::nullopt;
    auto lvl = level_value(trim(line.substr(dot + 1, quote - dot - 1)));
    size_t end = line.find('"', quote + 1);
    if (!lvl || end == std::string::npos || end == quote + 1)
        return std::nullopt;
    return log_rule{*lvl, line.substr(quote + 1, end - quote - 1)};
}

} // namespace

std::vector<log_rule> parse_rules(std::istream& in, const std::string& category) {
    std::vector<log_rule> rules;
    bool in_rules = false;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[') {
            in_rules = (line == "[rules]");
            continue;
        }
        if (!in_rules)
            continue;
        if (auto rule = parse_rule_line(line, category))
            rules.push_back(*rule);
    }
    return rules;
}

} // namespace vesk_log
