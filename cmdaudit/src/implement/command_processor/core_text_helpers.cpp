#include "core_text_helpers.h"

#include "vesk_log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qmt_core_copy {

bool check_str_asci(const std::string& text) {
    for (unsigned char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && c < 0x80)
            return false;
    }
    return true;
}

int vesk_stoi(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        vlog_error("stoi error (str_int = %s) \n", text.c_str());
        return 0;
    }
    return static_cast<int>(value);
}

} // namespace qmt_core_copy
