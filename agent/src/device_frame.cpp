#include "device_frame.h"

namespace device_frame {

uint8_t sum(std::string_view payload) {
    uint8_t s = 0;
    for (char c : payload) {
        s = static_cast<uint8_t>(s + static_cast<uint8_t>(c));
    }
    return s;
}

uint16_t read_u16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 1]));
}

uint32_t read_u32(std::string_view bytes, size_t at) {
    return static_cast<uint32_t>(read_u16(bytes, at)) << 16 | read_u16(bytes, at + 2);
}

void put_u16(std::string& bytes, uint16_t value) {
    bytes += static_cast<char>(value >> 8);
    bytes += static_cast<char>(value & 0xff);
}

void put_u32(std::string& bytes, uint32_t value) {
    put_u16(bytes, static_cast<uint16_t>(value >> 16));
    put_u16(bytes, static_cast<uint16_t>(value & 0xffff));
}

std::string encode(uint8_t type, uint16_t code, std::string_view payload) {
    if (payload.size() > max_payload) {
        payload = payload.substr(0, max_payload);
    }
    std::string out;
    out.reserve(payload.size() + overhead);
    out += static_cast<char>(head);
    out += static_cast<char>(type);
    put_u16(out, code);
    put_u32(out, static_cast<uint32_t>(payload.size()));
    out.append(payload);
    out += static_cast<char>(sum(payload));
    out += static_cast<char>(tail);
    return out;
}

size_t encode_into(char* out, size_t capacity, uint8_t type, uint16_t code,
                   std::string_view payload) {
    const size_t total = payload.size() + overhead;
    if (payload.size() > max_payload || total > capacity) {
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(payload.size());
    out[0] = static_cast<char>(head);
    out[type_at] = static_cast<char>(type);
    out[code_at] = static_cast<char>(code >> 8);
    out[code_at + 1] = static_cast<char>(code & 0xff);
    for (int i = 0; i < 4; ++i) {
        out[length_at + i] = static_cast<char>(length >> (24 - 8 * i));
    }
    payload.copy(out + payload_at, payload.size());
    out[total - 2] = static_cast<char>(sum(payload));
    out[total - 1] = static_cast<char>(tail);
    return total;
}

decode_status decode(std::string_view bytes, frame& out, size_t& used) {
    if (bytes.empty()) {
        return decode_status::incomplete;
    }
    if (static_cast<uint8_t>(bytes[0]) != head) {
        return decode_status::malformed;
    }
    if (bytes.size() < payload_at) {
        return decode_status::incomplete;
    }
    uint32_t length = read_u32(bytes, length_at);
    if (length > max_payload) {
        return decode_status::malformed;
    }
    size_t total = length + overhead;
    if (bytes.size() < total) {
        return decode_status::incomplete;
    }
    std::string_view payload = bytes.substr(payload_at, length);
    if (static_cast<uint8_t>(bytes[total - 1]) != tail ||
        static_cast<uint8_t>(bytes[total - 2]) != sum(payload)) {
        return decode_status::malformed;
    }
    out.type = static_cast<uint8_t>(bytes[type_at]);
    out.code = read_u16(bytes, code_at);
    out.payload.assign(payload);
    used = total;
    return decode_status::complete;
}

} // namespace device_frame
