// Fuzz entry over the rule matching: what the RE2 forms find is held against the standard
// library's ECMAScript engine on the same short texts. The first byte picks what is judged:
//   0  a rule directory: dir, then the directory searched (dir_expression)
//   1  a rule command: cmd, para, then the line (cmd_expression, for the texts a rule set uses)
//   2  the ssh checks: the session user, then the line (is_ssh_jump, is_ssh_to_other_user)
//   3  a rule set of up to three rules (dir, cmd, para each), the directory, then the line
//      (dangerous_rules::matches against the same walk done with std::regex)
// Fields are length-prefixed; texts are cut short, as the standard engine takes exponential
// time on longer ones. A search the standard engine gives up on (regex_error) proves nothing.
#include "command_rules.h"
#include "ecma_expression.h"
#include "fuzz_input.h"
#include "qmt_common.h"

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr size_t max_field = 8;
constexpr size_t max_line = 14;

std::string field(fuzz_input& in, size_t max = max_field) {
    return in.text().substr(0, max);
}

// The standard engine's answer; none when it rejects the expression or gives up searching.
std::optional<bool> std_search(const std::string& ecma, const std::string& text) {
    try {
        return std::regex_search(text, std::regex(ecma));
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

void expect_same(const std::string& what, const std::string& ecma, const std::string& text) {
    const auto want = std_search(ecma, text);
    const qmt_rules::ecma_search ours(ecma);
    if (want && ours.found_in(text) != *want)
        fuzz_fail(what + ": expression [" + fuzz_printable(ecma) + "] text [" +
                  fuzz_printable(text) + "]: std::regex " + (*want ? "finds" : "does not find") +
                  ", RE2 (" + fuzz_printable(ours.ok() ? qmt_rules::re2_from_ecma(ecma) : "none") +
                  ") the opposite");
}

void ssh_checks(const std::string& user, const std::string& line) {
    const auto jump = std_search(qmt_rules::ssh_jump_expression(), line);
    const auto as_user = std_search(qmt_rules::ssh_user_expression(user), line);
    if (!jump || !as_user)
        return;
    if (qmt_rules::is_ssh_jump(line) != *jump)
        fuzz_fail("is_ssh_jump [" + fuzz_printable(line) + "]");
    if (qmt_rules::is_ssh_to_other_user(line, user) != (*jump && !*as_user))
        fuzz_fail("is_ssh_to_other_user user [" + fuzz_printable(user) + "] line [" +
                  fuzz_printable(line) + "]");
}

// The rule walk of dangerous_rules::matches with the standard engine; none when it gave up.
std::optional<bool> std_rule_walk(const qmt_rules::rule_list& rules, const std::string& line,
                                  const std::string& dir) {
    for (const auto& rule : rules) {
        const std::string& d = rule.at("dir");
        if (d.empty())
            continue;
        const auto in_dir = std_search(qmt_rules::dir_expression(d), dir);
        if (!in_dir)
            return std::nullopt;
        if (!*in_dir)
            continue;
        const std::string &cmd = rule.at("cmd"), &para = rule.at("para");
        if (cmd.empty() || !check_str_asci(cmd) || (!para.empty() && !check_str_asci(para)))
            continue;
        const auto found = std_search(qmt_rules::cmd_expression(cmd, para), line);
        if (!found)
            return std::nullopt;
        if (*found)
            return true;
    }
    return false;
}

void rule_set(fuzz_input& in) {
    qmt_rules::rule_list rules(in.byte() % 4);
    for (auto& r : rules) {
        r["dir"] = field(in);
        r["cmd"] = field(in, 4);
        r["para"] = field(in, 3);
    }
    const std::string dir = field(in, max_line);
    const std::string line = in.rest().substr(0, 11);
    const auto want = std_rule_walk(rules, line, dir);
    if (want && qmt_rules::dangerous_rules(rules).matches(line, dir) != *want) {
        std::string shown;
        for (const auto& r : rules)
            shown += " {dir [" + fuzz_printable(r.at("dir")) + "] cmd [" +
                     fuzz_printable(r.at("cmd")) + "] para [" + fuzz_printable(r.at("para")) + "]}";
        fuzz_fail("dangerous_rules" + shown + " dir [" + fuzz_printable(dir) + "] line [" +
                  fuzz_printable(line) + "]: std::regex says " + (*want ? "match" : "no match"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    switch (in.byte() % 4) {
    case 0: {
        const std::string dir = field(in);
        expect_same("dir_expression", qmt_rules::dir_expression(dir),
                    in.rest().substr(0, max_line));
        break;
    }
    case 1: {
        // Only the rule texts a rule set applies (letters and bytes past ASCII, a command not
        // empty): the matching never builds an expression from others.
        const std::string cmd = field(in, 4), para = field(in, 3);
        if (cmd.empty() || !check_str_asci(cmd) || !check_str_asci(para))
            break;
        const std::string line = in.rest().substr(0, para.empty() ? max_line : 11);
        expect_same("cmd_expression", qmt_rules::cmd_expression(cmd, para), line);
        break;
    }
    case 2: {
        const std::string user = field(in);
        ssh_checks(user, in.rest().substr(0, 2 * max_line));
        break;
    }
    default:
        rule_set(in);
        break;
    }
    return 0;
}
