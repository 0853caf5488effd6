#include "device_frame.h"

#include <gtest/gtest.h>

namespace {

using device_frame::decode_status;

TEST(DeviceFrame, EncodesTheFieldsBigEndianWithSumAndTail) {
    std::string f = device_frame::encode(1, 0x0102, "ab");
    EXPECT_EQ(f, std::string("\x55\x01\x01\x02\x00\x00\x00\x02"
                             "ab\xc3\xaa",
                             12));
    std::string empty = device_frame::encode(0x12, 129, "");
    EXPECT_EQ(empty, std::string("\x55\x12\x00\x81\x00\x00\x00\x00\x00\xaa", 10));
}

TEST(DeviceFrame, SumWrapsAtEightBits) {
    EXPECT_EQ(device_frame::sum(std::string(3, '\xff')), 0xfd);
}

TEST(DeviceFrame, PayloadIsCutToWhatTheSendBufferHolds) {
    std::string f = device_frame::encode(1, 0, std::string(40000, 'x'));
    EXPECT_EQ(f.size(), device_frame::send_buffer);
    EXPECT_EQ(device_frame::read_u32(f, device_frame::length_at), device_frame::max_payload);
}

TEST(DeviceFrame, DecodeRoundTripsBackToBackFramesWithNulBytes) {
    std::string payload("id\0\0text", 8);
    std::string stream = device_frame::encode(0x21, 7, payload) + device_frame::encode(1, 0, "x");
    device_frame::frame f;
    size_t used = 0;
    ASSERT_EQ(device_frame::decode(stream, f, used), decode_status::complete);
    EXPECT_EQ(f.type, 0x21);
    EXPECT_EQ(f.code, 7);
    EXPECT_EQ(f.payload, payload);
    ASSERT_EQ(device_frame::decode(std::string_view(stream).substr(used), f, used),
              decode_status::complete);
    EXPECT_EQ(f.payload, "x");
}

TEST(DeviceFrame, DecodeTellsIncompleteFromMalformed) {
    std::string good = device_frame::encode(1, 0, "hello");
    struct {
        std::string bytes;
        decode_status expected;
    } cases[] = {
        {"", decode_status::incomplete},
        {good.substr(0, 5), decode_status::incomplete},
        {good.substr(0, good.size() - 1), decode_status::incomplete},
        {"\x54" + good.substr(1), decode_status::malformed},
        {good.substr(0, good.size() - 1) + "\xab", decode_status::malformed},
        {good.substr(0, 8) + "jello" + good.substr(13), decode_status::malformed},
        {std::string("\x55\x01\x00\x00\xff\xff\xff\xff", 8), decode_status::malformed},
    };
    for (const auto& c : cases) {
        device_frame::frame f;
        size_t used = 0;
        EXPECT_EQ(device_frame::decode(c.bytes, f, used), c.expected) << c.bytes.size();
    }
}

} // namespace
