// Command blocks from the command signer through the checks, inside a private mount namespace
// (the device certificate and the flag files live at their fixed paths): the result code of
// each check in its order, the switches, short blocks and signatures, the time window, repeats
// and the flag files.
#include "../config_sandbox.h"
#include "../sm2_material.h"
#include "command_signer.h"
#include "device_frame.h"
#include "excutor.h"
#include "global_cfg.h"
#include "log_capture.h"
#include "ns_harness.h"
#include "vesk_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

namespace {

using command_signer::command;

constexpr int dropped = -1;
constexpr int64_t now = 1700000000; // the arrival time of every block below

const std::string flag0 = "/usr/share/nqx/flag_0.txt";
const std::string flag1 = "/usr/share/nqx/flag_1.txt";

// The switches the checks read, all at their default (absent) unless a case sets them.
const int switch_keys[] = {KEY_SIGN_SM2,           KEY_TIME_CHECK,      KEY_ONLY_FLAG_REPEAT,
                           KEY_BASELINE_ONLY_FLAG, KEY_OTHER_ONLY_FLAG, KEY_FORMAT_CHECK};
using switches = std::map<int, std::string>;

class Excutor : public log_capture {
protected:
    void SetUp() override {
        if (!sm2_material::get().why.empty()) {
            GTEST_SKIP() << sm2_material::get().why;
        }
        const std::string why = config_sandbox::enter_once();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        log_capture::SetUp();
        std::filesystem::create_directories("/usr/share/nqx/certs");
        install_cert(sm2_material::get().device.cert);
        ::unlink(flag0.c_str());
        ::unlink(flag1.c_str());
        set({});
        key_ = command_signer::load_private_key(sm2_material::get().device.key);
        ASSERT_TRUE(key_);
    }
    void TearDown() override {
        if (IsSkipped()) {
            return;
        }
        set({});
        log_capture::TearDown();
    }

    static void install_cert(const std::string& cert) {
        config_sandbox::write_file(vesk_paths::device_certificate, config_sandbox::read_file(cert));
    }
    static void set(const switches& s) {
        for (int k : switch_keys) {
            global_cfg::Instance()->parse(k, s.count(k) ? s.at(k) : "");
        }
    }

public:
    // A complete signed frame.
    std::string frame(uint8_t type, uint16_t para, const std::string& id = "0123456789abcdef",
                      const std::string& value = "", int64_t stamp = now) {
        command c;
        c.type = type;
        c.para = para;
        c.request_id = id;
        c.value = value;
        c.time = static_cast<uint32_t>(stamp);
        std::string f = command_signer::build_frame(c, key_.get());
        EXPECT_FALSE(f.empty());
        return f;
    }

    // The result code, or `dropped`.
    static int run(const std::string& block, int index = 0) {
        excutor* e = excutor::instance();
        if (!e->analysis(block, index, now)) {
            return dropped;
        }
        return e->command.ret;
    }

    command_signer::key_ptr key_;
};

// Fixes the sum after a change of the content.
void resum(std::string& f) {
    const uint32_t len = device_frame::read_u32(f, device_frame::length_at);
    f[device_frame::payload_at + len] =
        static_cast<char>(device_frame::sum(std::string_view(f).substr(8, len)));
}

std::string with_length(std::string f, uint32_t len) {
    std::string field;
    device_frame::put_u32(field, len);
    f.replace(device_frame::length_at, 4, field);
    return f;
}

std::string& flip(std::string& f, size_t at) {
    f[at] = static_cast<char>(f[at] ^ 0x01);
    return f;
}

// A covered byte changed and the sum fixed again: only the later checks can see it.
std::string altered(std::string f, size_t at) {
    resum(flip(f, at));
    return f;
}

struct check_case {
    const char* what;
    switches sw;
    std::function<std::string(Excutor&)> block;
    int want;
    const char* line; // the check's log line, or null
};

// A frame whose content is the request id and `rest`, as type 2 carries it, with any type byte
// (the sum does not cover the type).
std::string id_only(uint8_t type, uint16_t para, std::string id = "0123456789abcdef",
                    std::string rest = "") {
    command c;
    c.type = 2;
    c.para = para;
    c.request_id = std::move(id);
    c.value = std::move(rest);
    std::string f = command_signer::unsigned_frame(c);
    f[device_frame::type_at] = static_cast<char>(type);
    return f;
}

TEST_F(Excutor, ChecksInOrder) {
    const switches off = {{KEY_SIGN_SM2, "no"}, {KEY_TIME_CHECK, "no"}};
    // Blocks of a type 4 command: stamped at `stamp`, or with the byte at `at` changed.
    const auto stamped = [](int64_t stamp) {
        return [stamp](Excutor& t) { return t.frame(4, 0, "0123456789abcdef", "", stamp); };
    };
    const auto changed = [](size_t at) {
        return [at](Excutor& t) { return altered(t.frame(4, 0), at); };
    };
    const check_case cases[] = {
        // Length checks: no reply.
        {"25 bytes",
         {},
         [](Excutor& t) { return t.frame(4, 0).substr(0, 25); },
         dropped,
         "recved msg size too short\n"},
        {"26 bytes, L 16", {}, [](Excutor&) { return id_only(2, 1); }, 0, "check cmd success!!!\n"},
        {"L one past the block",
         {},
         [](Excutor& t) {
             std::string f = t.frame(4, 0);
             return with_length(f, static_cast<uint32_t>(f.size() - 9));
         },
         dropped,
         "content is too long\n"},
        {"L 2^32-1",
         {},
         [](Excutor& t) { return with_length(t.frame(4, 0), 0xffffffffu); },
         dropped,
         "content is too long\n"},
        {"L 2^32-10",
         {},
         [](Excutor& t) { return with_length(t.frame(4, 0), 0xfffffff6u); },
         dropped,
         "content is too long\n"},
        // Marks, type, sum, parameter.
        {"type 9", {}, [](Excutor&) { return id_only(9, 1); }, 2, "type error\n"},
        {"type 1", {}, [](Excutor&) { return id_only(1, 1); }, 2, "type error\n"},
        {"head wrong",
         {},
         [](Excutor& t) {
             std::string f = t.frame(4, 0);
             return flip(f, 0);
         },
         6,
         "format error\n"},
        {"tail and sum wrong: marks first",
         {},
         [](Excutor& t) {
             std::string f = t.frame(4, 0);
             flip(f, f.size() - 1);
             return flip(f, f.size() - 2);
         },
         6,
         "format error\n"},
        {"type and sum wrong: type first",
         {},
         [](Excutor&) {
             std::string f = id_only(12, 1);
             return flip(f, f.size() - 2);
         },
         2,
         "type error\n"},
        {"sum wrong",
         {},
         [](Excutor& t) {
             std::string f = t.frame(4, 0);
             return flip(f, f.size() - 2);
         },
         10,
         "check error\n"},
        {"sum and parameter wrong: sum first",
         {},
         [](Excutor&) {
             std::string f = id_only(2, 0);
             return flip(f, f.size() - 2);
         },
         10,
         "check error\n"},
        {"type 2 para 0", {}, [](Excutor&) { return id_only(2, 0); }, 3, "para error\n"},
        {"type 2 para 7", {}, [](Excutor&) { return id_only(2, 7); }, 3, "para error\n"},
        {"type 2 para 6", {}, [](Excutor&) { return id_only(2, 6); }, 0, nullptr},
        {"type 3 para 0",
         {},
         [](Excutor& t) { return t.frame(3, 0, "0123456789abcdef", "5"); },
         3,
         "para error\n"},
        {"type 7 para 4", {}, [](Excutor& t) { return t.frame(7, 4); }, 3, "para error\n"},
        {"type 7 para 3", {}, [](Excutor& t) { return t.frame(7, 3); }, 0, nullptr},
        {"type 8 para 3", {}, [](Excutor& t) { return t.frame(8, 3); }, 3, "para error\n"},
        {"type 8 para 2", {}, [](Excutor& t) { return t.frame(8, 2); }, 0, nullptr},
        {"type 5 para 0", {}, [](Excutor& t) { return t.frame(5, 0); }, 0, nullptr},
        {"type 6 para 65535", {}, [](Excutor& t) { return t.frame(6, 65535); }, 0, nullptr},
        // The new value of a set configuration, before the time and the signature.
        {"type 3 interval x",
         {},
         [](Excutor& t) { return t.frame(3, 4, "0123456789abcdef", "x", now - 1000); },
         6,
         "format error\n"},
        {"type 3 interval 30",
         {},
         [](Excutor& t) { return t.frame(3, 4, "0123456789abcdef", "30"); },
         0,
         nullptr},
        {"type 3 whitelist",
         {},
         [](Excutor& t) {
             return t.frame(3, 1, "0123456789abcdef",
                            "tcp,10.0.0.1-10.0.0.9,0-3000\nudp,1.1.1.1,53");
         },
         0,
         nullptr},
        // The time window, against the arrival time.
        {"29 s behind", {}, stamped(now - 29), 0, nullptr},
        {"29 s ahead", {}, stamped(now + 29), 0, nullptr},
        {"30 s behind", {}, stamped(now - 30), 7, "check time error\n"},
        {"30 s ahead", {}, stamped(now + 30), 7, "check time error\n"},
        {"time check no", {{KEY_TIME_CHECK, "no"}}, stamped(0), 0, nullptr},
        {"time check No is on", {{KEY_TIME_CHECK, "No"}}, stamped(0), 7, "check time error\n"},
        {"time before signature",
         {},
         [](Excutor& t) { return altered(t.frame(4, 0, "0123456789abcdef", "", now - 100), 30); },
         7,
         "check time error\n"},
        // The signature.
        {"free byte changed", {}, changed(29), 8, "check_sign error\n"},
        {"signature byte changed", {}, changed(40), 8, "check_sign error\n"},
        {"changed, signature check no", {{KEY_SIGN_SM2, "no"}}, changed(29), 0, nullptr},
        {"changed, signature check NO is on",
         {{KEY_SIGN_SM2, "NO"}},
         changed(29),
         8,
         "check_sign error\n"},
        {"all-zero signature",
         {},
         [](Excutor& t) {
             std::string f = t.frame(4, 0);
             command_signer::put_signature(f, std::string(64, '\0'));
             return f;
         },
         8,
         "verify error\n"},
        // Short contents: the signature is missing, the signed range would run past the block.
        {"type 4 with L 40",
         {{KEY_TIME_CHECK, "no"}},
         [](Excutor&) { return id_only(4, 0, "0123456789abcdef", std::string(24, 'v')); },
         8,
         "check_sign error\n"},
        {"type 4, 26-byte block",
         {{KEY_TIME_CHECK, "no"}},
         [](Excutor&) { return id_only(4, 0); },
         8,
         "check_sign error\n"},
        {"type 4, 26-byte block, both checks off", off, [](Excutor&) { return id_only(4, 0); }, 0,
         nullptr},
        {"type 3 with L 70 reads no value", off,
         [](Excutor&) { return id_only(3, 6, "0123456789abcdef", std::string(54, 'v')); }, 0,
         nullptr},
        // The signed ranges.
        {"type 4 signs 1..29 only",
         {},
         [](Excutor& t) {
             command c;
             c.type = 4;
             c.time = static_cast<uint32_t>(now);
             std::string f = command_signer::unsigned_frame(c);
             command_signer::put_signature(f,
                                           command_signer::sign_raw(t.key_.get(), f.substr(1, 30)));
             return f;
         },
         8,
         "check_sign error\n"},
    };
    for (const auto& c : cases) {
        set(c.sw);
        const std::string block = c.block(*this);
        start_log_afresh();
        take_log();
        EXPECT_EQ(run(block), c.want) << c.what;
        const std::string log = take_log();
        if (c.line) {
            EXPECT_NE(log.find(std::string("] ") + c.line), std::string::npos) << c.what << "\n"
                                                                               << log;
        }
        EXPECT_FALSE(config_sandbox::exists(flag0)) << c.what; // no replay switch is on
    }
}

TEST_F(Excutor, ParsedFields) {
    std::string f = frame(3, 1, "0123456789abcdef", "tcp,1.1.1.1,80", now - 3);
    f += "trailing bytes are ignored";
    ASSERT_EQ(run(f, 2), 0);
    const Command& c = excutor::instance()->command;
    EXPECT_EQ(c.head, 0x55);
    EXPECT_EQ(c.type, 3);
    EXPECT_EQ(c.para, 1);
    EXPECT_EQ(c.content_len, 86u + 14);
    EXPECT_EQ(c.tail, 0xAA);
    EXPECT_EQ(c.flag, "0123456789abcdef");
    EXPECT_EQ(c.set_content, "tcp,1.1.1.1,80");
    EXPECT_EQ(c.set_len, 14);
    EXPECT_EQ(c.time, now - 3);
    EXPECT_EQ(c.sign.size(), 64u);
    EXPECT_EQ(c.index, 2);

    // A dropped block leaves a cleared command.
    EXPECT_EQ(run(f.substr(0, 20), 2), dropped);
    EXPECT_EQ(excutor::instance()->command.index, -1);
    EXPECT_EQ(excutor::instance()->command.content, "");
}

// The parsed texts are the device's bytes before any check: a zero byte must not cut their log
// line short, nor a line end in them write a line of its own.
TEST_F(Excutor, ParsedTextsAreLoggedEscaped) {
    using namespace std::string_literals;
    const std::string value = "/a\0b\n[2026-01-01 00:00:00] NOTICE [1] forged"s;
    take_log();
    run(frame(3, 5, "id\nwith-newline!", value, now));
    const std::string log = take_log();
    EXPECT_NE(log.find("flag=id\\x0awith-newline!\tset_content=/a\\x00b\\x0a[2026-01-01 "
                       "00:00:00] NOTICE [1] forged\tset_len="),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\n[2026-01-01 00:00:00] NOTICE [1] forged"), std::string::npos) << log;
    EXPECT_EQ(log.find('\0'), std::string::npos) << log;
}

// A set configuration signs its value: bytes 1 .. 29 + S.
TEST_F(Excutor, SignedRangeOfASetConfiguration) {
    command c;
    c.type = 3;
    c.para = 6;
    c.value = "0123456789";
    c.time = static_cast<uint32_t>(now);
    std::string f = command_signer::unsigned_frame(c);
    ASSERT_EQ(device_frame::read_u32(f, device_frame::length_at), 96u);
    command_signer::put_signature(f, command_signer::sign_raw(key_.get(), f.substr(1, 39)));
    EXPECT_EQ(run(f), 0);
    command_signer::put_signature(f, command_signer::sign_raw(key_.get(), f.substr(1, 38)));
    EXPECT_EQ(run(f), 8);
    command_signer::put_signature(f, command_signer::sign_raw(key_.get(), f.substr(1, 40)));
    EXPECT_EQ(run(f), 8);
}

// The arrival time, not the time of the check, is what the stamp is measured against.
TEST_F(Excutor, WindowAroundArrival) {
    const std::string f = frame(4, 0, "0123456789abcdef", "", now);
    EXPECT_EQ(excutor::instance()->analysis(f, 0, now + 29), true);
    EXPECT_EQ(excutor::instance()->command.ret, 0);
    EXPECT_EQ(excutor::instance()->analysis(f, 0, now + 30), true);
    EXPECT_EQ(excutor::instance()->command.ret, 7);
    EXPECT_TRUE(excutor::instance()->analysis(f, 0)); // now: years later
    EXPECT_EQ(excutor::instance()->command.ret, 7);
}

TEST_F(Excutor, ReplaceCertificateBetweenCommands) {
    const std::string f = frame(4, 0);
    EXPECT_EQ(run(f), 0);
    install_cert(sm2_material::get().other.cert);
    EXPECT_EQ(run(f), 8);
    ::unlink(vesk_paths::device_certificate);
    start_log_afresh();
    take_log();
    EXPECT_EQ(run(f), 8);
    const std::string log = take_log();
    EXPECT_NE(log.find("] fopen error(No such file or directory)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] read file error\n"), std::string::npos);
    EXPECT_NE(log.find("] check_sign error\n"), std::string::npos);
}

// ---- the replay check ----

struct replay_case {
    switches sw;
    uint8_t type;
    bool checked; // a repeat is refused
};

TEST_F(Excutor, ReplaySwitchMatrix) {
    const std::string by = "yes";
    const replay_case cases[] = {
        {{}, 4, false},
        {{{KEY_BASELINE_ONLY_FLAG, by}}, 4, true},
        {{{KEY_BASELINE_ONLY_FLAG, "Yes"}}, 4, false},
        {{{KEY_BASELINE_ONLY_FLAG, by}, {KEY_ONLY_FLAG_REPEAT, "no"}}, 4, false},
        {{{KEY_BASELINE_ONLY_FLAG, by}, {KEY_ONLY_FLAG_REPEAT, "yes"}}, 4, true},
        {{{KEY_BASELINE_ONLY_FLAG, by}, {KEY_ONLY_FLAG_REPEAT, "NO"}}, 4, true},
        {{{KEY_OTHER_ONLY_FLAG, by}}, 4, false},
        {{{KEY_BASELINE_ONLY_FLAG, by}}, 5, false},
        {{{KEY_OTHER_ONLY_FLAG, by}}, 5, true},
        {{{KEY_OTHER_ONLY_FLAG, by}}, 6, true},
        {{{KEY_OTHER_ONLY_FLAG, by}}, 7, true},
        {{{KEY_OTHER_ONLY_FLAG, by}, {KEY_ONLY_FLAG_REPEAT, "no"}}, 7, false},
        {{{KEY_OTHER_ONLY_FLAG, by}, {KEY_BASELINE_ONLY_FLAG, by}}, 3, false},
        {{{KEY_OTHER_ONLY_FLAG, by}, {KEY_BASELINE_ONLY_FLAG, by}}, 8, false},
        {{{KEY_OTHER_ONLY_FLAG, by}, {KEY_BASELINE_ONLY_FLAG, by}}, 2, false},
    };
    for (const auto& c : cases) {
        ::unlink(flag0.c_str());
        set(c.sw);
        const uint16_t para = c.type == 2 || c.type == 3 ? 6 : 1;
        const std::string f =
            c.type == 2 ? id_only(2, para) : frame(c.type, para, "ID-of-16-bytes!!");
        const std::string what =
            "type " + std::to_string(c.type) + " case " + std::to_string(&c - cases);
        EXPECT_EQ(run(f), 0) << what;
        start_log_afresh();
        take_log();
        EXPECT_EQ(run(f), c.checked ? 129 : 0) << what;
        if (c.checked) {
            const std::string line =
                c.type == 4 ? "baseline only_flag repeat!!!\n" : "other only_flag repeat!!!\n";
            EXPECT_NE(take_log().find("] " + line), std::string::npos) << what;
            EXPECT_EQ(config_sandbox::read_file(flag0), "ID-of-16-bytes!!\n") << what;
        } else {
            EXPECT_FALSE(config_sandbox::exists(flag0)) << what;
        }
    }
}

TEST_F(Excutor, RepeatsPerDeviceAndOnlyOncePassed) {
    set({{KEY_BASELINE_ONLY_FLAG, "yes"}, {KEY_OTHER_ONLY_FLAG, "yes"}});
    const std::string id = "request-00000001";
    const std::string bad = altered(frame(4, 0, id), 29);

    // Failed checks record nothing: the corrected command may reuse its id.
    EXPECT_EQ(run(bad), 8);
    EXPECT_EQ(run(frame(4, 0, id, "", now - 60)), 7);
    std::string wrong_sum = frame(4, 0, id);
    flip(wrong_sum, wrong_sum.size() - 2);
    EXPECT_EQ(run(wrong_sum), 10);
    EXPECT_FALSE(config_sandbox::exists(flag0));

    EXPECT_EQ(run(frame(4, 0, id)), 0);
    EXPECT_EQ(config_sandbox::read_file(flag0), id + "\n");
    EXPECT_EQ(run(frame(4, 0, id)), 129);
    EXPECT_EQ(run(bad), 129);             // the look-up keeps its precedence over every other check
    EXPECT_EQ(run(frame(5, 0, id)), 129); // one file per device, shared by the types
    EXPECT_EQ(run(frame(4, 0, id), 1), 0); // another device: not a repeat
    EXPECT_EQ(config_sandbox::read_file(flag1), id + "\n");
    EXPECT_EQ(run(frame(4, 0, "request-00000002")), 0);
    EXPECT_EQ(config_sandbox::read_file(flag0), id + "\nrequest-00000002\n");
}

TEST_F(Excutor, FlagFileLines) {
    set({{KEY_OTHER_ONLY_FLAG, "yes"}});
    // Ids written by earlier versions stay valid; a line must equal the id, not just begin with
    // it.
    config_sandbox::write_file(flag0, "old-id-000000001\nold-id-000000002xyz\n");
    EXPECT_EQ(run(frame(6, 0, "old-id-000000001")), 129);
    EXPECT_EQ(run(frame(6, 0, "old-id-000000002")), 0);

    // An id with a newline byte is recorded in a form that is found again.
    const std::string nl_id = std::string("line\none-0000000", 16);
    EXPECT_EQ(run(frame(6, 0, nl_id)), 0);
    EXPECT_EQ(run(frame(6, 0, nl_id)), 129);
    const auto lines = vesk_testing::lines_of(config_sandbox::read_file(flag0));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "old-id-000000002");
    EXPECT_EQ(lines[3], flag_line(nl_id));
    EXPECT_NE(lines[3].size(), 16u);
    EXPECT_EQ(lines[3].find('\n'), std::string::npos);
    // Its recorded form, sent as a raw id, is no repeat of it.
    EXPECT_EQ(find_string(flag0, "line"), -1);
}

TEST(FindString, UnreadableFileHoldsNoIds) {
    EXPECT_EQ(find_string("/nonexistent/flag_0.txt", "0123456789abcdef"), -1);
    store_string("/nonexistent/flag_0.txt", "0123456789abcdef"); // silently not written
}

TEST(TimeCheck, Window) {
    const struct {
        long stamp, now;
        int want;
    } cases[] = {{100, 129, 0},  {100, 130, -1},      {129, 100, 0},
                 {130, 100, -1}, {0, 1700000000, -1}, {4294967295L, 1700000000, -1},
                 {5, 5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(time_check(c.stamp, c.now), c.want) << c.stamp << " at " << c.now;
    }
}

} // namespace
