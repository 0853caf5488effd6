// The audit library, loaded at run time: only the C entry is known here,
//   int monitor_cmd(const char* data, unsigned int len, const char* screen, int mode);
// so the session program builds and runs without the library's headers, and without it.
#pragma once

#include <cstddef>
#include <string>

namespace qmt_session {

class audit_library {
public:
    static constexpr int mode_typed = 1;
    static constexpr int mode_printed = 2;
    static constexpr int flagged = -1;

    // Loads `path` and finds monitor_cmd; on failure loaded() is false and error() says why.
    explicit audit_library(const std::string& path);
    audit_library(const audit_library&) = delete;
    audit_library& operator=(const audit_library&) = delete;

    bool loaded() const { return entry_ != nullptr; }
    const std::string& error() const { return error_; }

    // True when the typed chunk may go to the shell: anything but a flagged line (-1) passes.
    bool pass_typed(const char* data, size_t len, const char* screen);
    // Hands printed text to the library: as a C string without NULs; its result only says
    // whether output was sent on, which the session does not act on.
    void audit_printed(const char* data, size_t len, const char* screen);

private:
    using entry_fn = int (*)(const char*, unsigned int, const char*, int);
    void* handle_ = nullptr;
    entry_fn entry_ = nullptr;
    std::string error_;
};

} // namespace qmt_session
