// The entry as a session program drives it: the built library loaded into a private namespace
// with its configuration, typed chunks and printed text handed in, datagrams caught where the
// agent listens.
#include "audit_sandbox.h"

#include <gtest/gtest.h>

using namespace audit_sandbox;

namespace {

const std::string prompt_screen = "root@probe-host:/etc# ";

setup session(const std::map<std::string, std::string>& switch_values,
              const std::vector<std::map<std::string, std::string>>& rules = {}) {
    setup s;
    s.config_files["qmt_config.json"] = switches(switch_values);
    s.config_files["all.json"] = rule_file(rules);
    s.env = local_session_env();
    s.prompt_file = "root@probe-host\n";
    return s;
}

std::vector<call> drive(const setup& s, const std::function<void(recorder&)>& steps) {
    const auto r = run(s, [&](context& c) {
        recorder rec(c);
        steps(rec);
        return rec.report();
    });
    EXPECT_EQ(r.status, 0) << r.text;
    return calls(r.text);
}

} // namespace

TEST(MonitorCmd, SwitchQmtOpenTurnsTheLibraryOffOnlyWhenItHoldsNo) {
    SKIP_UNLESS_ROOT();
    struct row {
        const char* value;
        size_t datagrams;
    };
    for (const row& r : {row{"unknown", 0}, row{"none", 0}, row{"nope", 0}, row{"yes", 1},
                         row{"", 1}, row{"YES", 1}}) {
        const auto c = drive(session({{"qmt_open", r.value}}),
                             [](recorder& rec) { rec.typed("ls\r", prompt_screen); });
        ASSERT_EQ(c.size(), 1u) << r.value;
        EXPECT_EQ(c[0].result, 0) << r.value;
        EXPECT_EQ(c[0].sent.size(), r.datagrams) << r.value;
    }
}

TEST(MonitorCmd, AnUnflaggedLineIsSentOnceWithTheSessionFieldsAndJoinsTheHistory) {
    SKIP_UNLESS_ROOT();
    const auto c = drive(session({}), [](recorder& rec) {
        rec.typed("ls", prompt_screen);
        rec.typed(" -l", prompt_screen + "ls");
        rec.typed("\r", prompt_screen + "ls -l");
        rec.typed("\x1b[A\r", prompt_screen); // Up, Enter: the line from the history
    });
    ASSERT_EQ(c.size(), 4u);
    EXPECT_TRUE(c[0].sent.empty());
    EXPECT_TRUE(c[1].sent.empty());
    ASSERT_EQ(c[2].sent.size(), 1u);
    const datagram& d = c[2].sent[0];
    EXPECT_EQ(d.type, 0x95);
    const std::map<std::string, std::string> expected = {
        {"dir", "/etc"},     {"dst_ip", "127.0.0.1"}, {"pid", "4242"},   {"pts", "pts/7"},
        {"result", "ls -l"}, {"src_ip", "0"},         {"src_port", "0"}, {"username", "root"}};
    EXPECT_EQ(d.members, expected);
    ASSERT_EQ(c[3].sent.size(), 1u);
    EXPECT_EQ(c[3].sent[0].members.at("result"), "ls -l");
}

TEST(MonitorCmd, AFlaggedLineIsSentOnlyWhenDangerousSendSaysYes) {
    SKIP_UNLESS_ROOT();
    for (const char* dangerous_send : {"", "yes"}) {
        setup s = session(
            {{"ssh_jump", "yes"}, {"dangerous_cmd", "yes"}, {"dangerous_send", dangerous_send}},
            {{{"cmd", "ssh"}, {"dir", "/"}, {"para", ""}}});
        s.env["SSH_CONNECTION"] = "10.0.0.9 52000 10.0.0.1 22";
        s.env["LOG_TYPE"] = "SSH_LOGIN";
        s.env["SSH_CLIENT"] = "10.0.0.9 52000 22";
        const auto c = drive(s, [](recorder& rec) {
            rec.typed("ssh 10.1.2.3 -p 22\r", prompt_screen);
            rec.typed("\x1b[A\r", prompt_screen); // a flagged line never joined the history
        });
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(c[0].result, -1) << dangerous_send;
        EXPECT_EQ(c[0].sent.size(), *dangerous_send ? 1u : 0u) << dangerous_send;
        if (!c[0].sent.empty()) {
            EXPECT_EQ(c[0].sent[0].type, 0x92);
            EXPECT_EQ(c[0].sent[0].members.at("src_ip"), "10.0.0.9");
            EXPECT_EQ(c[0].sent[0].members.at("src_port"), "52000");
        }
        EXPECT_EQ(c[1].result, 0);
        EXPECT_TRUE(c[1].sent.empty()); // Up found nothing: an empty line
    }
}

TEST(MonitorCmd, EveryLineOfAChunkIsJudgedAndSent) {
    SKIP_UNLESS_ROOT();
    const auto rules = std::vector<std::map<std::string, std::string>>{
        {{"cmd", "mkfs"}, {"dir", "/"}, {"para", ""}}};
    const auto c = drive(session({{"dangerous_cmd", "yes"}}, rules), [](recorder& rec) {
        rec.typed("pwd\rid\n", prompt_screen);                          // CR and LF both end lines
        rec.typed("uname\rmkfs /dev/sdz\rdate\r", prompt_screen);       // the middle one flagged
        rec.typed("\x1b[200~echo a\recho b\x1b[201~\r", prompt_screen); // a pasted block
    });
    ASSERT_EQ(c.size(), 3u);
    auto results = [](const call& k) {
        std::vector<std::string> out;
        for (const auto& d : k.sent)
            out.push_back(d.members.at("result"));
        return out;
    };
    EXPECT_EQ(c[0].result, 0);
    EXPECT_EQ(results(c[0]), (std::vector<std::string>{"pwd", "id"}));
    EXPECT_EQ(c[1].result, -1);
    EXPECT_EQ(results(c[1]), (std::vector<std::string>{"uname", "date"}));
    EXPECT_EQ(c[2].result, 0);
    EXPECT_EQ(results(c[2]), (std::vector<std::string>{"echo a", "echo b"}));
}

TEST(MonitorCmd, OtherModesAndSwitchedOffOutputDoNothing) {
    SKIP_UNLESS_ROOT();
    const auto c = drive(session({{"echo_process", "no"}}), [](recorder& rec) {
        rec.printed(std::string(2000, 'x'), prompt_screen);
        rec.printed("total 0\n" + prompt_screen, prompt_screen);
        rec.printed("ls\r", prompt_screen, 3);
    });
    ASSERT_EQ(c.size(), 3u);
    for (const call& k : c) {
        EXPECT_EQ(k.result, 0);
        EXPECT_TRUE(k.sent.empty());
    }
}

TEST(MonitorCmd, ASessionWithoutADirectoryInItsPromptStillReportsItsLines) {
    SKIP_UNLESS_ROOT();
    setup s = session({});
    s.prompt_file = "";
    const auto c = drive(s, [](recorder& rec) {
        rec.typed("cd /srv\r", "$ cd /srv");
        rec.printed("$ ", "$ cd /srv\r\n$ ");
        rec.typed("ls\r", "$ cd /srv\r\n$ ls");
    });
    ASSERT_EQ(c.size(), 3u);
    ASSERT_EQ(c[0].sent.size(), 1u);
    EXPECT_EQ(c[0].sent[0].members.at("dir"), "/tmp/home"); // HOME, for want of a directory
    ASSERT_EQ(c[2].sent.size(), 1u);
    EXPECT_EQ(c[2].sent[0].members.at("dir"), "/tmp/home");
}
