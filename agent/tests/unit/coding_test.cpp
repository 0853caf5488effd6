#include "command_runner.h"
#include "common.h"
#include "log_capture.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using coding_log = log_capture;

TEST(coding, PreNumCountsLeadingOneBits) {
    const struct {
        unsigned char byte;
        int ones;
    } cases[] = {{0x00, 0}, {0x7F, 0}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2},
                 {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5},
                 {0xFC, 6}, {0xFD, 6}, {0xFE, 7}, {0xFF, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(pre_num(c.byte), c.ones) << std::hex << int(c.byte);
    }
}

TEST(coding, GetCodingJudgesTheBytes) {
    const struct {
        std::string bytes;
        const char* coding;
    } cases[] = {
        {"", "ASCII"},
        {"plain 7-bit text\x7f\x01", "ASCII"},
        {"\xC3\xA9", "UTF-8"}, // also valid GBK: UTF-8 is tested first
        {"\xE4\xB8\xAD\xE6\x96\x87", "UTF-8"},
        {"\xF0\x9F\x98\x80", "UTF-8"},
        {"\xF8\x88\x80\x80\x80", "UTF-8"}, // structure only: five-byte forms pass
        {"\xC0\x80", "UTF-8"},             // over-long forms pass too
        {"\xB2\xE2", "GBK"},               // B2 has one leading one bit
        {"\xD6\xD0\xCE\xC4", "GBK"},
        {"\x81\xF7", "GBK"},
        {"\x81\x40", "GBK"},
        {"a\xFE\xFE", "GBK"},
        {"\x81\x7F", "UNKOWN"},
        {"\x80", "UNKOWN"},
        {"\xFF\x40", "UNKOWN"},
        {"\x81\xFF", "UNKOWN"},
        {"abc\xC3", "UNKOWN"}, // the missing continuation and trail byte read as zero
        {std::string("\xC3\0", 2), "UNKOWN"},
        {"\xE4\xB8", "GBK"}, // a cut-off UTF-8 character can pass as GBK,
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_coding(c.bytes), c.coding) << testing::PrintToString(c.bytes);
    }
}

TEST(coding, ByteTestsStopAtTheGivenLength) {
    const char text[] = "\xC3\xA9\xB2\xE2";
    EXPECT_TRUE(isASCII(text, 0));
    EXPECT_TRUE(isUTF8(text, 2));
    EXPECT_FALSE(isUTF8(text, 1)); // the byte at len reads as zero
    EXPECT_FALSE(isGBK(text, 3));
    EXPECT_TRUE(isGBK(text, 4));
    EXPECT_FALSE(isUTF8(text, 4));
}

// Sets LANG for one test and restores the old value.
class scoped_lang {
public:
    explicit scoped_lang(const char* value) {
        if (const char* old = std::getenv("LANG")) {
            old_ = old;
            had_ = true;
        }
        value ? setenv("LANG", value, 1) : unsetenv("LANG");
    }
    ~scoped_lang() { had_ ? setenv("LANG", old_.c_str(), 1) : unsetenv("LANG"); }

private:
    std::string old_;
    bool had_ = false;
};

TEST_F(coding_log, LocalCodeComesFromLang) {
    const struct {
        const char* lang; // null: unset
        const char* code;
        bool logs;
    } cases[] = {
        {"zh_CN.GBK", "GBK", false},
        {"zh_CN.UTF-8", "UTF-8", false},
        {"en_US.UTF-8", "UTF-8", false},
        {"en_US.utf8", "utf8", false},
        {"a.b.c", "b.c", false},
        {"zh_CN", "GB2312", false},
        {"zh_TW", "", true},
        {"C", "", true},
        {"", "", true},
        {nullptr, "", false},
    };
    for (const auto& c : cases) {
        scoped_lang lang(c.lang);
        EXPECT_EQ(get_local_code(), c.code) << (c.lang ? c.lang : "(unset)");
        if (c.logs) {
            EXPECT_TRUE(logged_once("INFO", "get_local_code err!!\n")) << c.lang;
        } else {
            EXPECT_EQ(take_log(), "") << (c.lang ? c.lang : "(unset)");
        }
    }
}

TEST_F(coding_log, ConversionFailuresGiveAnEmptyTextAndTwoLines) {
    const struct {
        std::string in;
        const char* to;
        const char* from;
        int err;
    } cases[] = {
        {"ab\xFF", "GBK", "UTF-8", EILSEQ},
        {"\xE4\xB8", "GBK", "UTF-8", EINVAL}, // cut off at the end
        {std::string(10240, 'a'), "GBK", "UTF-8", E2BIG},
        {"abc", "NO-SUCH-CODING", "UTF-8", EINVAL},
        {"abc", "GBK", "NO-SUCH-CODING", EINVAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(try_coding_conversion(c.in, c.to, c.from), "") << c.to << " " << c.from;
        const std::string log = take_log();
        const auto first = log.find('\n');
        ASSERT_NE(first, std::string::npos) << c.to << " " << c.from;
        const std::string line1 = log.substr(0, first + 1);
        const std::string line2 = log.substr(first + 1);
        const std::string err_line = "] err:" + std::to_string(c.err) + "\n";
        EXPECT_NE(line1.find(" ERROR ["), std::string::npos) << log;
        EXPECT_TRUE(line1.ends_with("] iconv err!!!\n")) << log;
        EXPECT_NE(line2.find(" INFO ["), std::string::npos) << log;
        EXPECT_TRUE(line2.ends_with(err_line)) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    }
}

TEST_F(coding_log, ConversionKeepsAtMost10239Bytes) {
    EXPECT_EQ(try_coding_conversion("", "GBK", "UTF-8"), "");
    EXPECT_EQ(take_log(), "");
    EXPECT_EQ(try_coding_conversion("\xE4\xB8\xAD", "GBK", "UTF-8"), "\xD6\xD0");
    const std::string fits(10239, 'a');
    EXPECT_EQ(try_coding_conversion(fits, "GBK", "UTF-8"), fits);
    EXPECT_EQ(take_log(), "");
}

// What the iconv command makes of the same bytes.
std::string iconv_command(const std::string& in, const char* from, const char* to,
                          const std::string& scratch) {
    std::ofstream(scratch, std::ios::binary) << in;
    const run_result r = vesk_run({"iconv", "-f", from, "-t", to, scratch});
    EXPECT_EQ(r.status, 0) << from << " -> " << to;
    return r.output;
}

TEST_F(coding_log, ConversionsMatchTheIconvCommand) {
    std::string long_text;
    for (int i = 0; i < 3000; ++i) {
        long_text += "\xE4\xB8\xAD"; // 9000 bytes of UTF-8, 6000 of GBK
    }
    const std::string utf8_texts[] = {
        "\xE4\xB8\xAD",
        "\xE4\xB8\xAD\xE6\x96\x87 mixed with ASCII \xE6\xB5\x8B\xE8\xAF\x95",
        "/home/\xE7\x94\xA8\xE6\x88\xB7/\xE6\x96\x87\xE4\xBB\xB6.txt",
        "\xC3\xA9\xC3\xA8",
        long_text,
    };
    const std::string scratch = (dir_ / "in").string();
    for (const char* code : {"GBK", "GB18030"}) {
        for (const auto& text : utf8_texts) {
            const std::string local = iconv_command(text, "UTF-8", code, scratch);
            ASSERT_FALSE(local.empty());
            EXPECT_EQ(try_coding_conversion(text, code, "UTF-8"), local) << code;
            EXPECT_EQ(try_coding_conversion(local, "UTF-8", code), text) << code;
            if (code == std::string("GBK")) {
                EXPECT_EQ(get_coding(local), "GBK");
            }
        }
    }
    EXPECT_EQ(take_log(), "");
}

} // namespace
