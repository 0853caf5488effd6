// The session's terminal and addresses as the environment gives them.
#include "qmt_common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

// Sets exactly the given variables of the session for one case, and clears the others.
class session_env : public ::testing::Test {
protected:
    void set(const std::map<std::string, std::string>& vars) {
        for (const char* name :
             {"OLD_PTS", "OLD_TTY", "VESK_NQX_IP", "LOGINPID", "SSH_CLIENT", "SRC_IP", "PORT"})
            ::unsetenv(name);
        for (const auto& [name, value] : vars)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    void TearDown() override { set({}); }
};

TEST_F(session_env, TerminalSuffixAndName) {
    const struct {
        std::map<std::string, std::string> vars;
        std::string suffix, name;
    } cases[] = {
        {{{"OLD_PTS", "/dev/pts/3"}}, "3", "pts/3"},
        {{{"OLD_TTY", "/dev/tty2"}}, "tty2", "tty2"},
        {{{"OLD_PTS", "/dev/pts/7"}, {"OLD_TTY", "/dev/tty2"}}, "7", "pts/7"},
        {{{"OLD_PTS", "pts9"}}, "pts9", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        set(c.vars);
        EXPECT_EQ(get_pts_num(), c.suffix);
        std::string device = qmt_getenv("OLD_PTS");
        EXPECT_EQ(get_real_pts(device.empty() ? qmt_getenv("OLD_TTY") : device), c.name);
    }
    EXPECT_EQ(get_real_pts("pts/3"), "");
    EXPECT_EQ(get_real_pts("/dev/ttyS0"), "ttyS0");
}

TEST_F(session_env, SourceAddressByKindOfLogIn) {
    const struct {
        std::string log_type;
        std::map<std::string, std::string> vars;
        log_info expected;
    } cases[] = {
        {"LOCAL_LOGIN", {{"LOGINPID", "77"}}, {"127.0.0.1", "0", "0", "77"}},
        {"SSH_LOGIN",
         {{"SSH_CLIENT", "10.1.2.3 50022 22"}, {"VESK_NQX_IP", "10.0.0.5"}},
         {"10.0.0.5", "10.1.2.3", "50022", ""}},
        {"SSH_LOGIN",
         {{"SSH_CLIENT", "127.0.0.1 40000 22"}, {"VESK_NQX_IP", "10.0.0.5"}},
         {"10.0.0.5", "10.0.0.5", "40000", ""}},
        {"SSH_LOGIN",
         {{"SSH_CLIENT", "127.0.0.1 40000 22"}},
         {"127.0.0.1", "127.0.0.1", "40000", ""}},
        {"SSH_LOGIN", {{"SSH_CLIENT", "10.1.2.3 50022"}}, {"127.0.0.1", "", "", ""}},
        {"X11_LOGIN",
         {{"SRC_IP", "10.9.9.9"}, {"PORT", "6000"}},
         {"127.0.0.1", "10.9.9.9", "6000", ""}},
        {"X11_LOGIN", {{"SRC_IP", "10.9.9.9"}}, {"127.0.0.1", "10.9.9.9", "", ""}},
        {"TELNET", {{"SRC_IP", "10.9.9.9"}, {"PORT", "6000"}}, {"127.0.0.1", "", "", ""}},
    };
    for (const auto& c : cases) {
        set(c.vars);
        const log_info got = get_src_address(c.log_type);
        EXPECT_EQ(got.dst_ip, c.expected.dst_ip) << c.log_type;
        EXPECT_EQ(got.src_ip, c.expected.src_ip) << c.log_type;
        EXPECT_EQ(got.src_port, c.expected.src_port) << c.log_type;
        EXPECT_EQ(got.pid, c.expected.pid) << c.log_type;
    }
}

} // namespace
