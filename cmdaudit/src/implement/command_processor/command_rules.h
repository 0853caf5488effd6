// What the command processors judge a typed line by: an ssh to an IPv4 address (a jump out of an
// ssh session), an ssh under a user name other than the session user's, and the dangerous-command
// rules of the user's rule file. Every expression is searched in linear time (ecma_expression.h);
// the rule expressions are compiled once per rule set, not per line.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qmt_rules {

// A rule file's "user_config": rules in file order, each with "cmd", "dir", "para" (and others
// that the matching does not look at). The same type as the configuration's rule list.
using rule_list = std::vector<std::map<std::string, std::string>>;

// The line holds an ssh to an IPv4 address: ssh\s*(\S*@)?\d*\.\d*\.\d*\.\d* is found in it.
// Logs "This is ssh jump--->break!!!\n" when it does.
bool is_ssh_jump(const std::string& line);

// The line holds an ssh to an IPv4 address under a user name other than `user` (an ssh with no
// user name, or with `user` before the '@', passes). Logs
// "ssh log fail ,because consistent regex fail!!!\n" when it does.
bool is_ssh_to_other_user(const std::string& line, const std::string& user);

// The dangerous-command rules of one rule set, each rule's directory and command expressions
// built and compiled once.
class dangerous_rules {
public:
    explicit dangerous_rules(const rule_list& rules);
    ~dangerous_rules();
    dangerous_rules(dangerous_rules&&) noexcept;
    dangerous_rules& operator=(dangerous_rules&&) noexcept;

    // Walks the rules in file order: a rule with an empty "dir" is skipped ("Invalid path
    // config!!!\n"); a rule whose directory is found in `dir` judges the line ("cmd config format
    // error!!!\n" / "para config error\n" for a "cmd" or "para" that is not letters), and the
    // first rule that matches decides. Logs as it goes, the line and the directory by length only.
    bool matches(const std::string& line, const std::string& dir) const;

    // True when built from exactly these rules: building costs some 50 us a rule, comparing the
    // rule lists next to nothing, so a caller that is handed the rules anew for every line builds
    // only when they changed.
    bool built_from(const rule_list& rules) const { return source_ == rules; }

    struct compiled_rule;

private:
    rule_list source_;
    std::vector<compiled_rule> rules_;
};

// The ECMAScript texts of the expressions, as they are logged.
std::string ssh_jump_expression();
std::string ssh_user_expression(const std::string& user);
// ".*" for "/"; "" for an empty directory (the rule is skipped).
std::string dir_expression(const std::string& rule_dir);
std::string cmd_expression(const std::string& cmd, const std::string& para);

} // namespace qmt_rules
