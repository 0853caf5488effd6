// The session program's pure parts: its command line, the log-in kind and X11 source, the
// terminal suffix and prompt text, and the bounded screen.
#include "screen_buffer.h"
#include "session_env.h"
#include "session_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qmt_session;

namespace {

options parse(std::vector<const char*> argv) {
    return parse_options(static_cast<int>(argv.size()), argv.data());
}

TEST(qmt_session_options, ours_first_then_everything_goes_to_the_shell) {
    options o = parse({"qmt-session", "--library", "/l.so", "--shell", "/bin/zsh", "--", "-x"});
    EXPECT_EQ(o.library, "/l.so");
    EXPECT_EQ(o.shell, "/bin/zsh");
    EXPECT_EQ(o.shell_args, std::vector<std::string>{"-x"});
    EXPECT_FALSE(o.login);
    EXPECT_FALSE(o.command);

    // As sshd and su run a login shell for one command.
    o = parse({"-qmt-session", "-c", "scp -t /tmp", "--shell"});
    EXPECT_TRUE(o.login);
    EXPECT_TRUE(o.command);
    EXPECT_EQ(o.library, default_library);
    EXPECT_EQ(o.shell_args, (std::vector<std::string>{"-c", "scp -t /tmp", "--shell"}));

    EXPECT_FALSE(parse({"qmt-session", "--library"}).error.empty());
}

TEST(qmt_session_options, the_shell_is_never_the_session_program_itself) {
    options o;
    EXPECT_EQ(choose_shell(o, "/bin/zsh", "/usr/bin/qmt-session"), "/bin/zsh");
    EXPECT_EQ(choose_shell(o, "/usr/bin/qmt-session", "/usr/bin/qmt-session"), fallback_shell);
    EXPECT_EQ(choose_shell(o, "/proc/self/exe", "/proc/self/exe"), fallback_shell);
    EXPECT_EQ(choose_shell(o, "", "/usr/bin/qmt-session"), fallback_shell);
    o.shell = "/bin/dash";
    EXPECT_EQ(choose_shell(o, "/usr/bin/qmt-session", "/usr/bin/qmt-session"), "/bin/dash");
    EXPECT_EQ(shell_argv0("/bin/bash", true), "-bash");
    EXPECT_EQ(shell_argv0("/bin/bash", false), "bash");
}

TEST(qmt_session_env, log_in_kind_and_x11_source) {
    EXPECT_EQ(login_type("1.2.3.4 5 6.7.8.9 22", nullptr, ":0"), "SSH_LOGIN");
    EXPECT_EQ(login_type(nullptr, "1.2.3.4 5 22", nullptr), "SSH_LOGIN");
    EXPECT_EQ(login_type(nullptr, nullptr, ":0"), "X11_LOGIN");
    EXPECT_EQ(login_type(nullptr, nullptr, nullptr), "LOCAL_LOGIN");

    struct row {
        std::string display, ip, port;
    };
    for (const row& r : {row{":0", "0", "0"}, row{":1.0", "0", "0"}, row{"unix:2", "0", "0"},
                         row{"localhost:10.0", "0", "0"}, row{"10.0.0.7:3", "10.0.0.7", "6003"},
                         row{"10.0.0.7:3.1", "10.0.0.7", "6003"}, row{"remote.host:0", "", ""},
                         row{"10.0.0.7:x", "", ""}, row{"garbage", "", ""}, row{"", "", ""}}) {
        const x11_source s = x11_source_of(r.display);
        EXPECT_EQ(s.ip, r.ip) << r.display;
        EXPECT_EQ(s.port, r.port) << r.display;
    }
}

TEST(qmt_session_env, terminal_suffix_and_prompt_text) {
    EXPECT_EQ(terminal_suffix("/dev/pts/3"), "3");
    EXPECT_EQ(terminal_suffix("/dev/tty1"), "tty1");
    EXPECT_EQ(terminal_suffix("tty2"), "tty2");
    EXPECT_EQ(prompt_text("alice", "admin-pc.example.org"), "alice@admin-pc");
    EXPECT_EQ(prompt_text("bob", "pc"), "bob@pc");
}

TEST(qmt_screen_buffer, keeps_the_latest_whole_lines_within_its_bound) {
    screen_buffer s(16);
    s.append("first\nsecond\n", 13);
    EXPECT_EQ(s.text(), "first\nsecond\n");
    s.append("third", 5);
    EXPECT_EQ(s.text(), "second\nthird"); // cut at a line start, never mid-line
    s.append("\0x\0", 3);
    EXPECT_EQ(s.text(), "second\nthirdx");
    EXPECT_EQ(std::string(s.c_str()), s.text());
    s.append("-a-very-long-line-without-end", 29);
    EXPECT_EQ(s.text().size(), 16u); // one line longer than the bound keeps its tail
    EXPECT_EQ(s.text(), "line-without-end");
    EXPECT_EQ(without_nuls("a\0b\0", 4), "ab");
}

} // namespace
