// The directory read off screens as bash 5.2 draws them (bracketed-paste codes around the
// prompt, Debian's coloured PS1 with its window title), and output auditing's cleaning.
#include "screen_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string prompt = "admin@admin-pc";
const std::string home = "/home/admin";

// Debian's default prompt for an xterm, as bash prints it before reading a line.
std::string bash_prompt(const std::string& dir, char sign = '$') {
    return "\x1b[?2004h\x1b]0;admin@admin-pc: " + dir +
           "\x07\x1b[01;32madmin@admin-pc\x1b[00m:" + "\x1b[01;34m" + dir + "\x1b[00m" + sign + " ";
}

TEST(RealPwdTest, DirectoryOfTheLastScreenLine) {
    const struct {
        const char* what;
        std::string screen, prompt, home, expected;
    } cases[] = {
        {"prompt last", "ls\r\n\x1b[?2004l\rfile\r\n" + bash_prompt("/etc"), prompt, home, "/etc"},
        {"home", bash_prompt("~"), prompt, home, home},
        {"below home", bash_prompt("~/work"), prompt, home, home + "/work"},
        {"root's prompt", "root@admin-pc:~# ", "root@admin-pc", "/root", "/root"},
        // A command echoed after the prompt stays in the result, blanks removed.
        {"command echoed", bash_prompt("/etc") + "ls -l", prompt, home, "/etc$ls-l"},
        {"PS1='$ '", "ls\r\nfile\r\n$ ", prompt, home, ""},
        // Output last: its last line is all there is.
        {"output last", bash_prompt("/etc") + "ls\r\nfile1  file2\r\n", prompt, home, "file1file2"},
        {"CRLF line end after the prompt", "admin@admin-pc:/var/log# \r\n", prompt, home,
         "/var/log"},
        {"LF line end after the prompt", "admin@admin-pc:/var/log# \n", prompt, home, "/var/log"},
        {"home with a blank", bash_prompt("~/src"), prompt, "/home/my admin", "/home/my admin/src"},
        {"directory with blanks", bash_prompt("/srv/my  dir"), prompt, home, "/srv/mydir"},
        {"prompt text in the directory", "admin@admin-pc:/tmp/admin@admin-pc:x$ ", prompt, home,
         "x"},
        {"no prompt file", "admin@admin-pc:/opt$ ", "", home, "/opt"},
        {"prompt with sed's special bytes", "a.b*[c]^$\\',x:/srv$ ", "a.b*[c]^$\\',x", home,
         "/srv"},
        {"empty screen", "", prompt, home, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screen_text::real_pwd(c.screen, c.prompt, c.home), c.expected) << c.what;
}

// What a real bash 5.2 prints in a terminal (util-linux `script` gives it a pty) for the typed
// lines, up to the prompt in front of the final "exit": the screen as it stands when a line is
// about to be typed there.
std::string bash_screen(const std::string& home, const std::string& typed) {
    const std::string ps1 = R"(\[\e]0;\u@\h: \w\a\]\[\033[01;32m\]admin@admin-pc\[\033[00m\]:)"
                            R"(\[\033[01;34m\]\w\[\033[00m\]\$ )";
    const std::string bash =
        "env -i TERM=xterm 'HOME=" + home + "' 'PS1=" + ps1 + "' bash --norc --noprofile -i";
    FILE* pipe = ::popen(
        ("printf '" + typed + "exit\\n' | timeout 20 script -qfc \"" + bash + "\" /dev/null")
            .c_str(),
        "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    if (pipe)
        ::pclose(pipe);
    const size_t last_prompt = out.rfind("$ exit");
    return last_prompt == std::string::npos ? "" : out.substr(0, last_prompt + 2);
}

TEST(RealPwdTest, ScreensOfARealBash) {
    if (std::system("command -v script >/dev/null && command -v bash >/dev/null") != 0)
        GTEST_SKIP() << "needs bash and util-linux script";
    char dir[] = "/tmp/qmt_bash.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string home = std::string(dir) + "/my home";
    std::filesystem::create_directories(home + "/src");
    const struct {
        const char* what;
        std::string typed, expected;
    } cases[] = {
        {"prompt last", "cd /etc\\n", "/etc"},
        {"below a home with a blank", "cd ~/src\\n", home + "/src"},
        {"output before the prompt", "cd ~\\nls\\n", home},
    };
    for (const auto& c : cases) {
        const std::string screen = bash_screen(home, c.typed);
        ASSERT_FALSE(screen.empty()) << c.what << ": bash printed no prompt";
        EXPECT_NE(screen.find("\x1b[?2004h"), std::string::npos) << c.what;
        EXPECT_EQ(screen_text::real_pwd(screen, prompt, home), c.expected) << c.what;
    }
    std::filesystem::remove_all(dir);
}

TEST(CleanEchoTest, PromptLinesAndCarriageReturnsGo) {
    const struct {
        const char* what;
        std::string text, expected;
    } cases[] = {
        {"output then prompt", "file1\r\nfile2\r\nadmin@admin-pc:~$ ", "file1\nfile2\n"},
        {"prompt then command", "admin@admin-pc:~$ ls\r\n", "admin@admin-pc:~$ ls\n"},
        {"prompt in the middle", "a\r\nadmin@admin-pc:/etc# \r\nb", "a\n\nb"},
        {"text before the prompt stays", "x admin@admin-pc:~$", "x "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screen_text::clean_echo(c.text, prompt), c.expected) << c.what;
}

} // namespace
