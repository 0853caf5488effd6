// Which coding a text is in, judged by its bytes, and conversion between codings.
#include "common.h"

#include "vesk_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace {

constexpr size_t conversion_area = 10240;

// The byte at pos, or zero at and past the end: a sequence cut off by the end of the text then
// fails its test instead of reading beyond the text.
unsigned char byte_at(const char* str, size_t len, size_t pos) {
    return pos < len ? static_cast<unsigned char>(str[pos]) : 0;
}

std::string conversion_failed(iconv_t cd) {
    const int err = errno;
    vlog_error("iconv err!!!\n");
    vlog_info("err:%d\n", err);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
    }
    return "";
}

} // namespace

std::string get_local_code() {
    const char* lang = std::getenv("LANG");
    if (lang == nullptr) {
        return "";
    }
    const char* dot = std::strchr(lang, '.');
    if (dot != nullptr) {
        return dot + 1;
    }
    if (std::strcmp(lang, "zh_CN") == 0) {
        return "GB2312";
    }
    vlog_info("get_local_code err!!\n");
    return "";
}

bool isASCII(const char* str, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (static_cast<unsigned char>(str[i]) & 0x80) {
            return false;
        }
    }
    return true;
}

int pre_num(unsigned char byte) {
    int n = 0;
    for (unsigned mask = 0x80; mask != 0 && (byte & mask); mask >>= 1) {
        ++n;
    }
    return n;
}

bool isUTF8(const char* str, size_t len) {
    size_t i = 0;
    while (i < len) {
        const unsigned char lead = byte_at(str, len, i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const int n = pre_num(lead);
        if (n == 1) {
            return false; // a continuation byte where a character should start
        }
        for (int k = 1; k < n; ++k) {
            if ((byte_at(str, len, i + k) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += static_cast<size_t>(n);
    }
    return true;
}

bool isGBK(const char* str, size_t len) {
    size_t i = 0;
    while (i < len) {
        const unsigned char lead = byte_at(str, len, i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const unsigned char trail = byte_at(str, len, i + 1);
        if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE || trail == 0x7F) {
            return false;
        }
        i += 2;
    }
    return true;
}

std::string get_coding(const std::string& str) {
    if (isASCII(str.data(), str.size())) {
        return "ASCII";
    }
    if (isUTF8(str.data(), str.size())) {
        return "UTF-8";
    }
    if (isGBK(str.data(), str.size())) {
        return "GBK";
    }
    return "UNKOWN";
}

std::string try_coding_conversion(const std::string& in, const std::string& to_code,
                                  const std::string& from_code) {
    if (in.empty()) {
        return "";
    }
    iconv_t cd = iconv_open(to_code.c_str(), from_code.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return conversion_failed(cd);
    }
    std::vector<char> src(in.begin(), in.end()); // iconv wants a writable input pointer
    std::vector<char> area(conversion_area, '\0');
    char* in_p = src.data();
    size_t in_left = src.size();
    char* out_p = area.data();
    size_t out_left = area.size() - 1; // room for the final zero byte
    // The second call ends a stateful coding's shift sequence; it is a no-op for the others.
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &out_p, &out_left) == static_cast<size_t>(-1)) {
        return conversion_failed(cd);
    }
    *out_p = '\0';
    iconv_close(cd);
    return area.data();
}
