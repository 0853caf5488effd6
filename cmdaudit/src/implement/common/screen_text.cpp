#include "screen_text.h"

#include "qmt_common.h"
#include "vesk_log.h"

#include <algorithm>
#include <string_view>

namespace screen_text {
namespace {

constexpr char esc = '\x1b';
constexpr char bel = '\x07';

// What `\s` matches in GNU sed under LC_ALL=C.
bool is_sed_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_prompt_sign(char c) {
    return c == '#' || c == '$' || c == '>' || c == '%';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// sed edits one line at a time and never sees the LF that ends it: `edit` gets each line without
// it and appends its result; the LFs (and a missing last one) are kept as they were.
template <typename Edit> std::string per_line(const std::string& text, Edit edit) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        edit(std::string_view(text).substr(start, stop - start), out);
        if (end == std::string::npos)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// Length of the terminal code that starts at line[i] (an ESC), 0 when none does.
size_t term_code_length(std::string_view line, size_t i) {
    if (i + 1 >= line.size())
        return 0;
    size_t j = i + 2;
    if (line[i + 1] == '[') {
        while (j < line.size() &&
               ((line[j] >= '0' && line[j] <= '9') || line[j] == ';' || line[j] == '?'))
            ++j;
        return j < line.size() && is_ascii_letter(line[j]) ? j + 1 - i : 0;
    }
    if (line[i + 1] == ']') {
        while (j < line.size() && line[j] != bel && line[j] != esc)
            ++j;
        if (j < line.size() && line[j] == bel)
            return j + 1 - i;
        if (j + 1 < line.size() && line[j] == esc && line[j + 1] == '\\')
            return j + 2 - i;
    }
    return 0;
}

// Index of the last byte of the line that `\s` does not match; npos when there is none.
size_t last_non_space(std::string_view line) {
    for (size_t i = line.size(); i-- > 0;)
        if (!is_sed_space(line[i]))
            return i;
    return std::string_view::npos;
}

} // namespace

std::string escape_bre(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (std::string_view("\\.*[]^$").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string term_code_pattern() {
    return std::string(1, esc) + R"(\(\[[0-9;?]*[a-zA-Z]\|][^)" + bel + esc + R"(]*\()" + bel +
           R"(\|)" + esc + R"(\\\)\))";
}

std::string erase_term_codes(const std::string& text) {
    return per_line(text, [](std::string_view line, std::string& out) {
        size_t i = 0;
        while (i < line.size()) {
            const size_t code = std::min(line.find(esc, i), line.size());
            out.append(line.substr(i, code - i));
            if (code == line.size())
                break;
            const size_t n = term_code_length(line, code);
            if (n == 0)
                out += esc;
            i = code + (n == 0 ? 1 : n);
        }
    });
}

std::string last_line(const std::string& text) {
    if (text.empty())
        return text;
    const size_t body_end = text.back() == '\n' ? text.size() - 1 : text.size();
    const size_t lf = body_end == 0 ? std::string::npos : text.rfind('\n', body_end - 1);
    return lf == std::string::npos ? text : text.substr(lf + 1);
}

std::string prompt_head_pattern(const std::string& prompt) {
    return ".*" + escape_bre(prompt) + ":";
}

std::string erase_prompt_head(const std::string& text, const std::string& prompt) {
    const std::string head = prompt + ":";
    return per_line(text, [&](std::string_view line, std::string& out) {
        // `.*` is greedy: the match ends with the line's last "<prompt>:".
        const size_t at = line.rfind(head);
        out += at == std::string_view::npos ? line : line.substr(at + head.size());
    });
}

std::string prompt_tail_pattern() {
    return R"(\(#\|\$\|>\|%\)\s*\n*\r*$)";
}

std::string erase_prompt_tail(const std::string& text) {
    return per_line(text, [](std::string_view line, std::string& out) {
        // Only white space may follow the sign, so the sign is the line's last other byte.
        const size_t sign = last_non_space(line);
        const bool match = sign != std::string_view::npos && is_prompt_sign(line[sign]);
        out += match ? line.substr(0, sign) : line;
    });
}

std::string whole_prompt_pattern(const std::string& prompt) {
    return escape_bre(prompt) + R"(:.*\(#\|\$\|>\|%\)\s*\($\|\n\))";
}

std::string erase_whole_prompt(const std::string& text, const std::string& prompt) {
    const std::string head = prompt + ":";
    return per_line(text, [&](std::string_view line, std::string& out) {
        // The leftmost "<prompt>:" starts the match when the line's last byte other than white
        // space is a prompt sign somewhere after it; the match runs to the end of the line.
        const size_t at = line.find(head);
        const size_t sign = last_non_space(line);
        const bool match = at != std::string_view::npos && sign != std::string_view::npos &&
                           sign >= at + head.size() && is_prompt_sign(line[sign]);
        out += match ? line.substr(0, at) : line;
    });
}

std::string cr_pattern() {
    return R"(\(\r\))";
}

std::string erase_cr(const std::string& text) {
    std::string out = text;
    std::erase(out, '\r');
    return out;
}

std::string real_pwd(const std::string& screen, const std::string& prompt,
                     const std::string& home) {
    vlog_info("dst path str- (%zu bytes)\n", screen.size());
    std::string text = erase_term_codes(screen);
    clean_string(text);
    text = last_line(text);
    vlog_info("system finish str- (%zu bytes)\n", text.size());
    text = erase_prompt_head(text, prompt);
    vlog_info("the secend str-(%zu bytes)\n", text.size());
    text = erase_prompt_tail(text);
    clean_string(text);
    str_erase_empty(text);
    // A screen that ends in a line end leaves it on the last line: it is no part of a directory.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    std::string result = text;
    const size_t tilde = text.find('~');
    if (text == "~" ||
        (tilde != std::string::npos && tilde + 1 < text.size() && text[tilde + 1] == '/'))
        result = home + text.substr(tilde + 1);
    vlog_info("real path process result = (%zu bytes)\n", result.size());
    return result;
}

std::string clean_echo(const std::string& text, const std::string& prompt) {
    const std::string first = erase_whole_prompt(text, prompt);
    vlog_info("the secend str-(%zu bytes)\n", first.size());
    return erase_cr(first);
}

} // namespace screen_text
