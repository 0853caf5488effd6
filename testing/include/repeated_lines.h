// Reading back log lines that are written once and then summarised ("<text> ... N more times").
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vesk_testing {

// How often the lines of `log` that hold `part` occurred: a line once, a summary N times.
inline uint64_t occurrences(std::string_view log, std::string_view part) {
    constexpr std::string_view more = " more times";
    uint64_t total = 0;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        end = end == std::string_view::npos ? log.size() : end;
        const std::string_view line = log.substr(at, end - at);
        at = end + 1;
        if (line.find(part) == std::string_view::npos) {
            continue;
        }
        const size_t dots = line.rfind(" ... ");
        if (line.size() > more.size() && line.substr(line.size() - more.size()) == more &&
            dots != std::string_view::npos) {
            total += std::strtoull(std::string(line.substr(dots + 5)).c_str(), nullptr, 10);
        } else {
            ++total;
        }
    }
    return total;
}

} // namespace vesk_testing
