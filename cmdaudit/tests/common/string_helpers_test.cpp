// The small string and number helpers, as tables of the cases that tell them apart.
#include "qmt_common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SplitTest, PiecesAsALineReaderYieldsThem) {
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {}},
        {"a b c", {"a", "b", "c"}},
        {" a", {"", "a"}},
        {"a  b", {"a", "", "b"}},
        {"a b ", {"a", "b"}},
        {" ", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.text, ' '), c.pieces) << "text [" << c.text << "]";
    EXPECT_EQ(get_str_from_last_of("user_config_enums::cmd", ':'), "cmd");
    EXPECT_EQ(get_str_from_last_of("", ':'), "");
}

TEST(CheckStrAsciTest, LettersAndHighBytesOnly) {
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"rm", true},     {"", true},     {"\xe4\xb8\xad\xe6\x96\x87", true},
        {"rm-rf", false}, {"ls1", false}, {"a b", false},
        {"a\x01", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_str_asci(c.text), c.expected) << "text [" << c.text << "]";
}

TEST(CleanStringTest, OneLeadingRunOfEachInOrder) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"  \n\n\r\rls", "ls"},
        {"\r \nls", " \nls"}, // CR first: the blank and LF runs are not at the head
        {" \r\nls", "\nls"},  // the CRs go after the LFs were looked at
        {"    ", ""},
    };
    for (auto c : cases)
        EXPECT_EQ(clean_string(c.text), c.expected);
    std::string dir = " /home/my  dir ";
    EXPECT_EQ(str_erase_empty(dir), "/home/mydir");
    EXPECT_EQ(dir, "/home/mydir");
}

TEST(VeskStoiTest, LeadingNumberOrZero) {
    const struct {
        std::string text;
        int expected;
    } cases[] = {
        {"8000", 8000}, {"8000x", 8000}, {"  -5", -5},       {"abc", 0},
        {" ", 0},       {"", 0},         {"99999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vesk_stoi(c.text), c.expected) << "text [" << c.text << "]";
}

TEST(StringFormatTest, LongerThanTheFirstBuffer) {
    const std::string long_text(5000, 'x');
    EXPECT_EQ(string_format("%s-%d", long_text.c_str(), 7), long_text + "-7");
    EXPECT_EQ(string_format("%d", 42), "42");
}

TEST(LogSafeTest, ControlBytesCannotStartALine) {
    EXPECT_EQ(log_safe("alice\n2026-12-19 ERROR x\x1b[2J\x7f\xe4"),
              "alice\\x0a2026-12-19 ERROR x\\x1b[2J\\x7f\xe4");
}

} // namespace
