// The prompt file under its real name in a private /tmp, planted in the ways another user can:
// none is followed, none blocks, only a file of root or of the reader that others cannot write
// is read, and no more than its bound.
#include "qmt_common.h"
#include "qmt_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr const char* prompt_file = "/tmp/hostname_5.txt";

void plant(const std::string& content, uid_t owner, mode_t mode) {
    ns_sandbox::write_file(prompt_file, content);
    if (::chown(prompt_file, owner, owner) != 0 || ::chmod(prompt_file, mode) != 0)
        std::abort();
}

struct prompt_case {
    const char* what;
    std::function<void()> make;
    std::string expected;
    std::string logged; // part of the log ("" when nothing is)
    bool as_nobody = false;
};

void PrintTo(const prompt_case& c, std::ostream* os) {
    *os << c.what;
}

class prompt_file_table : public ::testing::TestWithParam<prompt_case> {};

TEST_P(prompt_file_table, ReadOnlyWhatTheSessionWrote) {
    SKIP_UNLESS_ROOT();
    const prompt_case& c = GetParam();
    const auto r = qmt_sandbox::run([&] {
        ::setenv("OLD_PTS", "/dev/pts/5", 1);
        c.make();
        if (c.as_nobody && !qmt_sandbox::become_nobody())
            return std::string("setup: cannot become nobody");
        const std::string prompt = get_prompt_hostname_user();
        return prompt + "\n" + qmt_sandbox::take_log();
    });
    ASSERT_EQ(r.status, 0) << "the reader hung or died: " << r.text;
    ASSERT_NE(r.text.rfind("setup: ", 0), 0u) << r.text;
    const size_t lf = r.text.find('\n');
    EXPECT_EQ(r.text.substr(0, lf), c.expected);
    const std::string log = r.text.substr(lf + 1);
    if (c.logged.empty())
        EXPECT_EQ(log, "");
    else
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Plantings, prompt_file_table,
    ::testing::Values(
        prompt_case{"root's file: its first line", [] { plant("admin@pc\nnext\n", 0, 0644); },
                    "admin@pc", ""},
        prompt_case{"no final line end", [] { plant("admin@pc", 0, 0600); }, "admin@pc", ""},
        prompt_case{"the reader's own file", [] { plant("me@pc\n", 65534, 0600); }, "me@pc", "",
                    true},
        prompt_case{"missing", [] {}, "", ""},
        prompt_case{"a link to root's file is not followed",
                    [] {
                        ns_sandbox::write_file("/tmp/target", "secret\n");
                        if (::symlink("/tmp/target", prompt_file) != 0)
                            std::abort();
                    },
                    "", "open(/tmp/hostname_5.txt) error:Too many levels of symbolic links\n"},
        prompt_case{"a FIFO does not block",
                    [] {
                        if (::mkfifo(prompt_file, 0666) != 0)
                            std::abort();
                    },
                    "", "prompt file /tmp/hostname_5.txt not read: not a regular file\n"},
        prompt_case{"a directory",
                    [] {
                        if (::mkdir(prompt_file, 0755) != 0)
                            std::abort();
                    },
                    "", "not read: not a regular file\n"},
        prompt_case{"another user's file", [] { plant("evil@pc\n", 1234, 0644); }, "",
                    "not read: owned by another user\n"},
        prompt_case{"root's file as read by another user", [] { plant("admin@pc\n", 0, 0644); },
                    "admin@pc", "", true},
        prompt_case{"writable by others", [] { plant("evil@pc\n", 0, 0666); }, "",
                    "not read: writable by others\n"},
        prompt_case{"a huge first line", [] { plant(std::string(100000, 'a'), 0, 0644); }, "",
                    "not read: first line longer than 4096 bytes\n"},
        prompt_case{"a short first line of a huge file",
                    [] { plant("admin@pc\n" + std::string(100000, 'a'), 0, 0644); }, "admin@pc",
                    ""}));

TEST(PromptFileTest, DirectoryAndPatternFollowThePrompt) {
    SKIP_UNLESS_ROOT();
    const auto r = qmt_sandbox::run([] {
        ::unsetenv("OLD_PTS");
        ::setenv("OLD_TTY", "/dev/tty2", 1);
        ::setenv("HOME", "/home/admin", 1);
        ns_sandbox::write_file("/tmp/hostname_tty2.txt", "adm.n@pc\n");
        std::string out = get_real_pwd("adm.n@pc:~/src$ ");
        out += "|" + get_real_pwd("admxn@pc:/etc# ");
        out += "|" + regex_rule_prompt() + "\n";
        return out + qmt_sandbox::take_log();
    });
    ASSERT_EQ(r.status, 0) << r.text;
    const size_t lf = r.text.find('\n');
    EXPECT_EQ(r.text.substr(0, lf),
              R"(/home/admin/src|admxn@pc:/etc|adm\.n@pc:.*\(#\|\$\|>\|%\)\s*\($\|\n\))");
    // What the screen shows is logged by its length only.
    const std::string log = r.text.substr(lf + 1);
    for (const char* line :
         {"] dst path str- (16 bytes)\n", "] system finish str- (16 bytes)\n",
          "] the secend str-(7 bytes)\n", "] real path process result = (15 bytes)\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("src"), std::string::npos) << log;
}

} // namespace
