#include "audit_library.h"

#include "screen_buffer.h"

#include <dlfcn.h>

#include <climits>

namespace qmt_session {

audit_library::audit_library(const std::string& path) {
    // RTLD_LOCAL: the library's symbols never become visible to (or interpose on) ours.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        error_ = "dlopen " + path + ": " + (why ? why : "unknown error");
        return;
    }
    ::dlerror();
    void* sym = ::dlsym(handle_, "monitor_cmd");
    if (sym == nullptr) {
        const char* why = ::dlerror();
        error_ = "dlsym monitor_cmd in " + path + ": " + (why ? why : "no such symbol");
        return;
    }
    entry_ = reinterpret_cast<entry_fn>(sym);
}

bool audit_library::pass_typed(const char* data, size_t len, const char* screen) {
    if (entry_ == nullptr || len == 0)
        return true;
    // Chunks are read in small blocks; the bound only guards the narrowing.
    const unsigned int n = len > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(len);
    return entry_(data, n, screen, mode_typed) != flagged;
}

void audit_library::audit_printed(const char* data, size_t len, const char* screen) {
    if (entry_ == nullptr)
        return;
    const std::string text = without_nuls(data, len);
    if (text.empty())
        return; // nothing the library could read; it would only log an empty output
    entry_(text.c_str(), static_cast<unsigned int>(text.size()), screen, mode_printed);
}

} // namespace qmt_session
