#include "common.h"

// g++ 12 with the address sanitizer warns, wrongly, of an uninitialised std::function inside
// <regex>; the pragma covers that header's code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <functional>
#include <regex>
#pragma GCC diagnostic pop

#include "command_runner.h"
#include "repeat_limiter.h"
#include "vesk_log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long max_file_bytes = 1048576;
constexpr const char* time_format = "%Y-%m-%d %H:%M:%S";

// "sh -c cmd" under the runner's bound; false, with the ERROR line, when it could not start or
// was killed at its bound.
bool run_shell(const std::string& cmd, std::string& out) {
    if (cmd.empty()) {
        vlog_error("popen error(%s)\n", strerror(EINVAL));
        return false;
    }
    run_result r = vesk_run({"/bin/sh", "-c", cmd});
    if (r.status == -1) { // errno still tells why the shell could not start
        vlog_error("popen error(%s)\n", strerror(errno));
        return false;
    }
    out = std::move(r.output);
    return r.status != run_timed_out;
}

bool is_port_value(const std::string& piece) {
    const int v = str_toint(piece.c_str()); // -1 also for a piece that is not a number
    return v >= 0 && v <= 65535;
}

bool is_port_length(const std::string& piece) {
    return !piece.empty() && piece.size() <= 5;
}

} // namespace

int vesk_system(const char* cmd) {
    if (cmd == nullptr) {
        return -1;
    }
    std::string out;
    return run_shell(cmd, out) ? 0 : -1;
}

std::string vesk_system(const std::string& cmd) {
    std::string out;
    return run_shell(cmd, out) ? out : "";
}

void* memcpy_s(void* dest, size_t dest_size, const void* src, size_t src_size) {
    if (dest == nullptr || src == nullptr) {
        vlog_error("memcpy_s error\n");
        return nullptr;
    }
    if (dest_size == 0) {
        return dest; // not even room for the zero byte
    }
    const size_t n = src_size < dest_size ? src_size : dest_size - 1;
    std::memcpy(dest, src, n);
    static_cast<char*>(dest)[n] = '\0';
    return dest;
}

void vesk_strncpy(char* dest, size_t dest_size, const char* src, size_t src_size) {
    if (dest == nullptr || dest_size == 0) {
        return;
    }
    const size_t n = src_size < dest_size ? src_size : dest_size - 1;
    if (src == nullptr) {
        std::memset(dest, 0, n + 1);
        return;
    }
    std::strncpy(dest, src, n);
    dest[n] = '\0';
}

uint64_t str_to_usec(const std::string& time_str) {
    struct tm tm = {};
    strptime(time_str.c_str(), time_format, &tm);
    tm.tm_isdst = -1; // the zone's rules decide whether daylight saving applied then
    return static_cast<uint64_t>(mktime(&tm));
}

int usec_to_str(char* buf, uint64_t usec) {
    const time_t t = static_cast<time_t>(usec);
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) {
        vlog_error("localtime_r error(%s)\n", strerror(errno));
        return -1;
    }
    strftime(buf, 32, time_format, &tm);
    return 0;
}

int64_t get_usec() {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        return -1;
    }
    return ts.tv_sec;
}

std::string get_current_time() {
    char buf[32];
    const int64_t now = get_usec();
    if (now < 0 || usec_to_str(buf, static_cast<uint64_t>(now)) != 0) {
        return "";
    }
    return buf;
}

std::vector<std::string> split(const std::string& str, char delim) {
    std::vector<std::string> pieces;
    std::istringstream in(str);
    std::string piece;
    while (std::getline(in, piece, delim)) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::string string_format(const char* fmt, ...) {
    va_list ap;
    va_list again;
    va_start(ap, fmt);
    va_copy(again, ap);
    char buf[1024];
    const int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
        out.assign(buf, static_cast<size_t>(n));
    } else if (n >= 0) {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

std::string vesk_substr(const std::string& src, int src_len, int offset, int len) {
    if (src.empty() || len < 0 || offset < 0) {
        return "";
    }
    // A caller's length longer than the text must not lead the copy past its end.
    const size_t real_len = std::min(static_cast<size_t>(std::max(src_len, 0)), src.size());
    const size_t off = static_cast<size_t>(offset);
    if (off >= real_len) {
        return "";
    }
    return src.substr(off, std::min(static_cast<size_t>(len), real_len - off));
}

int str_toint(const char* str) {
    if (str == nullptr || *str == '\0') {
        return 0;
    }
    bool negative = false;
    if (*str == '+' || *str == '-') {
        negative = *str == '-';
        ++str;
    }
    int64_t value = 0;
    for (; *str != '\0'; ++str) {
        if (*str < '0' || *str > '9') {
            return -1;
        }
        const int digit = *str - '0';
        value = negative ? value * 10 - digit : value * 10 + digit;
        if (value > 2147483647LL || value < -2147483648LL) {
            return -1;
        }
    }
    return static_cast<int>(value);
}

int vesk_stoi(const std::string& str) {
    try {
        return std::stoi(str, nullptr, 10);
    } catch (const std::exception&) {
        // Numbers come from datagrams and devices too: one a second at most, escaped.
        vlog_error_limited("stoi error (str_int = %s) \n", log_safe(str).c_str());
        return -1;
    }
}

std::vector<std::string> split_to_regex(const std::string& str, const std::string& regex) {
    try {
        const std::regex re(regex, std::regex::ECMAScript);
        std::sregex_token_iterator it(str.begin(), str.end(), re, -1);
        return {it, std::sregex_token_iterator()};
    } catch (const std::exception&) {
        vlog_info("split_to_regex error\n");
        return {};
    }
}

std::string vector_erase_empty(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) {
        out += p;
    }
    return out;
}

std::string hex_text(const std::string& bytes, const char* after_each) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
        out += after_each;
    }
    return out;
}

namespace {

// The length of the well-formed UTF-8 character at `at` that a log line may show as it is, or 0:
// a shortest form, no surrogate, from U+00A0 on (not a C1 control), not U+2028 or U+2029.
size_t readable_utf8_at(const std::string& text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int n = pre_num(lead);
    if (n < 2 || n > 4 || at + static_cast<size_t>(n) > text.size()) {
        return 0;
    }
    uint32_t cp = lead & (0x7Fu >> n);
    for (int k = 1; k < n; ++k) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<size_t>(k)]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (next & 0x3Fu);
    }
    static constexpr uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool well_formed = cp >= shortest[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    const bool readable = cp >= 0xA0 && cp != 0x2028 && cp != 0x2029;
    return well_formed && readable ? static_cast<size_t>(n) : 0;
}

} // namespace

std::string log_safe(const std::string& bytes, log_text kind) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const size_t character = kind == log_text::utf8 ? readable_utf8_at(bytes, i) : 0;
        if (character > 0) {
            out.append(bytes, i, character);
            i += character;
            continue;
        }
        if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
            out += string_format("\\x%02x", byte);
        } else {
            out += bytes[i];
        }
        ++i;
    }
    return out;
}

std::string get_deal_term_code_str(const std::string& str) {
    // The leftmost alternative that matches wins, so the longer forms come first; the fully
    // optional one, which matches at any escape byte, comes last.
    static const std::string term_codes = R"(\x1b\[[0-9]{1,2}m|)"
                                          R"(\x1b\[[0-9;]*[a-zA-Z]|)"
                                          R"(\x1b\[?[0-9]*[a-zA-Z]|)"
                                          R"(\x1b>|)"
                                          R"(\x1b\[?\]?[0-9]*;?([0-9]{1,3}[a-zA-Z])?)";
    return vector_erase_empty(split_to_regex(str, term_codes));
}

std::string ipv4_text(uint32_t addr) {
    in_addr in{};
    in.s_addr = addr;
    char buf[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &in, buf, sizeof buf) != nullptr ? buf : "0.0.0.0";
}

std::string ipv4_checked(const std::string& text) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return "";
    }
    return ipv4_text(parsed.s_addr);
}

bool islegal_ip(const std::string& ip_buf) {
    struct in_addr addr;
    // inet_pton takes only a strict dotted quad: no trailing text, no octal or hex pieces.
    const bool ok = split(ip_buf, '.').size() == 4 && ip_buf.find('\0') == std::string::npos &&
                    inet_pton(AF_INET, ip_buf.c_str(), &addr) == 1 &&
                    addr.s_addr != INADDR_BROADCAST;
    if (!ok) {
        vlog_error("err format ip_buf:%s\n", ip_buf.c_str());
    }
    return ok;
}

bool islegal_port(const std::string& port_buf) {
    const auto pieces = split(port_buf, '-');
    if (pieces.empty() || pieces.size() > 2) {
        vlog_error("port_buf(%s) format err!!\n", port_buf.c_str());
        return false;
    }
    if (pieces.size() == 1) {
        if (!is_port_length(pieces[0])) {
            return false;
        }
        if (!is_port_value(pieces[0])) {
            vlog_error("port range err!!\tport1:%s\n", pieces[0].c_str());
            return false;
        }
        return true;
    }
    const char* p1 = pieces[0].c_str();
    const char* p2 = pieces[1].c_str();
    if (!is_port_length(pieces[0]) || !is_port_length(pieces[1])) {
        vlog_error("port_buf to long!!\tport1:%s\tport2:%s\n", p1, p2);
        return false;
    }
    if (!is_port_value(pieces[0]) || !is_port_value(pieces[1])) {
        vlog_error("port range err!!\tport1:%s\tport2:%s\n", p1, p2);
        return false;
    }
    return true;
}

std::string read_dir(const std::string& dir_path) {
    struct stat st;
    if (lstat(dir_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "";
    }
    const int fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return "";
    }
    std::string last;
    while (const struct dirent* ent = readdir(dir)) {
        if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) {
            last = ent->d_name;
        }
    }
    closedir(dir);
    return last.empty() ? "" : dir_path + last;
}

std::string get_file_line(const std::string& path) {
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr) {
        return "";
    }
    char* line = nullptr;
    size_t cap = 0;
    const ssize_t n = getline(&line, &cap, f);
    std::string out;
    if (n > 0) {
        out.assign(line, static_cast<size_t>(n)); // keeps zero bytes, as in /proc/N/cmdline
        if (out.back() == '\n') {
            out.pop_back();
        }
    }
    free(line);
    fclose(f);
    return out;
}

std::string get_file_n_bytes(const std::string& path, long n) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    const size_t want = static_cast<size_t>(std::clamp(n, 0L, max_file_bytes));
    std::string out(want, '\0');
    size_t got = 0;
    while (got < want) {
        const ssize_t r = ::read(fd, out.data() + got, want - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0 || errno != EINTR) {
            break; // a short file leaves the rest zero
        }
    }
    ::close(fd);
    return out;
}

std::string get_cmdline_by_pid(const std::string& pid) {
    // Only a number names a process; anything else could lead the path elsewhere.
    if (pid.empty() || pid.size() > 10 ||
        pid.find_first_not_of("0123456789") != std::string::npos) {
        return "";
    }
    return get_file_line(string_format("/proc/%s/cmdline", pid.c_str()));
}
