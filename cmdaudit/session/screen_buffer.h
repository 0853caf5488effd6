// What the terminal currently shows, as the audit library is handed it: the most recent output,
// bounded, starting at a line start, NUL-terminated. NUL bytes of the output are dropped (the
// library reads the screen as a C string).
#pragma once

#include <cstddef>
#include <string>

namespace qmt_session {

class screen_buffer {
public:
    static constexpr size_t default_capacity = 16 * 1024;
    explicit screen_buffer(size_t capacity = default_capacity) : capacity_(capacity) {}

    void append(const char* data, size_t len);
    const char* c_str() const { return text_.c_str(); }
    const std::string& text() const { return text_; }

private:
    size_t capacity_;
    std::string text_;
};

// The bytes of `data` without its NULs: what mode 2 is given, as a C string.
std::string without_nuls(const char* data, size_t len);

} // namespace qmt_session
