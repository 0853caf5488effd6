#include "screen_buffer.h"

#include <algorithm>

namespace qmt_session {

std::string without_nuls(const char* data, size_t len) {
    std::string text(data, len);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

void screen_buffer::append(const char* data, size_t len) {
    text_ += without_nuls(data, len);
    if (text_.size() <= capacity_)
        return;
    // Keep the lines that fit whole; a single line longer than the bound keeps its tail.
    const size_t from = text_.size() - capacity_;
    const size_t line_start = text_.find('\n', from - 1);
    const size_t cut =
        line_start == std::string::npos || line_start + 1 >= text_.size() ? from : line_start + 1;
    text_.erase(0, cut);
}

} // namespace qmt_session
