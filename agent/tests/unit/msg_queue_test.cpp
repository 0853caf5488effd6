#include "msg_queue.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

msg_st event(uint8_t type, uint32_t pid) {
    msg_st m;
    std::memset(&m, 0, sizeof m);
    m.type = type;
    m.pid = pid;
    return m;
}

bool all_zero_but_type(const msg_st& m) {
    msg_st expected = event(EV_QUEUE_EMPTY, 0);
    return std::memcmp(&m, &expected, sizeof m) == 0;
}

// The queue is a process-wide singleton; every test starts from two empty lists.
class MsgQueue : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
    static void drain() {
        while (q->org_pop().type != EV_QUEUE_EMPTY) {
        }
        while (q->dest_pop().type != EV_QUEUE_EMPTY) {
        }
    }
    static inline msg_queue* q = msg_queue::instance();
};

TEST_F(MsgQueue, EmptyListsYieldTheEmptyMarkers) {
    EXPECT_TRUE(all_zero_but_type(q->org_pop()));
    dst_msg d = q->dest_pop();
    EXPECT_EQ(d.type, EV_QUEUE_EMPTY);
    EXPECT_EQ(d.ret, 0);
    EXPECT_EQ(d.len, 0u);
    EXPECT_EQ(d.sock_index, -1);
    EXPECT_TRUE(d.buf.empty());
}

TEST_F(MsgQueue, EachListTakesExactlyTheCapAndCountsWhatItRefuses) {
    const uint64_t org_before = q->org_dropped(), dest_before = q->dest_dropped();
    for (uint32_t i = 0; i < msg_queue::max_quque - 1; ++i) {
        msg_st m = event('0', i);
        ASSERT_EQ(q->org_push(m), 0);
        dst_msg d;
        d.type = 1;
        ASSERT_EQ(q->dest_push(d), 0);
    }
    msg_st last = event('0', 10239);
    EXPECT_EQ(q->org_push(last), 0) << "10239 held: one more fits";
    msg_st lost = event('0', 99999);
    EXPECT_EQ(q->org_push(lost), -1) << "10240 held: full";
    EXPECT_EQ(lost.pid, 99999u) << "the caller's record is not changed";
    EXPECT_EQ(q->org_size(), msg_queue::max_quque);

    dst_msg d;
    EXPECT_EQ(q->dest_push(d), 0);
    EXPECT_EQ(q->dest_push(d), -1);
    EXPECT_EQ(q->dest_size(), msg_queue::max_quque);
    EXPECT_EQ(q->org_dropped() - org_before, 1u);
    EXPECT_EQ(q->dest_dropped() - dest_before, 1u);

    for (uint32_t i = 0; i < msg_queue::max_quque; ++i) {
        ASSERT_EQ(q->org_pop().pid, i);
    }
    EXPECT_EQ(q->org_pop().type, EV_QUEUE_EMPTY);
}

TEST_F(MsgQueue, RecordsKeepEveryByte) {
    msg_st m = event(EV_SSH_COMMAND, 7);
    std::memset(m.operation_result, 'x', sizeof m.operation_result - 1);
    m.usec = 0x0102030405060708ull;
    ASSERT_EQ(q->org_push(m), 0);
    msg_st out = q->org_pop();
    EXPECT_EQ(std::memcmp(&m, &out, sizeof m), 0);

    dst_msg reply;
    reply.type = 0x12;
    reply.ret = 129;
    reply.sock_index = 3;
    reply.buf = std::string("\0\x01id\0\0", 6) + "text";
    reply.len = static_cast<uint32_t>(reply.buf.size());
    ASSERT_EQ(q->dest_push(reply), 0);
    dst_msg got = q->dest_pop();
    EXPECT_EQ(got.buf, reply.buf);
    EXPECT_EQ(got.buf.size(), 10u);
    EXPECT_EQ(got.len, 10u);
    EXPECT_EQ(got.ret, 129);
    EXPECT_EQ(got.sock_index, 3);
}

// The workers wait for a record instead of polling: a push ends the wait at once, an empty list
// holds it for the whole limit, and taking the destination list leaves it empty in order.
TEST_F(MsgQueue, AWaitEndsWithAPushOrAtItsLimit) {
    using namespace std::chrono;
    auto t0 = steady_clock::now();
    EXPECT_FALSE(q->org_wait(milliseconds(50)));
    EXPECT_FALSE(q->dest_wait(milliseconds(50)));
    EXPECT_GE(steady_clock::now() - t0, milliseconds(100));

    for (int list = 0; list < 2; ++list) {
        std::thread producer([list] {
            std::this_thread::sleep_for(milliseconds(50));
            msg_st m = event('0', 1);
            dst_msg d;
            d.type = 1;
            list == 0 ? q->org_push(m) : q->dest_push(d);
        });
        t0 = steady_clock::now();
        EXPECT_TRUE(list == 0 ? q->org_wait(seconds(10)) : q->dest_wait(seconds(10)));
        EXPECT_LT(steady_clock::now() - t0, seconds(5)) << "list " << list;
        producer.join();
    }
    EXPECT_TRUE(q->org_wait(seconds(10))) << "a waiting record ends the wait at once";
    EXPECT_EQ(q->org_pop().pid, 1u);

    for (const char* text : {"b", "c"}) {
        dst_msg d;
        d.type = 1;
        d.buf = text;
        q->dest_push(d);
    }
    const auto all = q->dest_take_all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].buf + all[2].buf, "bc");
    EXPECT_EQ(q->dest_pop().type, EV_QUEUE_EMPTY);
}

// Many producers, one consumer: nothing lost or doubled, each producer's order kept.
TEST_F(MsgQueue, ManyProducersKeepTotalsAndPerProducerOrder) {
    const uint32_t producers = 8, each = 1000; // 8000 < cap: no push may fail
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < producers; ++p) {
        threads.emplace_back([p] {
            for (uint32_t i = 0; i < each; ++i) {
                msg_st m = event('0', i);
                m.srcport = static_cast<uint16_t>(p);
                ASSERT_EQ(q->org_push(m), 0);
            }
        });
    }
    std::vector<uint32_t> next(producers, 0);
    uint32_t taken = 0;
    while (taken < producers * each) {
        msg_st m = q->org_pop();
        if (m.type == EV_QUEUE_EMPTY) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_LT(m.srcport, producers);
        ASSERT_EQ(m.pid, next[m.srcport]++) << "producer " << m.srcport;
        ++taken;
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(q->org_pop().type, EV_QUEUE_EMPTY);
    for (uint32_t p = 0; p < producers; ++p) {
        EXPECT_EQ(next[p], each);
    }
}

} // namespace
