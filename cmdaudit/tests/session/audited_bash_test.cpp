// The real audit library inside qmt-session with a real bash: the command lines the library
// sends are exactly the lines bash runs (as its DEBUG trap records them), whatever the keys, and
// what bash prints reaches the agent's port whole and in order. The library's configuration lives
// under an overlay of /usr/share, its datagrams are caught on 127.0.0.1:9999 of a private network
// namespace.
#include "audit_sandbox.h"
#include "session_pty.h"

#include <fstream>
#include <sstream>

namespace {

using audit_sandbox::datagram;
using session_pty_defaults::prompt;

constexpr uint8_t local_command = 0x95;
constexpr uint8_t local_output = 0x9d;

class audited_bash : public session_pty {
protected:
    audited_bash() { library = QMTAUDIT_LIBRARY; }

    void SetUp() override {
        session_pty::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(ns_sandbox::mount_overlay("/usr/share", "/run/.audited/usr_share"));
        ::mkdir("/usr/share/qmt", 0755);
        ::mkdir("/usr/share/qmt/config", 0755);
        write_config("qmt_config.json", audit_sandbox::switches({{"dangerous_cmd", "yes"}}));
        write_config("all.json", audit_sandbox::rule_file({{{"cmd", "mkfs"}, {"dir", "/"}}}));
        write_config("vesk_zlog.conf", "[rules]\nqmt.DEBUG \"/tmp/qmt.log\"\n");
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(::system("ip link set lo up"), 0);
        udp = std::make_unique<audit_sandbox::receiver>(9999);
        ASSERT_TRUE(udp->ok());
    }

    static void write_config(const std::string& name, const std::string& text) {
        ns_sandbox::write_file("/usr/share/qmt/config/" + name, text);
    }

    void start_bash() {
        session_setup s;
        s.env["TERM"] = "xterm"; // bash enables bracketed paste on such a terminal
        start(s);
        ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    }

    void end_bash() {
        type("exit 0\r");
        EXPECT_EQ(finish(), 0);
        for (auto& d : udp->take(200))
            sent.push_back(audit_sandbox::decode(d));
    }

    std::vector<std::string> results_of(uint8_t type) const {
        std::vector<std::string> out;
        for (const datagram& d : sent)
            if (d.type == type)
                out.push_back(d.members.at("result"));
        return out;
    }

    std::vector<std::string> ran() const {
        std::vector<std::string> out;
        std::istringstream in(ns_sandbox::read_file(calls));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ran ", 0) == 0)
                out.push_back(line.substr(4));
        return out;
    }

    std::unique_ptr<audit_sandbox::receiver> udp;
    std::vector<datagram> sent;
};

TEST_F(audited_bash, the_lines_sent_are_the_lines_bash_ran) {
    start_bash();
    type("echo one\recho two\r"); // two lines in one chunk
    ASSERT_TRUE(wait_for("two\r\n"));
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    type("echo never");
    ASSERT_TRUE(wait_for("never"));
    type("\x03"); // ^C: the line is dropped by the shell and by the library
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    type("echo jay\n"); // ^J ends a line as Enter does
    ASSERT_TRUE(wait_for("jay\r\n"));
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    type("\x1b[A\r"); // Up, Enter: the line again, from the history
    ASSERT_TRUE(wait_for("jay\r\n"));
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    type("\x1b[200~echo p1\recho p2\x1b[201~");
    ASSERT_TRUE(wait_for("p2"));
    type("\r");
    ASSERT_TRUE(wait_for("p2\r\n"));
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    type("echo ab\x7f\x7f"
         "cd\x01\x1b[3~X\r"); // Backspaces, Home, Delete: "Xcho cd"
    ASSERT_TRUE(wait_for("Xcho"));
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    end_bash();

    const std::vector<std::string> expected = {"echo one", "echo two", "echo jay", "echo jay",
                                               "echo p1",  "echo p2",  "Xcho cd",  "exit 0"};
    EXPECT_EQ(ran(), expected);
    EXPECT_EQ(results_of(local_command), expected);
}

TEST_F(audited_bash, nothing_typed_at_a_password_prompt_is_sent_or_logged) {
    start_bash();
    type("read -s secret\r");
    ASSERT_TRUE(wait_for("read -s secret"));
    ::usleep(200 * 1000); // bash has turned echo off
    type("hunter2-pass\r");
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    type("echo ${#secret}\r");
    ASSERT_TRUE(wait_for("12\r\n"));
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    end_bash();

    EXPECT_EQ(results_of(local_command),
              (std::vector<std::string>{"read -s secret", "echo ${#secret}", "exit 0"}));
    for (const datagram& d : sent)
        EXPECT_EQ(d.json.find("hunter2"), std::string::npos) << d.json;
    const std::string log = ns_sandbox::read_file("/tmp/qmt.log");
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(log.find("echo ${#secret}"), std::string::npos); // what is typed is never logged
}

TEST_F(audited_bash, a_flagged_line_never_runs) {
    start_bash();
    type("mkfs /dev/nothing-here\r");
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    type("echo after\r");
    ASSERT_TRUE(wait_for("after\r\n"));
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    end_bash();
    EXPECT_EQ(ran(), (std::vector<std::string>{"echo after", "exit 0"}));
    EXPECT_EQ(results_of(local_command), (std::vector<std::string>{"echo after", "exit 0"}));
}

TEST_F(audited_bash, a_megabyte_printed_arrives_whole_and_in_order) {
    std::string big;
    for (int i = 0; big.size() < (1u << 20); ++i)
        big += "line " + std::to_string(i) + " of the output that cat prints\n";
    ns_sandbox::write_file("/tmp/big.txt", big);
    start_bash();
    type("cat /tmp/big.txt\r");
    ASSERT_TRUE(wait_for("line 19999 of"));
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    end_bash();

    std::string printed;
    for (const std::string& piece : results_of(local_output))
        printed += piece;
    EXPECT_NE(printed.find(big), std::string::npos)
        << "received " << printed.size() << " bytes for " << big.size() << " printed";
    for (const datagram& d : sent) {
        if (d.type == local_output) {
            EXPECT_LE(d.members.at("result").size(), 1024u);
        }
    }
}

} // namespace
