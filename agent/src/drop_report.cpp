#include "drop_report.h"

#include "pause.h"

std::optional<std::vector<uint64_t>> drop_report::due(const std::vector<uint64_t>& totals) {
    reported_.resize(totals.size(), 0);
    if (totals == reported_) {
        return std::nullopt;
    }
    const int64_t now = now_ms();
    if (ever_ && now - reported_at_ < period_ms_) {
        return std::nullopt;
    }
    std::vector<uint64_t> growth(totals.size());
    for (size_t i = 0; i < totals.size(); ++i) {
        growth[i] = totals[i] - reported_[i];
    }
    reported_ = totals;
    reported_at_ = now;
    ever_ = true;
    return growth;
}
