// Losses reported without a line per lost record: totals counted where records are dropped, one
// ERROR line at most every period with what was dropped since the line before.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class drop_report {
public:
    explicit drop_report(int64_t period_ms) : period_ms_(period_ms) {}

    // `totals` are counts since the start, always in the same order. When they grew and no line
    // was due within the period, the growth of each since the last line (the caller logs it).
    std::optional<std::vector<uint64_t>> due(const std::vector<uint64_t>& totals);

private:
    int64_t period_ms_;
    std::vector<uint64_t> reported_;
    int64_t reported_at_ = 0;
    bool ever_ = false;
};
