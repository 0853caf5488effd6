// The rule and ssh expressions are written as ECMAScript expressions (that is how they are
// logged and how rule authors read them) but searched with RE2, which runs in linear time: the
// standard library's backtracking engine takes exponential time on the dangerous-command
// expression and overflows its stack on long lines.
//
// `re2_from_ecma` translates the small ECMAScript subset these expressions use into an RE2
// expression that matches the same byte strings under the standard library's rules for `char`:
// `.` is any byte but \n and \r, `\s` the six blanks of the "C" locale (\t \n \v \f \r and the
// space; RE2's own `\s` lacks \v), `\d` the ASCII digits, `^` and `$` the ends of the whole text,
// and `X*+` (a quantifier on a quantifier) the same strings as `X*`. Text is taken byte by byte
// (RE2's Latin-1 mode), so GBK and cut UTF-8 text are searched as the standard library did: a
// multi-byte character, U+2028 and U+2029 included, is several bytes, each matched by `.`.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>

namespace qmt_rules {

// `text` with a backslash before each character that means something in an ECMAScript
// expression (\ ^ $ . * + ? ( ) [ ] { } |), so that it matches only itself.
std::string ecma_escape(const std::string& text);

// The RE2 form of an ECMAScript expression of the subset above; throws std::invalid_argument for
// a construct outside it.
std::string re2_from_ecma(const std::string& ecma);

// One ECMAScript expression compiled once, searched (a match anywhere) in linear time.
class ecma_search {
public:
    explicit ecma_search(std::string ecma);
    ~ecma_search();
    ecma_search(const ecma_search&) = delete;
    ecma_search& operator=(const ecma_search&) = delete;

    // False when the expression could not be translated or compiled; it then finds nothing.
    bool ok() const { return re_ != nullptr; }
    bool found_in(const std::string& text) const;
    const std::string& text() const { return ecma_; }

private:
    std::string ecma_;
    std::unique_ptr<RE2> re_;
};

} // namespace qmt_rules
