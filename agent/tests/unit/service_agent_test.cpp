// The intake side of the command worker: frames taken out of a connection's byte stream, the
// received-command list with its per-device bound and its turns, and the change records of the
// watch.
#include "device_frame.h"
#include "log_capture.h"
#include "repeat_limiter.h"
#include "repeated_lines.h"
#include "service_agent.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// A command frame with a 16-byte content, as a device sends a view command.
std::string view_frame(char id) {
    return device_frame::encode(2, 1, std::string(16, id));
}

struct feed_case {
    const char* what;
    strings chunks;   // received one after the other, 100 ms apart
    strings expected; // the frames taken, in order
};

TEST(CommandReassembler, TakesFrameAfterFrameAcrossReceives) {
    const std::string a = view_frame('a'), b = view_frame('b');
    const std::string huge = std::string("\x55\x02\x00\x01\x00\x00\x80\x00", 8); // 32 KiB
    const feed_case cases[] = {
        {"one frame", {a}, {a}},
        {"two in one receive", {a + b}, {a, b}},
        {"split in two", {a.substr(0, 7), a.substr(7)}, {a}},
        {"split in three, then another",
         {a.substr(0, 3), a.substr(3, 10), a.substr(13) + b},
         {a, b}},
        {"noise before", {"\x01\x02garbage" + a}, {a}},
        {"length beyond a command frame", {huge + b}, {b}},
        {"a bad tail is still a frame (the checks answer it)",
         {a.substr(0, a.size() - 1) + std::string(1, '\0') + b},
         {a.substr(0, a.size() - 1) + std::string(1, '\0'), b}},
    };
    for (const auto& c : cases) {
        command_reassembler r;
        strings got;
        int64_t now = 0;
        for (const auto& chunk : c.chunks) {
            for (auto& f : r.feed(chunk, now)) {
                got.push_back(f);
            }
            now += 100;
        }
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(r.pending(), 0u) << c.what;
    }
}

TEST(CommandReassembler, GivesUpAPartialFrameAfterTwoSecondsAndFindsTheNextHead) {
    const std::string a = view_frame('a');
    command_reassembler r;
    // a frame start that never completes, then a whole frame behind it in the same stream
    EXPECT_TRUE(r.feed(a.substr(0, 12), 0).empty());
    EXPECT_TRUE(r.expire(1999).empty());
    EXPECT_EQ(r.pending(), 12u);
    EXPECT_TRUE(r.expire(2000).empty());
    EXPECT_EQ(r.pending(), 0u);
    // a partial frame younger than two seconds is kept whole
    EXPECT_TRUE(r.feed(a.substr(0, 5), 3000).empty());
    EXPECT_TRUE(r.expire(4500).empty());
    EXPECT_EQ(r.feed(a.substr(5), 4600), strings{a});
    // a false head whose length runs on: given up, the frame behind it is found
    const std::string false_head = std::string("\x55\x02\x00\x01\x00\x00\x01\x00", 8);
    EXPECT_TRUE(r.feed(false_head + a, 10000).empty());
    EXPECT_EQ(r.expire(12000), strings{a});
}

using RecvResult = log_capture;

TEST_F(RecvResult, IsBoundedPerDevice) {
    recv_result list;
    for (size_t i = 0; i < recv_result::max_per_device + 3; ++i) {
        list.fill_list({"127.0.0.2", "frame" + std::to_string(i), 0, 100});
    }
    list.fill_list({"127.0.0.4", "other", 1, 101});
    EXPECT_EQ(list.size(), recv_result::max_per_device + 1);
    // A sender that keeps its device's list full gets its drops written once, then counted.
    vesk_log::flush_all_repeats();
    const std::string log = take_log();
    const std::string line = "] device(127.0.0.2) has 64 commands waiting, command dropped";
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
    EXPECT_EQ(vesk_testing::occurrences(log, line), 3u) << log;
    EXPECT_NE(log.find(line + " ... 2 more times\n"), std::string::npos) << log;
    const recv_content first = list.get_list();
    EXPECT_EQ(first.buf, "frame0");
    EXPECT_EQ(first.ip, "127.0.0.2");
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(first.arrived, 100);
    // room again for one of device 0, behind its others
    list.fill_list({"127.0.0.2", "late", 0, 102});
    std::string last;
    for (recv_content b = list.get_list(); !b.buf.empty(); b = list.get_list()) {
        last = b.buf;
    }
    EXPECT_EQ(last, "late");
    EXPECT_EQ(list.size(), 0u);
    const recv_content none = list.get_list();
    EXPECT_TRUE(none.buf.empty());
    EXPECT_TRUE(none.ip.empty());
    EXPECT_EQ(none.index, -1);
}

struct turn_case {
    const char* what;
    // Each step fills blocks ("0a": block a of device 0) or, as "-", takes one.
    std::vector<std::string> steps;
    std::string served; // the blocks taken, in order
};

// The devices take turns; each device's own blocks keep their order.
TEST(RecvResultTurns, DevicesAreServedRoundRobinEachInItsOwnOrder) {
    const turn_case cases[] = {
        {"one device: arrival order", {"0a", "0b", "0c", "-", "-", "-"}, "abc"},
        {"one block each: arrival order", {"2a", "0b", "1c", "-", "-", "-"}, "abc"},
        {"a flood does not hold up the others",
         {"0a", "0b", "0c", "0d", "1x", "2y", "-", "-", "-", "-", "-", "-"},
         "axybcd"},
        {"a device that comes later gets the next free turn",
         {"0a", "0b", "0c", "1x", "-", "-", "2y", "-", "-", "-"},
         "axbyc"},
        {"a device served dry and back again queues behind the others",
         {"0a", "1x", "1y", "-", "-", "0b", "-", "-", "-"},
         "axyb"},
    };
    for (const auto& c : cases) {
        recv_result list;
        std::string served;
        for (const auto& step : c.steps) {
            if (step == "-") {
                served += list.get_list().buf;
            } else {
                const int index = step[0] - '0';
                list.fill_list({"127.0.0." + std::to_string(index + 2), step.substr(1), index, 0});
            }
        }
        EXPECT_EQ(served, c.served) << c.what;
        EXPECT_EQ(list.size(), 0u) << c.what;
    }
}

// Receivers fill while the worker takes: nothing lost, each device's blocks in its own order.
TEST(RecvResultTurns, ReceiversFillingWhileTheWorkerTakesKeepEachDevicesOrder) {
    recv_result list;
    constexpr int devices = 3, per_device = 2000;
    std::vector<std::thread> receivers;
    for (int d = 0; d < devices; ++d) {
        receivers.emplace_back([&list, d] {
            for (int i = 0; i < per_device;) {
                if (list.size() < recv_result::max_per_device) {
                    list.fill_list({"127.0.0.2", std::to_string(i++), d, 0});
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<int> next(devices, 0);
    for (int taken = 0; taken < devices * per_device;) {
        const recv_content b = list.get_list();
        if (b.buf.empty()) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_EQ(b.buf, std::to_string(next[static_cast<size_t>(b.index)]++)) << b.index;
        ++taken;
    }
    for (auto& r : receivers) {
        r.join();
    }
    EXPECT_EQ(next, std::vector<int>(devices, per_device));
}

TEST(ChangeRecords, OnlyEntriesNotYetRecordedAreNew) {
    std::mutex lock;
    std::vector<int> record{5};
    EXPECT_EQ(check_list_change(record, {5, 7, 9}, lock), (std::vector<int>{7, 9}));
    EXPECT_EQ(record, (std::vector<int>{5, 7, 9}));
    EXPECT_TRUE(check_list_change(record, {9, 5}, lock).empty());
    EXPECT_FALSE(different_change({9}, record));
    EXPECT_TRUE(different_change({4}, record));
    EXPECT_TRUE(check_index(4, record));
    EXPECT_FALSE(check_index(7, record));
}

} // namespace
