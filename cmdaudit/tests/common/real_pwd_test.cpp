// The directory read off screens as bash 5.2 draws them (bracketed-paste codes around the
// prompt, Debian's coloured PS1 with its window title), and output auditing's cleaning.
#include "screen_text.h"

#include <gtest/gtest.h>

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
