// The command processors' judgements: ssh jumps, ssh log-ins under another name and the
// dangerous-command rules, their log lines (which never carry the line or the directory), and
// the time they take on the lines that hang or crash a backtracking engine.
#include "command_rules.h"
#include "log_capture.h"
#include "speed_bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using qmt_rules::dangerous_rules;
using qmt_rules::rule_list;

struct line_case {
    const char* line;
    bool flagged;
};

TEST(SshJump, AnAddressRightAfterSshOrAUserIsAJump) {
    const std::vector<line_case> cases = {
        {"ssh 10.1.2.3 -p 22", true}, {"ssh root@10.1.2.3", true},   {"ssh\t10.1.2.3", true},
        {"ls; ssh 10.1.2.3", true},   {"ssh -p 22 10.1.2.3", false}, // an option before the address
        {"ssh myhost", false},                                       // a name, not an address
        {"ssh 10.1.2", false},        {"scp a 10.1.2.3:", false},    {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qmt_rules::is_ssh_jump(c.line), c.flagged) << c.line;
}

struct user_case {
    const char* user;
    const char* line;
    bool flagged;
};

TEST(SshConsistency, OnlyTheSessionUserOrNoUserPasses) {
    const std::vector<user_case> cases = {
        {"alice", "ssh 10.1.2.3", false},
        {"alice", "ssh alice@10.1.2.3", false},
        {"alice", "ssh bob@10.1.2.3", true},
        {"alice", "ssh ls", false}, // no address: not the rule's business
        {"", "ssh 10.1.2.3", false},
        {"", "ssh bob@10.1.2.3", true},
        // Characters of an expression in the name match only themselves.
        {"a.b", "ssh a.b@10.1.2.3", false},
        {"a.b", "ssh axb@10.1.2.3", true},
        {"x(y", "ssh x(y@10.1.2.3", false},
        {"x(y", "ssh xy@10.1.2.3", true},
        {"a+", "ssh aa@10.1.2.3", true},
        {"[ab]", "ssh a@10.1.2.3", true},
        {"[ab]", "ssh [ab]@10.1.2.3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qmt_rules::is_ssh_to_other_user(c.line, c.user), c.flagged)
            << c.user << " / " << c.line;
}

rule_list rules_of(std::initializer_list<std::map<std::string, std::string>> rules) {
    return rule_list(rules);
}

struct rule_case {
    const char* what;
    rule_list rules;
    std::string line;
    std::string dir;
    bool flagged;
};

TEST(DangerousRules, TheFirstRuleWhoseDirectoryAndCommandMatchDecides) {
    const auto rm_anywhere = rules_of({{{"cmd", "rm"}, {"dir", "/"}, {"para", ""}}});
    const auto rm_rf_tmp = rules_of({{{"cmd", "rm"}, {"dir", "/tmp"}, {"para", "rf"}}});
    const auto home_ab = rules_of({{{"cmd", "ls"}, {"dir", "/home/a.b"}}});
    const std::vector<rule_case> cases = {
        {"rm anywhere", rm_anywhere, "rm a", "/root", true},
        {"by its path", rm_anywhere, "/bin/rm a", "/", true},
        {"after &&", rm_anywhere, "cd x&&rm a", "/x", true},
        {"alone at the end", rm_anywhere, "echo farm", "/", true},
        {"another command", rm_anywhere, "rmdir a", "/root", false},
        {"no command", rm_anywhere, "", "/root", false},
        {"para in /tmp", rm_rf_tmp, "rm -r x", "/tmp", true},
        {"para in /var/tmp", rm_rf_tmp, "rm -r x", "/var/tmp", true},
        {"para letter in a name", rm_rf_tmp, "rm file", "/tmp", true},
        {"para not in /home", rm_rf_tmp, "rm -r x", "/home", false},
        {"no para letter", rm_rf_tmp, "rm x", "/tmp", false},
        {"no argument", rm_rf_tmp, "rm", "/tmp", false},
        {"directory literal", home_ab, "ls", "/home/a.b", true},
        {"'.' is no wildcard", home_ab, "ls", "/home/axb", false},
        {"cmd with a digit is never applied",
         rules_of({{{"cmd", "rm1"}, {"dir", "/"}}, {{"cmd", "ls"}, {"dir", "/"}}}), "rm1 x", "/",
         false},
        {"cmd with a blank and dash is never applied",
         rules_of({{{"cmd", "rm -rf"}, {"dir", "/"}}}), "rm -rf /", "/", false},
        {"para with a dash is never applied",
         rules_of({{{"cmd", "rm"}, {"dir", "/"}, {"para", "-r"}}}), "rm -r x", "/", false},
        {"an empty dir is skipped, the next rule applies",
         rules_of({{{"cmd", "ls"}, {"dir", ""}}, {{"cmd", "ls"}, {"dir", "/etc"}}}), "ls",
         "/etc/ssh", true},
        {"a later rule matches",
         rules_of({{{"cmd", "cp"}, {"dir", "/"}}, {{"cmd", "mv"}, {"dir", "/"}}}), "mv a b", "/",
         true},
        {"no rules", rule_list{}, "rm -rf /", "/", false},
        {"non-ASCII command word",
         rules_of({{{"cmd", "\xe5\x88\xa0"}, {"dir", "/"}, {"para", ""}}}), "\xe5\x88\xa0 x", "/",
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dangerous_rules(c.rules).matches(c.line, c.dir), c.flagged) << c.what;
}

TEST(DangerousRules, KnowsTheRulesItWasBuiltFrom) {
    const auto rules = rules_of({{{"cmd", "rm"}, {"dir", "/"}}});
    const dangerous_rules built(rules);
    EXPECT_TRUE(built.built_from(rules));
    EXPECT_FALSE(built.built_from(rules_of({{{"cmd", "rm"}, {"dir", "/tmp"}}})));
    EXPECT_FALSE(built.built_from(rule_list{}));
}

class DangerousRulesLog : public log_capture {};

TEST_F(DangerousRulesLog, EachRuleWalkedLogsAsTheJudgeDoesWithLengthsOnly) {
    const dangerous_rules rules(rules_of({
        {{"cmd", "ls"}, {"dir", ""}},
        {{"cmd", "cp"}, {"dir", "/etc"}},
        {{"cmd", "rm1"}, {"dir", "/"}},
        {{"cmd", "rm"}, {"dir", "/"}, {"para", "r-"}},
        {{"cmd", "mv"}, {"dir", "/"}},
        {{"cmd", "rm"}, {"dir", "/"}, {"para", "rf"}},
        {{"cmd", "cat"}, {"dir", "/"}},
    }));
    take_log();
    ASSERT_TRUE(rules.matches("rm -rf secret.txt", "/home/secret"));
    const std::string log = take_log();
    const std::string rf = "((^|.*\\s+|.*&*)(rm)\\s+([^&]*)\\s+[^&]*+.*([rf]+.*)(\\s+.*|$))|"
                           "(^|.*\\s+|.*&*)(rm)\\s+[^&]*+.*([rf]+.*)(\\s+.*|$)";
    const std::vector<std::string> expected = {
        "Invalid path config!!!\n",
        "op_path=12 bytes original_path_rule=/etc regex_path_rule=(\\s)*(/etc)(\\s)*\n",
        "path_regex_search fail\n",
        "op_path=12 bytes original_path_rule=/ regex_path_rule=.*\n",
        "path_regex_search succes--->start judge cmd\n",
        "start judge_cmd op_cmd=17 bytes original_cmd_rule=rm1 original_para_rule=\n",
        "cmd config format error!!!\n",
        "op_path=12 bytes original_path_rule=/ regex_path_rule=.*\n",
        "path_regex_search succes--->start judge cmd\n",
        "start judge_cmd op_cmd=17 bytes original_cmd_rule=rm original_para_rule=r-\n",
        "para config error\n",
        "op_path=12 bytes original_path_rule=/ regex_path_rule=.*\n",
        "path_regex_search succes--->start judge cmd\n",
        "start judge_cmd op_cmd=17 bytes original_cmd_rule=mv original_para_rule=\n",
        "regex_cmd_rule=(^|.*\\s+|.*&*)(mv)(\\s+.*|$) \n",
        "op_path=12 bytes original_path_rule=/ regex_path_rule=.*\n",
        "path_regex_search succes--->start judge cmd\n",
        "start judge_cmd op_cmd=17 bytes original_cmd_rule=rm original_para_rule=rf\n",
        "regex_cmd_rule=" + rf + " \n",
        "cmd_regex_search success\n",
    };
    std::vector<std::string> got;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at + 1);
        EXPECT_NE(line.find(" INFO ["), std::string::npos) << line;
        got.push_back(line.substr(line.find("] ") + 2));
        at = end + 1;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(DangerousRulesLog, SshJudgementsLogTheirVerdictOnly) {
    EXPECT_TRUE(qmt_rules::is_ssh_jump("ssh 10.1.2.3"));
    EXPECT_TRUE(logged_once("INFO", "This is ssh jump--->break!!!\n"));
    EXPECT_TRUE(qmt_rules::is_ssh_to_other_user("ssh bob@10.1.2.3", "alice"));
    EXPECT_TRUE(logged_once("INFO", "ssh log fail ,because consistent regex fail!!!\n"));
    EXPECT_FALSE(qmt_rules::is_ssh_to_other_user("ssh alice@10.1.2.3", "alice"));
    EXPECT_EQ(take_log(), "");
}

// Best of a few runs, in milliseconds.
template <typename F> double best_ms(F&& f) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

TEST(DangerousRulesTime, LinearOnLinesThatHangOrCrashABacktrackingEngine) {
    const dangerous_rules rm_rf(rules_of({{{"cmd", "rm"}, {"dir", "/"}, {"para", "rf"}}}));
    bool flagged = false;
    // 44 s under a backtracking engine.
    EXPECT_LT(best_ms([&] { flagged = rm_rf.matches("rm a.txt b.txt c.txt", "/"); }),
              speed_bound::at_most(1.0));
    EXPECT_FALSE(flagged);

    std::string long_line = "rm ";
    while (long_line.size() < (1u << 20))
        long_line += "a.txt\tb-&.txt ";
    EXPECT_LT(best_ms([&] { flagged = rm_rf.matches(long_line, "/"); }),
              speed_bound::at_most(50.0));
    EXPECT_FALSE(flagged);
    long_line += " -f";
    EXPECT_LT(best_ms([&] { flagged = rm_rf.matches(long_line, "/"); }),
              speed_bound::at_most(50.0));
    EXPECT_TRUE(flagged);
    EXPECT_LT(best_ms([&] { flagged = qmt_rules::is_ssh_jump(long_line); }),
              speed_bound::at_most(50.0));
    EXPECT_FALSE(flagged);

    // Overflowed the stack under a backtracking engine.
    std::string long_dir = "/";
    while (long_dir.size() < 100 * 1024)
        long_dir += "deep/";
    const dangerous_rules by_dir(
        rules_of({{{"cmd", "ls"}, {"dir", "/tmp"}}, {{"cmd", "cat"}, {"dir", "/"}}}));
    EXPECT_FALSE(by_dir.matches("ls", long_dir));
    EXPECT_TRUE(by_dir.matches("ls", long_dir + "tmp"));
    EXPECT_TRUE(by_dir.matches("cat x", long_dir));
}

} // namespace
