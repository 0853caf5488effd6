#include "ecma_expression.h"

#include "vesk_log.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qmt_rules {

namespace {

// The blanks of the "C" locale, as the standard library's `\s` sees them in char text.
constexpr const char* ecma_blanks = "\\t\\n\\v\\f\\r ";

std::string hex_byte(unsigned char c) {
    char out[8];
    std::snprintf(out, sizeof out, "\\x{%02x}", c);
    return out;
}

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A byte that must match only itself, outside or inside a bracket.
std::string literal(unsigned char c) {
    if (is_alnum(c) || c == '_')
        return std::string(1, static_cast<char>(c));
    return hex_byte(c);
}

// The class escapes, outside or inside a bracket; "" for any other escaped character.
std::string class_escape(char c, bool in_bracket) {
    const std::string blanks = ecma_blanks;
    switch (c) {
    case 's':
        return in_bracket ? blanks : "[" + blanks + "]";
    case 'd':
        return in_bracket ? "0-9" : "[0-9]";
    case 'S':
    case 'D':
        if (in_bracket)
            throw std::invalid_argument("negated class escape inside a bracket");
        return c == 'S' ? "[^" + blanks + "]" : "[^0-9]";
    default:
        return "";
    }
}

// Translates the bracket that starts at ecma[i] ('['); returns the index after its ']'.
size_t translate_bracket(const std::string& ecma, size_t i, std::string& out) {
    out += '[';
    ++i;
    if (i < ecma.size() && ecma[i] == '^') {
        out += '^';
        ++i;
    }
    if (i < ecma.size() && ecma[i] == ']')
        throw std::invalid_argument("empty bracket");
    for (; i < ecma.size(); ++i) {
        const char c = ecma[i];
        if (c == ']') {
            out += ']';
            return i + 1;
        }
        if (c == '\\') {
            if (++i == ecma.size())
                break;
            const std::string cls = class_escape(ecma[i], true);
            out += cls.empty() ? literal(static_cast<unsigned char>(ecma[i])) : cls;
        } else if (c == '-' || c == '[') {
            throw std::invalid_argument("range or nested bracket");
        } else {
            out += literal(static_cast<unsigned char>(c));
        }
    }
    throw std::invalid_argument("unterminated bracket");
}

RE2::Options byte_options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_never_capture(true);
    o.set_log_errors(false);
    return o;
}

} // namespace

std::string ecma_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (c != '\0' && std::strchr("\\^$.*+?()[]{}|", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

std::string re2_from_ecma(const std::string& ecma) {
    std::string out;
    bool after_quantifier = false;
    for (size_t i = 0; i < ecma.size();) {
        const char c = ecma[i];
        const bool quantifier = c == '*' || c == '+' || c == '?';
        if (quantifier && after_quantifier) {
            // The standard library repeats the quantified part: (X*)+ matches what X* matches.
            if (c != '+' || out.back() != '*')
                throw std::invalid_argument("quantifier on a quantifier other than *+");
            after_quantifier = false;
            ++i;
            continue;
        }
        after_quantifier = quantifier;
        switch (c) {
        case '\\': {
            if (i + 1 == ecma.size())
                throw std::invalid_argument("trailing backslash");
            const char e = ecma[i + 1];
            const std::string cls = class_escape(e, false);
            if (cls.empty() && is_alnum(static_cast<unsigned char>(e)))
                throw std::invalid_argument("escape outside the subset");
            out += cls.empty() ? literal(static_cast<unsigned char>(e)) : cls;
            i += 2;
            break;
        }
        case '.':
            out += "[^\\n\\r]";
            ++i;
            break;
        case '[':
            i = translate_bracket(ecma, i, out);
            break;
        case '(':
            if (i + 1 < ecma.size() && ecma[i + 1] == '?')
                throw std::invalid_argument("group modifier");
            out += '(';
            ++i;
            break;
        case '{':
        case '}':
        case ']':
            throw std::invalid_argument("counted repetition or stray bracket");
        case ')':
        case '|':
        case '^':
        case '$':
        case '*':
        case '+':
        case '?':
            out += c;
            ++i;
            break;
        default:
            out += literal(static_cast<unsigned char>(c));
            ++i;
            break;
        }
    }
    return out;
}

ecma_search::ecma_search(std::string ecma) : ecma_(std::move(ecma)) {
    std::string pattern;
    try {
        pattern = re2_from_ecma(ecma_);
    } catch (const std::invalid_argument& e) {
        vlog_error("cannot translate the expression %s: %s\n", ecma_.c_str(), e.what());
        return;
    }
    auto re = std::make_unique<RE2>(pattern, byte_options());
    if (!re->ok()) {
        vlog_error("cannot compile the expression %s: %s\n", ecma_.c_str(), re->error().c_str());
        return;
    }
    re_ = std::move(re);
}

ecma_search::~ecma_search() = default;

bool ecma_search::found_in(const std::string& text) const {
    return re_ != nullptr && RE2::PartialMatch(text, *re_);
}

} // namespace qmt_rules
