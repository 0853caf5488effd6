// What every fuzz target of the agent's parsers shares: the process's set-up (a private mount
// namespace with an empty stored configuration, a log that goes nowhere), a reader of an input as
// a sequence of fields, the emptying of the record queue, and the stop on a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Once per process: the namespace, the log (its lines are still formatted) and the
// configuration store loaded from a stored configuration without keys.
void agent_fuzz_set_up();

// Drops every record the code under test pushed, so the queue never fills across inputs.
void agent_fuzz_drain_queue();

// Stops the fuzzing process with what went wrong: libFuzzer keeps the input.
[[noreturn]] void agent_fuzz_fail(const std::string& what);

// An input read as fields. Every read succeeds (a field past the end is empty), so that any byte
// string is an input.
class agent_fuzz_input {
public:
    agent_fuzz_input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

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
