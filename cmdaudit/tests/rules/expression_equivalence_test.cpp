// The RE2 forms of the rule and ssh expressions find exactly what the standard library's
// ECMAScript engine finds in the same text, on random short lines and rule texts built from the
// characters that matter to the expressions (blanks of every kind, '&', '-', the rule's letters,
// '/', '.', digits, '@', line ends, bytes of 0x80 and above, the characters of an expression).
// Seeded; a failure prints the seed, the expression and the line.
#include "command_rules.h"
#include "ecma_expression.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

class random_text {
public:
    explicit random_text(unsigned seed) : gen_(seed) {}

    // Up to `max_pieces` pieces, each a single character or a whole token of `tokens`, and at
    // most `max_bytes` bytes (the standard engine takes exponential time on longer lines).
    std::string make(const std::vector<std::string>& tokens, size_t max_pieces,
                     size_t max_bytes = 16) {
        std::string out;
        const size_t n = pick(max_pieces + 1);
        for (size_t i = 0; i < n; ++i)
            out += tokens[pick(tokens.size())];
        return out.substr(0, max_bytes);
    }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen_); }

private:
    std::mt19937 gen_;
};

unsigned test_seed() {
    const char* fixed = std::getenv("QMT_RULES_SEED");
    return fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
}

std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// Searches `lines` with both engines; returns how many the standard engine found.
size_t expect_same(unsigned seed, const std::string& ecma, const std::vector<std::string>& lines) {
    const std::regex reference(ecma);
    const qmt_rules::ecma_search linear(ecma);
    EXPECT_TRUE(linear.ok()) << ecma;
    size_t found = 0;
    for (const auto& line : lines) {
        const bool want = std::regex_search(line, reference);
        found += want;
        EXPECT_EQ(linear.found_in(line), want)
            << "seed " << seed << " (QMT_RULES_SEED=" << seed << " repeats it)\nexpression "
            << shown(ecma) << "\nRE2 " << shown(qmt_rules::re2_from_ecma(ecma)) << "\nline "
            << shown(line);
        if (::testing::Test::HasFailure())
            break;
    }
    return found;
}

const std::vector<std::string> blanks = {" ", "\t", "\v", "\f", "\r", "\n"};

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

TEST(ExpressionEquivalence, CommandRulesWithAndWithoutPara) {
    const unsigned seed = test_seed();
    random_text rnd(seed);
    const std::vector<std::string> cmds = {"rm", "r", "ls", "\xe4\xb8\xad", "Rm"};
    const std::vector<std::string> paras = {"", "", "rf", "f", "\xe4", "rfx"};
    size_t found = 0, total = 0;
    for (int rule = 0; rule < 80; ++rule) {
        const std::string cmd = cmds[rnd.pick(cmds.size())];
        const std::string para = paras[rnd.pick(paras.size())];
        const auto alphabet =
            with(blanks, {"&",         "&",   "-",  "r",  "m",    "f",       "x",
                          "/",         ".",   "1",  "@",  "\xe4", "\xb8",    "\xad",
                          "\xff",      cmd,   cmd,  " -", "&&",   cmd + " ", " " + cmd + " ",
                          " -" + para, "&\r", "&\n"});
        std::vector<std::string> lines;
        for (int i = 0; i < 150; ++i)
            lines.push_back(rnd.make(alphabet, para.empty() ? 10 : 7, para.empty() ? 16 : 11));
        found += expect_same(seed, qmt_rules::cmd_expression(cmd, para), lines);
        total += lines.size();
        if (HasFailure())
            return;
    }
    // Both outcomes are well represented, or the comparison proves little.
    EXPECT_GT(found, total / 10) << "seed " << seed;
    EXPECT_LT(found, total - total / 10) << "seed " << seed;
}

TEST(ExpressionEquivalence, DirectoriesWithTheCharactersOfAnExpression) {
    const unsigned seed = test_seed();
    random_text rnd(seed);
    const std::vector<std::string> specials = {"/", "a", "b", ".", "(", ")", "[",  "]", "{",   "}",
                                               "*", "+", "?", "|", "^", "$", "\\", "-", "\xe4"};
    size_t found = 0, total = 0;
    for (int rule = 0; rule < 60; ++rule) {
        std::string dir = rnd.pick(8) == 0 ? "/" : "/" + rnd.make(specials, 3);
        const auto alphabet = with(with(blanks, specials), {dir, dir, "/tmp"});
        std::vector<std::string> lines;
        for (int i = 0; i < 100; ++i)
            lines.push_back(rnd.make(alphabet, 6));
        found += expect_same(seed, qmt_rules::dir_expression(dir), lines);
        total += lines.size();
        if (HasFailure())
            return;
    }
    EXPECT_GT(found, total / 10) << "seed " << seed;
    EXPECT_LT(found, total - total / 10) << "seed " << seed;
}

TEST(ExpressionEquivalence, SshJumpAndSessionUser) {
    const unsigned seed = test_seed();
    random_text rnd(seed);
    const std::vector<std::string> users = {"alice",    "a.b", "x(y", "",   "b*",
                                            "\xe4\xb8", "[a]", "a|b", "\\d"};
    for (int rule = 0; rule < 30; ++rule) {
        const std::string user = users[rnd.pick(users.size())];
        const auto alphabet = with(blanks, {"ssh", "ssh", "ssh ", "1", "23", ".", ".", "@", "a",
                                            "b", "x", "-", "\xe4", user + "@", "1.2.3.4", "\n"});
        std::vector<std::string> lines;
        for (int i = 0; i < 150; ++i)
            lines.push_back(rnd.make(alphabet, 8));
        expect_same(seed, qmt_rules::ssh_user_expression(user), lines);
        expect_same(seed, qmt_rules::ssh_jump_expression(), lines);
        if (HasFailure())
            return;
    }
}

TEST(ExpressionEquivalence, TranslationOfTheSubset) {
    struct translation {
        const char* ecma;
        const char* re2;
    };
    const std::vector<translation> cases = {
        {"a.b", "a[^\\n\\r]b"},
        {"\\s*\\S", "[\\t\\n\\v\\f\\r ]*[^\\t\\n\\v\\f\\r ]"},
        {"\\d+\\.", "[0-9]+\\x{2e}"},
        {"[^&]*+x", "[^\\x{26}]*x"},
        {"(^|y)(\\s+.*|$)", "(^|y)([\\t\\n\\v\\f\\r ]+[^\\n\\r]*|$)"},
        {"/h\xe4", "\\x{2f}h\\x{e4}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qmt_rules::re2_from_ecma(c.ecma), c.re2) << c.ecma;
    for (const char* outside : {"a{2}", "(?:a)", "\\w", "[a-z]", "a*?+", "a++"})
        EXPECT_THROW(qmt_rules::re2_from_ecma(outside), std::invalid_argument) << outside;
}

} // namespace
