// A fuzz input read as a sequence of fields: bytes, short length-prefixed strings, the rest.
// Every read succeeds (a field past the end is empty), so that any byte string is an input.
// Shared by the fuzz targets of the agent and of the audit library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class fuzz_input {
public:
    fuzz_input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // One length byte, then up to that many bytes.
    std::string text() { return bytes(byte()); }
    std::string bytes(size_t n) {
        const size_t take = n < size_ - at_ ? n : size_ - at_;
        std::string out(reinterpret_cast<const char*>(data_) + at_, take);
        at_ += take;
        return out;
    }
    std::string rest() { return bytes(size_ - at_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
