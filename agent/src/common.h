// Free helpers that every part of the agent uses: commands through a pipe, bounded copies, time
// texts, splitting and number parsing, address and port checks, small file readers, and the
// detection and conversion of text codings. None keeps state; all may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Running shell commands. The command text goes to /bin/sh unchanged: pass only fixed command
// lines here; a command carrying outside text goes through vesk_run (command_runner.h). The shell
// runs under the runner's default bound (its process group killed when it passes). Neither form
// looks at the command's exit status; "popen error(%s)\n" is logged when the shell could not start.

// Reads the whole output and throws it away: 0, or -1 for a null or empty command, a start
// failure or a run killed at its bound.
int vesk_system(const char* cmd);
// The whole output of the command, or "" when it could not start or was killed at its bound.
std::string vesk_system(const std::string& cmd);

// Bounded copies: a destination of size S receives at most S - 1 bytes and a zero byte.
void* memcpy_s(void* dest, size_t dest_size, const void* src, size_t src_size);
void vesk_strncpy(char* dest, size_t dest_size, const char* src, size_t src_size);
// A text into a fixed field of a record, cut to the field and NUL-terminated; from a fixed field
// that need not end with a NUL.
template <size_t N> void copy_text(char (&dest)[N], const std::string& text) {
    vesk_strncpy(dest, N, text.c_str(), text.size());
}
template <size_t N, size_t M> void copy_text(char (&dest)[N], const char (&src)[M]) {
    vesk_strncpy(dest, N, src, strnlen(src, M));
}

// Time values are whole seconds since the epoch; texts are local "%Y-%m-%d %H:%M:%S".
uint64_t str_to_usec(const std::string& time_str);
int usec_to_str(char* buf, uint64_t usec); // buf holds at least 32 bytes
int64_t get_usec();
std::string get_current_time();

// Strings and numbers.
std::vector<std::string> split(const std::string& str, char delim);
std::string string_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vesk_substr(const std::string& src, int src_len, int offset, int len);
int str_toint(const char* str);
int vesk_stoi(const std::string& str);
std::vector<std::string> split_to_regex(const std::string& str, const std::string& regex);
std::string vector_erase_empty(const std::vector<std::string>& pieces);
std::string get_deal_term_code_str(const std::string& str);
// Outside bytes made fit for one log line: every control byte, every byte outside printable ASCII
// and the backslash become "\xNN"; the rest stays, so the text keeps its shape and its words and
// nothing in it can end the line or cut it short. Text that is meant to be read (an event line, a
// user's command) is taken as `utf8`: its well-formed characters from U+00A0 on stay as they are,
// but for the line and paragraph separators, which some viewers break lines at.
enum class log_text { bytes, utf8 };
std::string log_safe(const std::string& bytes, log_text kind = log_text::bytes);
// Every byte as two lower-case hex digits, each followed by `after_each`.
std::string hex_text(const std::string& bytes, const char* after_each = "");

// IPv4 addresses. The text of an address in network byte order, dotted decimal ("0.0.0.0" for 0),
// and a text as a strict dotted quad printed back from its parsed form (inet_pton), "" when it is
// not one: only the printed-back form reaches a file name or an argument.
std::string ipv4_text(uint32_t addr);
std::string ipv4_checked(const std::string& text);

// Checks of address and port texts.
bool islegal_ip(const std::string& ip_buf);
bool islegal_port(const std::string& port_buf);

// Small file readers.
std::string read_dir(const std::string& dir_path);
std::string get_file_line(const std::string& path);
std::string get_file_n_bytes(const std::string& path, long n);
std::string get_cmdline_by_pid(const std::string& pid);

// Text codings. Coding names are the converter's (iconv) names, compared as plain texts.
std::string get_local_code();
bool isASCII(const char* str, size_t len);
int pre_num(unsigned char byte);
bool isUTF8(const char* str, size_t len);
bool isGBK(const char* str, size_t len);
// One of "ASCII", "UTF-8", "GBK" and "UNKOWN".
std::string get_coding(const std::string& str);
std::string try_coding_conversion(const std::string& in, const std::string& to_code,
                                  const std::string& from_code);
