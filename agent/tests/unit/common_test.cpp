#include "common.h"
#include "log_capture.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using common_log = log_capture;

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Sets TZ for one test and restores the old value.
class scoped_tz {
public:
    explicit scoped_tz(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
            had_ = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~scoped_tz() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST_F(common_log, BoundedCopiesKeepRoomForTheZeroByte) {
    std::array<char, 648> record;
    record.fill('r');
    std::array<char, 648> dest;
    dest.fill('x');
    ASSERT_EQ(memcpy_s(dest.data(), dest.size(), record.data(), record.size()), dest.data());
    EXPECT_EQ(std::string(dest.data(), 647), std::string(647, 'r'));
    EXPECT_EQ(dest[647], '\0');

    // Destinations of 8 bytes filled with '#' beforehand; the source size is the whole source.
    struct {
        size_t dest_size;
        std::string src;
        std::string by_strncpy;
        std::string by_memcpy_s;
    } const cases[] = {
        {4, "abcdefghij", std::string("abc\0####", 8), std::string("abc\0####", 8)},
        {8, std::string("ab\0XY", 5), std::string("ab\0\0\0\0##", 8), std::string("ab\0XY\0##", 8)},
        {8, "abc", std::string("abc\0####", 8), std::string("abc\0####", 8)},
        {1, "abc", std::string("\0#######", 8), std::string("\0#######", 8)},
        {0, "abc", "########", "########"}, // no room even for the zero byte: nothing written
    };
    for (const auto& c : cases) {
        char buf[8];
        std::fill(std::begin(buf), std::end(buf), '#');
        vesk_strncpy(buf, c.dest_size, c.src.data(), c.src.size());
        EXPECT_EQ(std::string(buf, 8), c.by_strncpy) << c.src << " into " << c.dest_size;
        std::fill(std::begin(buf), std::end(buf), '#');
        EXPECT_EQ(memcpy_s(buf, c.dest_size, c.src.data(), c.src.size()), buf);
        EXPECT_EQ(std::string(buf, 8), c.by_memcpy_s) << c.src << " into " << c.dest_size;
    }
    EXPECT_EQ(take_log(), "");
}

TEST_F(common_log, MemcpySRefusesNullPointers) {
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(memcpy_s(buf, sizeof buf, nullptr, 3), nullptr);
    EXPECT_TRUE(logged_once("ERROR", "memcpy_s error\n"));
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(memcpy_s(nullptr, 4, "x", 1), nullptr);
    EXPECT_TRUE(logged_once("ERROR", "memcpy_s error\n"));
}

TEST(common_time, LocalTimeTextsFollowTheZoneRules) {
    struct {
        const char* tz;
        const char* text;
        uint64_t seconds;
    } const cases[] = {
        {"UTC0", "1970-01-01 00:00:10", 10},
        {"CST-8", "2023-07-01 12:00:00", 1688184000}, // no daylight saving at all
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2023-07-01 12:00:00", 1688205600}, // summer time
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2023-01-15 12:00:00", 1673780400}, // winter time
    };
    for (const auto& c : cases) {
        scoped_tz tz(c.tz);
        EXPECT_EQ(str_to_usec(c.text), c.seconds) << c.tz << " " << c.text;
        char buf[32];
        ASSERT_EQ(usec_to_str(buf, c.seconds), 0);
        EXPECT_STREQ(buf, c.text) << c.tz;
    }
}

TEST_F(common_log, UsecToStrFailsForATimeBeyondTheCalendar) {
    char buf[32] = "untouched";
    EXPECT_EQ(usec_to_str(buf, uint64_t{1} << 62), -1);
    EXPECT_STREQ(buf, "untouched");
    const std::string log = take_log();
    EXPECT_NE(log.find("] localtime_r error("), std::string::npos) << log;
}

TEST(common_time, CurrentTimeIsNow) {
    const int64_t before = get_usec();
    const std::string now = get_current_time();
    ASSERT_EQ(now.size(), 19u) << now;
    const int64_t parsed = static_cast<int64_t>(str_to_usec(now));
    EXPECT_GE(parsed, before);
    EXPECT_LE(parsed, get_usec());
}

TEST(common_strings, Split) {
    using pieces = std::vector<std::string>;
    struct {
        const char* text;
        char delim;
        pieces expected;
    } const cases[] = {
        {"", ';', {}},          {"a;b;", ';', {"a", "b"}}, {"a;;b", ';', {"a", "", "b"}},
        {";a", ';', {"", "a"}}, {"80-", '-', {"80"}},      {"-", '-', {""}},
        {"abc", ';', {"abc"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.text, c.delim), c.expected) << c.text;
    }
}

// Outside bytes in a log line: a zero byte no longer cuts it, a line end no longer forges a new
// one, and the words stay readable.
TEST(common_strings, LogSafeEscapesWhatCouldCutOrForgeALine) {
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"view-00000000001 MONPATH=/tmp/", "view-00000000001 MONPATH=/tmp/"},
        {std::string("U\x02\0\0id", 6), "U\\x02\\x00\\x00id"},
        {"ok\n[2026-01-01 00:00:00] NOTICE [1] forged",
         "ok\\x0a[2026-01-01 00:00:00] NOTICE [1] forged"},
        {"a\rb\tc\x7f", "a\\x0db\\x09c\\x7f"},
        {"\xd6\xd0\xff", "\\xd6\\xd0\\xff"},
        {"back\\x0a", "back\\x5cx0a"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string shown = log_safe(c.bytes);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(shown.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
    }
}

// Readable text keeps its characters; what could end or hide a line is escaped all the same.
TEST(common_strings, LogSafeKeepsTheCharactersOfReadableText) {
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"新增用户 /home/m\nforged", "新增用户 /home/m\\x0aforged"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"nel\xc2\x85 nbsp\xc2\xa0", "nel\\xc2\\x85 nbsp\xc2\xa0"}, // C1 control, U+00A0
        {"ls\xe2\x80\xa8x", "ls\\xe2\\x80\\xa8x"},                  // U+2028
        {"\xd6\xd0\xce\xc4", "\\xd6\\xd0\\xce\\xc4"},               // GBK, not UTF-8
        {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},    // overlong '/', surrogate
        {"cut \xe4\xb8", "cut \\xe4\\xb8"},                         // a character cut short
        {"\x1b[2J\t", "\\x1b[2J\\x09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_safe(c.bytes, log_text::utf8), c.shown) << log_safe(c.bytes);
    }
}

TEST(common_strings, HexTextWithAndWithoutSeparator) {
    EXPECT_EQ(hex_text(std::string{'\0', '\x7f', '\xff', 'A'}), "007fff41");
    EXPECT_EQ(hex_text("ab", " "), "61 62 ");
    EXPECT_EQ(hex_text(""), "");
}

TEST(common_ipv4, OnlyAStrictQuadIsPrintedBack) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"10.0.0.9", "10.0.0.9"}, {"127.0.0.01", ""}, {"1.2.3", ""},
                 {"1.2.3.4;reboot", ""},   {"$(id)", ""},      {"::ffff:1.2.3.4", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(ipv4_checked(c.in), c.out) << c.in;
    }
    EXPECT_EQ(ipv4_text(0), "0.0.0.0");
    EXPECT_EQ(ipv4_text(htonl(0x0a000109)), "10.0.1.9");
}

TEST(common_strings, StringFormatFormatsAgainForLongTexts) {
    for (size_t n : {0, 5, 1023, 1024, 5000}) {
        const std::string text(n, 'z');
        EXPECT_EQ(string_format("%s", text.c_str()), text) << n;
    }
    EXPECT_EQ(string_format("%d-%s-%c", 42, "x", 'y'), "42-x-y");
    const std::string big(3000, 'q');
    EXPECT_EQ(string_format("<%s|%d>", big.c_str(), 7), "<" + big + "|7>");
}

TEST(common_strings, Substr) {
    struct {
        std::string src;
        int L, offset, len;
        std::string expected;
    } const cases[] = {
        {"abcdef", 6, 4, 10, "ef"},
        {"abcdef", 6, 6, 1, ""},
        {"abcdef", 6, 0, -1, ""},
        {"abcdef", 6, -1, 2, ""},
        {"", 6, 0, 2, ""},
        {"abcdef", 4, 2, 10, "cd"},    // the caller's length bounds the piece
        {"abcdef", 100, 4, 100, "ef"}, // a caller's length past the text is cut to the text
        {"abcdef", 100, 6, 100, ""},
        {std::string("a\0b", 3), 3, 1, 2, std::string("\0b", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vesk_substr(c.src, c.L, c.offset, c.len), c.expected)
            << c.src << " " << c.L << " " << c.offset << " " << c.len;
    }
}

TEST(common_numbers, StrToInt) {
    struct {
        const char* text;
        int expected;
    } const cases[] = {
        {nullptr, 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"0", 0},
        {"+17", 17},
        {"-1", -1},
        {"12a", -1},
        {" 1", -1},
        {"2147483647", 2147483647},
        {"2147483648", -1},
        {"-2147483648", -2147483648},
        {"-2147483649", -1},
        {"99999999999999999999", -1},
        {"--1", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str_toint(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

TEST_F(common_log, VeskStoi) {
    struct {
        const char* text;
        int expected;
        bool logs;
    } const cases[] = {
        {"", -1, true},
        {"abc", -1, true},
        {" 42x", 42, false},
        {"12ab", 12, false},
        {"-7", -7, false},
        {"2147483648", -1, true},
        {"-2147483648", -2147483648, false},
    };
    for (const auto& c : cases) {
        start_log_afresh(); // the line is limited to one a second
        EXPECT_EQ(vesk_stoi(c.text), c.expected) << c.text;
        if (c.logs) {
            EXPECT_TRUE(
                logged_once("ERROR", std::string("stoi error (str_int = ") + c.text + ") \n"))
                << c.text;
        } else {
            EXPECT_EQ(take_log(), "") << c.text;
        }
    }
    // The text may come from a datagram: a line end in it cannot begin a line of its own.
    start_log_afresh();
    EXPECT_EQ(vesk_stoi("x\n2026-01-01 00:00:00 ERROR [1:f.cpp:f:1] forged"), -1);
    EXPECT_TRUE(logged_once(
        "ERROR", "stoi error (str_int = x\\x0a2026-01-01 00:00:00 ERROR [1:f.cpp:f:1] forged) \n"));
}

TEST_F(common_log, SplitToRegex) {
    using pieces = std::vector<std::string>;
    EXPECT_EQ(split_to_regex("a1b22c", "[0-9]+"), (pieces{"a", "b", "c"}));
    EXPECT_EQ(split_to_regex("abc", "[0-9]+"), (pieces{"abc"}));
    EXPECT_EQ(vector_erase_empty(split_to_regex("1a1", "1")), "a");
    EXPECT_EQ(take_log(), "");
    EXPECT_EQ(split_to_regex("abc", "(["), pieces{});
    EXPECT_TRUE(logged_once("INFO", "split_to_regex error\n"));
}

TEST(common_strings, VectorEraseEmpty) {
    EXPECT_EQ(vector_erase_empty({}), "");
    EXPECT_EQ(vector_erase_empty({"", "a", "", "bc", ""}), "abc");
}

TEST(common_strings, TerminalControlSequencesAreRemoved) {
    struct {
        const char* text;
        const char* expected;
    } const cases[] = {
        {"\x1b[01;32mroot \x1b[0m# ", "root # "},
        {"\x1b[2Jclear", "clear"},
        {"a\x1b[Kb", "ab"},
        {"\x1b[31mred\x1b[m", "red"},
        {"\x1b[1;24r\x1b[24;1Hx", "x"},
        {"\x1b>keypad\x1b=", "keypad="},
        {"\x1b"
         "7 saved",
         " saved"}, // a lone escape byte goes with its digit
        {"\x1bMup", "up"},
        {"\x1b]0;title\x07", "title\x07"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_deal_term_code_str(c.text), c.expected) << c.text + 1;
    }
}

TEST_F(common_log, IslegalIp) {
    struct {
        std::string text;
        bool ok;
    } const cases[] = {
        {"10.0.0.1", true},
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.254", true},
        {"255.255.255.255", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.4.", false},
        {"1.2.3.4 ;reboot", false},
        {"010.0.0.1", false},
        {"0x1.2.3.4", false},
        {"1.2.3.256", false},
        {" 1.2.3.4", false},
        {"1..3.4", false},
        {std::string("1.2.3.4\0x", 9), false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(islegal_ip(c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(take_log(), "") << c.text;
        } else {
            EXPECT_TRUE(
                logged_once("ERROR", "err format ip_buf:" + std::string(c.text.c_str()) + "\n"))
                << c.text;
        }
    }
}

TEST_F(common_log, IslegalPort) {
    struct {
        const char* text;
        bool ok;
        const char* line; // the ERROR line, or "" for none
    } const cases[] = {
        {"80", true, ""},
        {"0", true, ""},
        {"65535", true, ""},
        {"80-", true, ""},
        {"100-20", true, ""},
        {"1-65535", true, ""},
        {"-80", false, "port_buf to long!!\tport1:\tport2:80\n"},
        {"123456-1", false, "port_buf to long!!\tport1:123456\tport2:1\n"},
        {"1-2-3", false, "port_buf(1-2-3) format err!!\n"},
        {"", false, "port_buf() format err!!\n"},
        {"70000", false, "port range err!!\tport1:70000\n"},
        {"8a", false, "port range err!!\tport1:8a\n"},
        {"1-70000", false, "port range err!!\tport1:1\tport2:70000\n"},
        {"x-1", false, "port range err!!\tport1:x\tport2:1\n"},
        {"-", false, ""},
        {"123456", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(islegal_port(c.text), c.ok) << c.text;
        if (*c.line == '\0') {
            EXPECT_EQ(take_log(), "") << c.text;
        } else {
            EXPECT_TRUE(logged_once("ERROR", c.line)) << c.text;
        }
    }
}

TEST_F(common_log, ReadDirGivesTheLastEntry) {
    const fs::path d = dir_ / "d";
    fs::create_directories(d / "empty");
    EXPECT_EQ(read_dir((d / "empty").string() + "/"), "");
    write_file(d / "empty" / "only", "");
    EXPECT_EQ(read_dir((d / "empty").string() + "/"), (d / "empty").string() + "/only");

    write_file(d / "file", "x");
    EXPECT_EQ(read_dir((d / "file").string()), "");
    fs::create_directory_symlink(d / "empty", d / "link");
    EXPECT_EQ(read_dir((d / "link").string()), ""); // a final link is not followed
    EXPECT_EQ(read_dir((d / "missing").string() + "/"), "");
    // Several entries: one of them, glued to the path as given.
    const std::string got = read_dir(d.string() + "/");
    EXPECT_TRUE(got == d.string() + "/file" || got == d.string() + "/link" ||
                got == d.string() + "/empty")
        << got;
}

TEST_F(common_log, FileReaders) {
    struct {
        std::string content;
        std::string first_line;
    } const lines[] = {
        {"", ""},
        {"one\ntwo\n", "one"},
        {"no end", "no end"},
        {"\n", ""},
        {std::string("a\0b\0", 4), std::string("a\0b\0", 4)},
    };
    for (const auto& c : lines) {
        write_file(dir_ / "f", c.content);
        EXPECT_EQ(get_file_line((dir_ / "f").string()), c.first_line) << c.content;
    }
    EXPECT_EQ(get_file_line((dir_ / "missing").string()), "");

    write_file(dir_ / "ten", "0123456789");
    struct {
        long n;
        std::string expected;
    } const counts[] = {
        {16, std::string("0123456789\0\0\0\0\0\0", 16)},
        {4, "0123"},
        {0, ""},
        {-5, ""},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(get_file_n_bytes((dir_ / "ten").string(), c.n), c.expected) << c.n;
    }
    EXPECT_EQ(get_file_n_bytes((dir_ / "missing").string(), 4), "");

    write_file(dir_ / "big", std::string(2 << 20, 'b'));
    EXPECT_EQ(get_file_n_bytes((dir_ / "big").string(), 3 << 20), std::string(1 << 20, 'b'));
}

TEST(common_files, CmdlineByPid) {
    std::string self = get_file_line("/proc/self/cmdline");
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(get_cmdline_by_pid(std::to_string(getpid())), self);
    EXPECT_EQ(get_cmdline_by_pid("999999999"), "");
    for (const char* bad : {"", "self", "1/../self", "-1", "12345678901"}) {
        EXPECT_EQ(get_cmdline_by_pid(bad), "") << bad;
    }
}

} // namespace
