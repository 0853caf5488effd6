// The switches and the per-user rules read from their real files, each case in a process of its
// own (the configuration is read once per process) inside a private mount namespace.
#include "qmt_common.h"
#include "qmt_sandbox.h"
#include "vesk_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using vesk_config::qmt_config_enums;

std::string switches_text() {
    std::string out;
    for (int key = vesk_config::ssh_jump; key <= vesk_config::echo_process; ++key)
        out += std::to_string(key) + "=" + get_switch(static_cast<qmt_config_enums>(key)) + ";";
    return out;
}

std::string rules_text(const vesk_config::rules& rules) {
    std::string out;
    for (const auto& r : rules) {
        for (const auto& [name, value] : r)
            out += name + "=" + value + ",";
        out += ";";
    }
    return out;
}

// The rules loaded, asked for as the user they were loaded for (so not reloaded).
std::string current_rules_text(const std::optional<std::string>& loaded_for) {
    std::string user = get_session_user();
    if (user.empty())
        user = "unknow_username";
    return rules_text(
        vesk_config::config::instance()->get_user_configurations(loaded_for.value_or(user)));
}

std::string rule(const std::string& cmd, const std::string& para = "") {
    return "NO=1,cmd=" + cmd + ",dir=/,para=" + para + ",username=u,;";
}
std::string rule_json(const std::string& cmd) {
    return R"({"cmd":")" + cmd + R"(","dir":"/","NO":"1","username":"u","para":""})";
}
std::string rule_file(const std::string& cmd) {
    return R"({"user_config":[)" + rule_json(cmd) + "]}";
}

struct config_case {
    const char* what;
    std::map<std::string, std::string> files; // under the configuration directory
    std::optional<std::string> user;          // USER, unset when empty
    std::string switches;                     // every switch, "key=value;" in key order
    std::string rules;
    std::vector<std::string> logged; // parts of the log
    bool as_nobody = false;          // read as the real user nobody (uid 65534)
    std::optional<std::string> loaded_for = std::nullopt; // whom the rules were loaded for
};

void PrintTo(const config_case& c, std::ostream* os) {
    *os << c.what;
}

const std::string all_off = "0=;1=;2=;3=;4=;5=;6=;7=;";

class config_table : public ::testing::TestWithParam<config_case> {};

TEST_P(config_table, SwitchesRulesAndLog) {
    SKIP_UNLESS_ROOT();
    const config_case& c = GetParam();
    const auto r = qmt_sandbox::run([&] {
        for (const auto& [name, content] : c.files) {
            if (name.find('/') != std::string::npos)
                ::mkdir((qmt_paths::config_dir + name.substr(0, name.find('/'))).c_str(), 0755);
            qmt_sandbox::write_config_file(name, content);
        }
        if (c.user)
            ::setenv("USER", c.user->c_str(), 1);
        else
            ::unsetenv("USER");
        if (c.as_nobody && !qmt_sandbox::become_nobody())
            return std::string("setup: cannot become nobody");
        const std::string switches = switches_text();
        const std::string rules = current_rules_text(c.loaded_for);
        return switches + "\n" + rules + "\n" + qmt_sandbox::take_log();
    });
    ASSERT_EQ(r.status, 0) << r.text;
    ASSERT_NE(r.text.rfind("setup: ", 0), 0u) << r.text;
    const size_t first = r.text.find('\n'), second = r.text.find('\n', first + 1);
    EXPECT_EQ(r.text.substr(0, first), c.switches);
    EXPECT_EQ(r.text.substr(first + 1, second - first - 1), c.rules);
    const std::string log = r.text.substr(second + 1);
    for (const auto& part : c.logged)
        EXPECT_NE(log.find(part), std::string::npos) << "not logged: " << part << "\n" << log;
}

const std::string main_file = "qmt_config.json";

INSTANTIATE_TEST_SUITE_P(
    Switches, config_table,
    ::testing::Values(
        config_case{"nope reads as written (it contains no: the library is off)",
                    {{main_file, R"({"qmt_open":"nope"})"}},
                    "u",
                    "0=;1=;2=;3=;4=nope;5=;6=;7=;",
                    "",
                    {}},
        config_case{"true reads as the word",
                    {{main_file, R"({"qmt_open":true})"}},
                    "u",
                    "0=;1=;2=;3=;4=true;5=;6=;7=;",
                    "",
                    {}},
        config_case{"yes please and Yes",
                    {{main_file, R"({"ssh_jump":"yes please","dangerous_cmd":"Yes"})"}},
                    "u",
                    "0=yes please;1=Yes;2=;3=;4=;5=;6=;7=;",
                    "",
                    {}},
        config_case{"every switch, null as empty",
                    {{main_file,
                      R"({"ssh_jump":"yes","dangerous_cmd":"no","udp_send_port":"8000",
                          "udp_send_ip":"127.0.0.2","qmt_open":null,"ssh_consistent":"yes",
                          "dangerous_send":"no","echo_process":"yes","other":1})"}},
                    "u",
                    "0=yes;1=no;2=8000;3=127.0.0.2;4=;5=yes;6=no;7=yes;",
                    "",
                    {}},
        config_case{"a number ends the reading: later rows and the rules stay empty",
                    {{main_file, R"({"ssh_jump":"yes","udp_send_port":8000,"qmt_open":"no"})"},
                     {"all.json", rule_file("rm")}},
                    "u",
                    "0=yes;1=;2=;3=;4=;5=;6=;7=;",
                    "",
                    {"INFO [", "config error\n"},
                    false,
                    ""},
        config_case{"an array member is a configuration error too",
                    {{main_file, R"({"dangerous_cmd":["yes"]})"}},
                    "u",
                    all_off,
                    "",
                    {"config error\n"}},
        config_case{
            "missing main file",
            {},
            "u",
            all_off,
            "",
            {"open(/usr/share/qmt/config/qmt_config.json) error:No such file or directory\n"}},
        config_case{"top level not an object",
                    {{main_file, R"(["yes"])"}},
                    "u",
                    all_off,
                    "",
                    {"json_file(/usr/share/qmt/config/qmt_config.json) error:top level is not an "
                     "object\n"}},
        config_case{"members before a syntax error count",
                    {{main_file, R"({"ssh_jump":"yes", "qmt_open": )"}},
                    "u",
                    "0=yes;1=;2=;3=;4=;5=;6=;7=;",
                    "",
                    {"read json_file(/usr/share/qmt/config/qmt_config.json) error:"}}));

INSTANTIATE_TEST_SUITE_P(
    RuleFiles, config_table,
    ::testing::Values(
        config_case{"the user's own file",
                    {{"alice.json", rule_file("rm")}, {"all.json", rule_file("all")}},
                    "alice",
                    all_off,
                    rule("rm"),
                    {"username(alice)\n"}},
        config_case{"no file of the user: all.json",
                    {{"all.json", rule_file("all")}},
                    "alice",
                    all_off,
                    rule("all"),
                    {}},
        config_case{"a user name with a slash: all.json",
                    {{"a/b.json", rule_file("planted")}, {"all.json", rule_file("all")}},
                    "a/b",
                    all_off,
                    rule("all"),
                    {}},
        config_case{"the user name ..: all.json",
                    {{"...json", rule_file("planted")}, {"all.json", rule_file("all")}},
                    "..",
                    all_off,
                    rule("all"),
                    {}},
        config_case{
            "no USER: unknow_username, all.json",
            {{"unknow_username.json", rule_file("unknown")}, {"all.json", rule_file("all")}},
            std::nullopt,
            all_off,
            rule("unknown"),
            {"ERROR [", "warning!! getenv user fail\n"}},
        config_case{"no rule file at all",
                    {},
                    "alice",
                    all_off,
                    "",
                    {"open(/usr/share/qmt/config/all.json) error:No such file or directory\n"}},
        config_case{
            "a rule without para, an absent member empty",
            {{"all.json", R"({"user_config":[{"cmd":"rm","dir":"/","NO":"1","username":"u"}]})"}},
            "alice",
            all_off,
            rule("rm"),
            {}},
        config_case{"a number in a rule keeps the rules before it",
                    {{"all.json", R"({"user_config":[)" + rule_json("rm") +
                                      R"(,{"cmd":"dd","dir":"/","NO":1}]})"}},
                    "alice",
                    all_off,
                    rule("rm"),
                    {"config error\n"}},
        config_case{"user_config not an array",
                    {{"all.json", R"({"user_config":"rm"})"}},
                    "alice",
                    all_off,
                    "",
                    {"error:user_config is not an array\n"}},
        config_case{"no user_config, an empty one",
                    {{"all.json", R"({"other":[]})"}, {"bob.json", R"({"user_config":[]})"}},
                    "bob",
                    all_off,
                    "",
                    {}},
        config_case{"not root: the real user's rules whatever USER says",
                    {{"root.json", rule_file("root")}, {"nobody.json", rule_file("nobody")}},
                    "root",
                    all_off,
                    rule("nobody"),
                    {"USER(root) is not the real user(nobody): the real user is used\n"},
                    true}));

TEST(ConfigTest, ReadOncePerProcessRulesReloadedForAnotherUser) {
    SKIP_UNLESS_ROOT();
    const auto r = qmt_sandbox::run([] {
        qmt_sandbox::write_config_file(main_file, R"({"ssh_jump":"yes"})");
        qmt_sandbox::write_config_file("alice.json", rule_file("rm"));
        qmt_sandbox::write_config_file("all.json", rule_file("all"));
        ::setenv("USER", "alice", 1);
        std::string out = get_switch(vesk_config::ssh_jump) + ";";
        qmt_sandbox::write_config_file(main_file, R"({"ssh_jump":"no"})");
        out += get_switch(vesk_config::ssh_jump) + ";";
        // Asked for another user, the rules are reloaded for the session's user.
        qmt_sandbox::write_config_file("alice.json", rule_file("mkfs"));
        out += rules_text(vesk_config::config::instance()->get_user_configurations("all"));
        return out + "\n" + qmt_sandbox::take_log();
    });
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text.substr(0, r.text.find('\n')), "yes;yes;" + rule("mkfs"));
    EXPECT_NE(r.text.find("op_user=all m_current_user=alice--->load_user_configurations\n"),
              std::string::npos)
        << r.text;
}

TEST(ConfigTest, LoggingBeforeTheLoggerIsSafe) {
    const auto r = ns_sandbox::fork_and_report([](std::string& text) {
        // No logger yet: every call that logs still answers.
        (void)get_switch(vesk_config::qmt_open);
        text = std::to_string(vesk_stoi("x"));
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "0");
}

} // namespace
