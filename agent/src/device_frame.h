// The device frame, both directions: head 0x55, type, 16-bit big-endian result code (replies)
// or parameter (commands), 32-bit big-endian payload length, payload, 8-bit sum of the payload
// bytes, tail 0xAA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace device_frame {

inline constexpr uint8_t head = 0x55;
inline constexpr uint8_t tail = 0xAA;
inline constexpr size_t overhead = 10;       // head, type, 2 code, 4 length, sum, tail
inline constexpr size_t send_buffer = 30720; // the sender lays out each frame in this much
inline constexpr size_t max_payload = send_buffer - overhead;

// Offsets of the fixed fields.
inline constexpr size_t type_at = 1;
inline constexpr size_t code_at = 2;
inline constexpr size_t length_at = 4;
inline constexpr size_t payload_at = 8;

uint8_t sum(std::string_view payload);

// The whole frame; a payload longer than max_payload is cut to it.
std::string encode(uint8_t type, uint16_t code, std::string_view payload);

// The whole frame laid out in out[0..capacity) without allocating; its size, or 0 when it does
// not fit.
size_t encode_into(char* out, size_t capacity, uint8_t type, uint16_t code,
                   std::string_view payload);

struct frame {
    uint8_t type = 0;
    uint16_t code = 0;
    std::string payload;
};

enum class decode_status { complete, incomplete, malformed };

// Reads one frame from the front of `bytes`. On `complete`, `out` holds it and `used` its size.
// `incomplete` means more bytes are needed; `malformed` a wrong head, tail or sum.
decode_status decode(std::string_view bytes, frame& out, size_t& used);

// Big-endian fields, bounds checked by the caller.
uint16_t read_u16(std::string_view bytes, size_t at);
uint32_t read_u32(std::string_view bytes, size_t at);
void put_u16(std::string& bytes, uint16_t value);
void put_u32(std::string& bytes, uint32_t value);

} // namespace device_frame
