// The sender: the frame of a record, the filing rules of the backlogs, and delivery to the real
// device simulator on 127.0.0.x in a private network namespace (order, devices that go down and
// come back, the backlog cap, replies, partial writes).
#include "device_frame.h"
#include "device_link_fixture.h"
#include "log_capture.h"
#include "msg_queue.h"
#include "tcp_sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace {

using namespace device_link;

dst_msg record(const std::string& payload, int index = -1, uint8_t type = 1, uint16_t ret = 0) {
    dst_msg m;
    m.type = type;
    m.ret = ret;
    m.len = static_cast<uint32_t>(payload.size());
    m.sock_index = index;
    m.buf = payload;
    return m;
}

std::string laid_out(const dst_msg& m) {
    const send_info f = fill_send_info_st(m);
    std::string buf(30720, '\0');
    buf.resize(device_frame::encode_into(buf.data(), buf.size(), f.type, ntohs(f.ret), f.msg_buf));
    return buf;
}

std::string hex(const std::string& bytes) {
    std::string h;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        h += b;
    }
    return h;
}

TEST(DeviceFrameOut, LayoutOfRecords) {
    const std::string big(30710, 'x');
    const struct {
        dst_msg msg;
        std::string expected_hex; // whole frame, or its first bytes then "..." and its last byte
    } cases[] = {
        {record("abc"), "550100000000000361626326AA"},
        {record(""), "550100000000000000AA"},
        {record("\xff\xff\xff"), "5501000000000003FFFFFFFDAA"}, // the sum wraps
        {record("ok", 2, 3, 6), "55030006000000026F6BDAAA"},    // a reply: type and result code
        {record(std::string("a\0b", 3)), "5501000000000003610062C3AA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(laid_out(c.msg)), c.expected_hex) << c.msg.buf;
    }

    const std::string frame = laid_out(record(big));
    ASSERT_EQ(frame.size(), 30720u);
    EXPECT_EQ(hex(frame.substr(0, 8)), "55010000000077F6");
    EXPECT_EQ(static_cast<uint8_t>(frame.back()), 0xAA);
    EXPECT_EQ(laid_out(record(big + "x")), ""); // does not fit the send buffer

    dst_msg shorter = record("abcdef");
    shorter.len = 3; // only the first len bytes are the payload
    EXPECT_EQ(hex(laid_out(shorter)), "550100000000000361626326AA");
}

// Runs passes of the sender until `done` holds (a short pause between passes), reading what the
// simulator prints meanwhile.
bool pump(tcp_sender& sender, device_sim& sim, const std::function<bool()>& done, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        sim.take_output();
        if (done()) {
            return true;
        }
        sender.pass();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i < to; ++i) {
        v.push_back(prefix + std::to_string(i));
    }
    return v;
}

void push_events(const std::vector<std::string>& payloads) {
    for (const auto& p : payloads) {
        dst_msg m = record(p);
        msg_queue::instance()->dest_push(m);
    }
}

std::string payloads_of(const std::deque<send_info>& q) {
    std::string s;
    for (const auto& f : q) {
        s += f.msg_buf + " ";
    }
    return s;
}

class SenderFiling : public log_capture {};

TEST_F(SenderFiling, RepliesGoToTheHeadEventsToEveryTailOversizeIsRefused) {
    SKIP_UNLESS_ROOT();
    take_log();
    expect_checks_pass([](checks& check) {
        configure("127.0.0.2/127.0.0.3"); // nothing connected: everything stays filed
        Tcp_Info table;
        tcp_sender sender(table);
        auto file = [&](const dst_msg& m) {
            Send_Result res;
            res.buf = fill_send_info_st(m);
            res.index = m.sock_index;
            sender.save_send_info(res.buf, res);
        };
        for (const char* e : {"e1", "e2", "e3"}) {
            file(record(e));
        }
        file(record("r1", 1, 3));
        file(record("r2", 1, 3));
        file(record("lost", 2, 3));  // no such device
        file(record("lost", -3, 3)); // no such index
        file(record(std::string(30711, 'x')));
        check(payloads_of(sender.backlog(0)) == "e1 e2 e3 ",
              "device 0: " + payloads_of(sender.backlog(0)));
        check(payloads_of(sender.backlog(1)) == "r2 r1 e1 e2 e3 ",
              "device 1: " + payloads_of(sender.backlog(1)));
        for (int i = 0; i < 10240; ++i) {
            file(record("f" + std::to_string(i)));
        }
        check(sender.backlog(0).size() == 10240 && sender.backlog(0).front().msg_buf == "f0" &&
                  sender.backlog(0).back().msg_buf == "f10239",
              "cap: the oldest went first");
        check(sender.backlog(1).size() == 10240 && sender.backlog(1).front().msg_buf == "f0",
              "device 1 dropped its replies and e1..e3 first");
        sender.pass(); // nothing is usable: nothing leaves
        check(sender.backlog(0).size() == 10240, "no connection: the backlog stays");
        check(sender.backlog_dropped() == 8, "3 + 5 dropped at the cap");
    });
    const std::string log = take_log();
    EXPECT_NE(log.find("send msg too long(30711 bytes, at most 30710), dropped\n"),
              std::string::npos);
    // One summary for the whole burst of drops, not a line per record.
    EXPECT_NE(log.find(" destination list full, 8 device backlog full\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("records dropped since the last report"),
              log.rfind("records dropped since the last report"));
}

TEST(SenderDelivery, EventsReachEveryDeviceInOrderAndADownDeviceKeepsItsBacklog) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        // Device 1's first address never answers: its second one serves it.
        connected_link link({"127.0.0.2", "127.0.0.4", "127.0.0.6"},
                            "127.0.0.2/127.0.0.3;127.0.0.4/127.0.0.6");
        auto& [sim, table] = link;
        tcp_sender sender(table);
        const auto first = numbered("first event ", 0, 50);
        push_events(first);
        auto received = [&](const char* a, size_t n) {
            return [&sim, a, n] { return sim.events(a).size() >= n; };
        };
        check(pump(sender, sim, received("127.0.0.2", 50)) &&
                  pump(sender, sim, received("127.0.0.4", 50)) &&
                  pump(sender, sim, received("127.0.0.6", 50)),
              "50 events on every device");
        std::string other;
        for (const char* a : {"127.0.0.2", "127.0.0.4", "127.0.0.6"}) {
            check(sim.events(a, &other) == first, std::string("in order on ") + a);
        }
        check(other.empty(), "nothing torn: " + other);

        // Device 2 goes down; the others keep receiving, its frames wait.
        sim.command("down 127.0.0.6", "127.0.0.6 down");
        const auto second = numbered("second event ", 0, 30);
        push_events(second);
        check(pump(sender, sim, [&] { return sim.events("127.0.0.2").size() == 80; }),
              "device 0 served while device 2 is down");
        check(pump(sender, sim, [&] { return sim.events("127.0.0.4").size() == 80; }),
              "device 1 too");
        check(pump(sender, sim, [&] { return sender.backlog(2).size() >= 29; }),
              "device 2 keeps its backlog: " + std::to_string(sender.backlog(2).size()));
        // It comes back; the test plays the reconnector.
        sim.command("up 127.0.0.6", "127.0.0.6 up");
        table.rebuild_sd(2, SLOT_A);
        check(
            pump(sender, sim,
                 [&] { return sender.backlog(2).empty() && sim.events("127.0.0.6").size() >= 80; }),
            "backlog delivered");
        auto all = first;
        all.insert(all.end(), second.begin(), second.end());
        // It went down while idle: nothing was in flight, nothing is lost.
        check(sim.events("127.0.0.6", &other) == all, "device 2 got the rest, in order");
        check(other.empty(), "nothing torn: " + other);
    });
}

TEST(SenderDelivery, AResetDeviceIsCutAndServedAgainAfterTheRebuild) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2", "127.0.0.4"}, "127.0.0.2/127.0.0.4");
        auto& [sim, table] = link;
        tcp_sender sender(table);
        push_events({"before"});
        check(pump(sender, sim, [&] { return sim.events("127.0.0.4").size() == 1; }), "delivered");
        sim.command("reset 127.0.0.4", "127.0.0.4 reset-all 1");
        push_events(numbered("after ", 0, 20));
        check(pump(sender, sim, [&] { return sim.events("127.0.0.2").size() == 21; }),
              "device 0 unaffected");
        check(sender.backlog(1).size() == 20,
              "device 1 kept all 20: " + std::to_string(sender.backlog(1).size()));
        const int sd = table.get_sd_byindex(1)[0];
        check(!table.checknet_send(sd), "the reset connection is not usable");
        table.rebuild_sd(1, SLOT_A);
        check(pump(sender, sim, [&] { return sim.events("127.0.0.4").size() == 21; }),
              "all 20 after the rebuild");
        auto expected = numbered("after ", 0, 20);
        expected.insert(expected.begin(), "before");
        check(sim.events("127.0.0.4") == expected, "in order");
    });
}

TEST(SenderDelivery, TheCapDropsTheOldestAndTheKeptFramesArriveWhole) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2"}, "127.0.0.2");
        auto& [sim, table] = link;
        tcp_sender sender(table);
        sim.command("stop 127.0.0.2", "127.0.0.2 stopped");
        // The device's window fills; then every further frame waits in the backlog.
        const std::string pad(200, '.');
        std::vector<std::string> sent;
        for (int i = 0; i < 12000; ++i) {
            sent.push_back("event " + std::to_string(i) + " " + pad);
        }
        size_t pushed = 0;
        while (pushed < sent.size()) {
            const size_t batch = std::min<size_t>(5000, sent.size() - pushed);
            push_events({sent.begin() + static_cast<long>(pushed),
                         sent.begin() + static_cast<long>(pushed + batch)});
            pushed += batch;
            pump(
                sender, sim, [] { return msg_queue::instance()->dest_size() == 0; }, 60000);
        }
        // Now and then the device's kernel takes one more frame (the slower the pumping, as
        // under a sanitizer, the more of them); the rest waits at the cap.
        const size_t kept = sender.backlog(0).size();
        check(kept <= 10240 && kept >= 10240 - 512, "backlog at the cap: " + std::to_string(kept));
        sim.command("resume 127.0.0.2", "127.0.0.2 resumed");
        check(pump(
                  sender, sim, [&] { return sender.backlog(0).empty(); }, 120000),
              "drained");
        sim.wait_for([&](const std::string& l) { return l == "127.0.0.2 event " + sent.back(); });
        std::string other;
        const auto got = sim.events("127.0.0.2", &other);
        check(other.empty(), "no torn frame: " + other.substr(0, 300));
        // Each frame at most once and in order: the numbers only rise.
        std::vector<int> numbers;
        for (const auto& g : got) {
            numbers.push_back(std::stoi(g.substr(6)));
        }
        check(std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<int>()) ==
                  numbers.end(),
              "in order, none twice");
        // What waited at the cap arrived whole; only the oldest waiting ones were dropped.
        check(got.size() >= kept && std::equal(got.end() - static_cast<long>(kept), got.end(),
                                               sent.end() - static_cast<long>(kept)),
              "the kept frames, each once, in order");
        check(got.size() < sent.size() - 1000,
              "the oldest were dropped: " + std::to_string(got.size()));
    });
}

// The worker's pacing: a pass, then the pause it takes while frames wait for a device.
bool pump_paced(tcp_sender& sender, device_sim& sim, const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline && !done()) {
        sender.pass();
        sim.take_output();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Each pass drains: a burst far above one frame per pass reaches a fast device within a few
// passes while the other, slow one takes it at its own pace; both get it whole and in order.
TEST(SenderDelivery, ABurstReachesTwoDevicesWholeAndInOrderWhileOneReadsSlowly) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2", "127.0.0.4"}, "127.0.0.2/127.0.0.4",
                            {"--rcvbuf", "4096"});
        auto& [sim, table] = link;
        tcp_sender sender(table);
        const auto burst = numbered("burst event " + std::string(80, '.') + " ", 0, 10000);
        sim.command("stop 127.0.0.4", "127.0.0.4 stopped");
        push_events(burst);
        // At one frame per 5 ms pass this would take 50 s.
        check(
            pump_paced(
                sender, sim, [&] { return sim.events("127.0.0.2").size() >= burst.size(); }, 10000),
            "the fast device has the burst: " + std::to_string(sim.events("127.0.0.2").size()));
        check(sim.events("127.0.0.4").size() < burst.size() / 2,
              "the slow device is still far behind: " +
                  std::to_string(sim.events("127.0.0.4").size()));
        // It reads a little now and then.
        bool reading = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline &&
               sim.events("127.0.0.4").size() < burst.size()) {
            reading = !reading;
            sim.command(reading ? "resume 127.0.0.4" : "stop 127.0.0.4",
                        reading ? "127.0.0.4 resumed" : "127.0.0.4 stopped");
            pump_paced(
                sender, sim, [] { return false; }, 20);
        }
        std::string other;
        check(sim.events("127.0.0.2", &other) == burst, "fast device: whole and in order");
        check(sim.events("127.0.0.4", &other) == burst,
              "slow device: whole and in order, " + std::to_string(sim.events("127.0.0.4").size()));
        check(other.empty(), "nothing torn: " + other.substr(0, 200));
        check(sender.backlog_dropped() == 0, "nothing dropped");
    });
}

// A reply goes ahead of every event still waiting in the backlog; only what the connection had
// already taken is ahead of it on the wire.
TEST(SenderDelivery, AReplyOvertakesTheEventsWaitingForItsDevice) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2"}, "127.0.0.2", {"--rcvbuf", "4096"});
        auto& [sim, table] = link;
        tcp_sender sender(table);
        sim.command("stop *", "127.0.0.2 stopped");
        const auto events = numbered("waiting event " + std::string(200, '.') + " ", 0, 2000);
        push_events(events);
        size_t kept = 0;
        check(pump(sender, sim,
                   [&] {
                       const size_t now = sender.backlog(0).size();
                       const bool stuck = now > 0 && now == kept;
                       kept = now;
                       return stuck && now < events.size();
                   }),
              "the window is full, the rest waits");
        for (int i = 0; i < 20; ++i) {
            sender.pass();
        }
        kept = sender.backlog(0).size();
        const bool partial = sender.head_written(0) > 0;
        Send_Result reply;
        reply.buf = fill_send_info_st(record("reply", 0, 3, 0));
        reply.index = 0;
        sender.save_send_info(reply.buf, reply);
        sim.command("resume *", "127.0.0.2 resumed");
        check(pump(sender, sim,
                   [&] {
                       return sender.backlog(0).empty() &&
                              sim.events("127.0.0.2").size() >= events.size();
                   }),
              "all sent");
        std::string other;
        check(sim.events("127.0.0.2", &other) == events, "every event once, in order");
        const auto& lines = sim.lines();
        size_t before = 0;
        for (const auto& l : lines) {
            if (l.rfind("127.0.0.2 frame type=3", 0) == 0) {
                break;
            }
            before += l.rfind("127.0.0.2 event ", 0) == 0;
        }
        const size_t expected = events.size() - kept + (partial ? 1 : 0);
        check(before == expected, "events ahead of the reply: " + std::to_string(before) +
                                      ", expected " + std::to_string(expected));
    });
}

// A small send buffer makes a whole frame more than one send can take.
void shrink_send_buffers(Tcp_Info& table, int index) {
    const int small = 4096;
    for (int sd : table.get_sd_byindex(index)) {
        if (sd > 0) {
            ::setsockopt(sd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        }
    }
}

std::string big(char c) {
    return std::string(30000, c);
}

TEST(SenderDelivery, APartlyWrittenFrameContinuesOnItsConnectionAndAReplyWaitsBehindIt) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2"}, "127.0.0.2", {"--rcvbuf", "4096"});
        auto& [sim, table] = link;
        tcp_sender sender(table);
        shrink_send_buffers(table, 0);
        sim.command("stop *", "127.0.0.2 stopped");
        push_events({big('A'), big('B')});
        check(pump(sender, sim, [&] { return sender.head_written(0) > 0; }), "A written in part");
        const size_t part = sender.head_written(0);
        // A reply arrives meanwhile: it goes behind the partly written frame.
        Send_Result reply;
        reply.buf = fill_send_info_st(record("reply", 0, 3, 0));
        reply.index = 0;
        sender.save_send_info(reply.buf, reply);
        for (int i = 0; i < 50; ++i) {
            sender.pass();
        }
        check(sender.head_written(0) >= part && sender.backlog(0).size() == 3,
              "stuck behind a full window, nothing else sent");
        sim.command("resume *", "127.0.0.2 resumed");
        check(
            pump(sender, sim,
                 [&] { return sender.backlog(0).empty() && sim.events("127.0.0.2").size() >= 2; }),
            "all sent");
        std::string other;
        const auto got = sim.events("127.0.0.2", &other);
        check(got == std::vector<std::string>({big('A'), big('B')}), "A then B, whole, once");
        check(other == "127.0.0.2 frame type=3 code=0 len=5 payload=7265706c79\n",
              "the reply, nothing torn: " + other.substr(0, 200));
        const auto& lines = sim.lines();
        const auto pos = [&](const std::string& prefix) {
            return std::find_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        };
        check(pos("127.0.0.2 event A") < pos("127.0.0.2 frame type=3") &&
                  pos("127.0.0.2 frame type=3") < pos("127.0.0.2 event B"),
              "order: A, reply, B");
    });
}

TEST(SenderDelivery, AFrameCutOffMidwayIsSentAgainWholeOnANewConnection) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2", "127.0.0.3"}, "127.0.0.2;127.0.0.3",
                            {"--rcvbuf", "4096"});
        auto& [sim, table] = link;
        tcp_sender sender(table);
        shrink_send_buffers(table, 0);
        sim.command("stop *", "127.0.0.3 stopped");
        push_events({big('C')});
        check(pump(sender, sim, [&] { return sender.head_written(0) > 0; }), "C written in part");
        // The device drops both connections in the middle of the frame; the reconnector rebuilds.
        sim.command("reset *", "127.0.0.3 reset-all 1");
        sim.command("resume *", "127.0.0.3 resumed");
        for (int i = 0; i < 20; ++i) {
            sender.pass();
        }
        check(sender.backlog(0).size() == 1, "kept while no connection is usable");
        table.rebuild_sd(0, SLOT_A);
        table.rebuild_sd(0, SLOT_B);
        check(pump(sender, sim,
                   [&] {
                       return sender.backlog(0).empty() &&
                              sim.events("127.0.0.2").size() + sim.events("127.0.0.3").size() >= 1;
                   }),
              "C sent again");
        std::string other;
        auto got = sim.events("127.0.0.2", &other);
        const auto on_b = sim.events("127.0.0.3", &other);
        got.insert(got.end(), on_b.begin(), on_b.end());
        check(got == std::vector<std::string>({big('C')}), "C arrived once, whole");
        check(other.empty(), "nothing torn: " + other.substr(0, 200));
    });
}

} // namespace
