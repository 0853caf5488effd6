// The audit datagram's bytes: jsoncpp's old styled layout for ASCII, every other byte kept as it
// is, and a "result" cut so that the whole datagram fits what the agent takes of it.
#include "audit_datagram.h"
#include "log_capture.h"
#include "qmt_common.h"
#include "udp_sender.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace {

using members = std::map<std::string, std::string>;

const members command = {{"dir", "/root"},  {"dst_ip", "127.0.0.1"}, {"pid", "1234"},
                         {"pts", "pts/1"},  {"result", "ls -l"},     {"src_ip", "0"},
                         {"src_port", "0"}, {"username", "root"}};

// What the writer of 0.5-era jsoncpp gave: the datagrams' original layout.
std::string styled_writer(const members& m) {
    Json::Value object(Json::objectValue);
    for (const auto& [k, v] : m)
        object[k] = v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(object);
#pragma GCC diagnostic pop
}

TEST(AuditDatagram, AsciiTextIsByteForByteTheStyledWritersLayout) {
    std::vector<members> cases = {
        command,
        {},
        {{"result", "a\"b\\c/d\te\nf\x01g\x7f"}},
        {{"result", ""}, {"username", "u"}},
    };
    for (const auto& m : cases) {
        const std::string datagram = make_audit_datagram(0x95, m);
        ASSERT_FALSE(datagram.empty());
        EXPECT_EQ(static_cast<uint8_t>(datagram[0]), 0x95);
        EXPECT_EQ(datagram.substr(1), styled_writer(m));
    }
    EXPECT_EQ(make_audit_datagram(0x92, {{"pid", "7"}, {"dir", "/"}}),
              "\x92{\n   \"dir\" : \"/\",\n   \"pid\" : \"7\"\n}\n");
}

TEST(AuditDatagram, GbkAndCutUtf8BytesAreKeptAsTheyAre) {
    struct bytes_case {
        std::string result, json_value;
    };
    const std::vector<bytes_case> cases = {
        {"\xd6\xd0\xce\xc4", "\xd6\xd0\xce\xc4"},                 // GBK
        {"a\xe4\xb8", "a\xe4\xb8"},                               // UTF-8 cut inside a character
        {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"}, // UTF-8, not \u escapes
        {std::string("a\0b", 3), "a\\u0000b"},                    // the agent stops at a raw NUL
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_audit_datagram(0x9b, {{"result", c.result}}),
                  "\x9b{\n   \"result\" : \"" + c.json_value + "\"\n}\n");
}

// "result" read back from a datagram with the agent's reader.
std::string result_of(const std::string& datagram) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    const char* text = datagram.data() + 1;
    EXPECT_TRUE(reader->parse(text, datagram.data() + datagram.size(), &v, &errors)) << errors;
    return v["result"].asString();
}

size_t utf8_length_at(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

std::string repeat(const std::string& unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += unit;
    return out;
}

struct cut_case {
    const char* what;
    std::string result;
    bool utf8;
};

TEST(AuditDatagram, ALongResultIsCutToFitAndNoFurther) {
    const size_t fixed = make_audit_datagram(0x95,
                                             [] {
                                                 members m = command;
                                                 m["result"] = "";
                                                 return m;
                                             }())
                             .size();
    const size_t room = audit_datagram_max - fixed; // result bytes that fit unescaped
    const std::vector<cut_case> cases = {
        {"fits exactly", std::string(room, 'x'), true},
        {"one byte over", std::string(room + 1, 'x'), true},
        {"1 MB", std::string(1 << 20, 'y'), true},
        {"quotes and backslashes", repeat("a\"\\", 1 << 16), true},
        {"control bytes", repeat("\x01\t", 30000), true},
        {"three-byte characters", repeat("\xe4\xb8\xad", 30000), true},
        {"a character across the limit", "ab" + repeat("\xf0\x9f\x98\x80", 30000), true},
        {"GBK", repeat("\xd6\xd0\xce\xc4", 30000), false},
    };
    for (const auto& c : cases) {
        members m = command;
        m["result"] = c.result;
        const std::string datagram = make_audit_datagram(0x95, m);
        EXPECT_LE(datagram.size(), audit_datagram_max) << c.what;
        const std::string got = result_of(datagram);
        ASSERT_EQ(c.result.compare(0, got.size(), got), 0) << c.what << ": not a head";
        // Everything but "result" stays.
        m["result"] = got;
        EXPECT_EQ(datagram, make_audit_datagram(0x95, m)) << c.what;
        if (got.size() == c.result.size())
            continue;
        // The next character would not have fitted.
        const size_t next = c.utf8 ? utf8_length_at(c.result, got.size()) : 1;
        m["result"] = c.result.substr(0, got.size() + next);
        EXPECT_NE(result_of(make_audit_datagram(0x95, m)), m["result"]) << c.what;
        EXPECT_FALSE(got.empty()) << c.what;
    }
    members m = command;
    m["result"] = std::string(room, 'x');
    EXPECT_EQ(make_audit_datagram(0x95, m).size(), audit_datagram_max);
}

class AuditPort : public log_capture {};

TEST_F(AuditPort, TheNumberAtTheStartOr9999) {
    struct port_case {
        const char* text;
        int port;
        const char* level; // of the one line logged, or nullptr for none
        std::string line;
    };
    const std::vector<port_case> cases = {
        {"9999", 9999, nullptr, ""},
        {"8000x", 8000, nullptr, ""},
        {" 42", 42, nullptr, ""},
        {"65535", 65535, nullptr, ""},
        {"0", 9999, nullptr, ""},
        {"-5", 9999, nullptr, ""},
        {"", 9999, "ERROR", "stoi error (str_int = ) \n"},
        {"abc", 9999, "ERROR", "stoi error (str_int = abc) \n"},
        {"99999999999", 9999, "ERROR", "stoi error (str_int = 99999999999) \n"},
        // A 16-bit port would make 4464 of it.
        {"70000", 9999, "ERROR", "udp port 70000 is above 65535, using 9999\n"},
    };
    take_log();
    for (const auto& c : cases) {
        EXPECT_EQ(audit_port(c.text), c.port) << c.text;
        if (c.level) {
            EXPECT_TRUE(logged_once(c.level, c.line)) << c.text;
        } else {
            EXPECT_EQ(take_log(), "") << c.text;
        }
    }
}

} // namespace
