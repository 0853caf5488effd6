// Builds device command frames as a management device sends them, signed with SM2 through
// OpenSSL's signing side: SM3 digest, the default signer identity, r and s as 32 bytes each.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

namespace command_signer {

inline constexpr char default_id[] = "1234567812345678";

struct key_free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using key_ptr = std::unique_ptr<EVP_PKEY, key_free>;

// A PEM private key (as `openssl genpkey -algorithm SM2` writes it); null when unreadable.
key_ptr load_private_key(const std::string& path);

// r and s, 32 bytes each, of an SM2 signature over `data` with identity `id`; empty on failure.
std::string sign_raw(EVP_PKEY* key, const std::string& data, const std::string& id = default_id);

struct command {
    uint8_t type = 4;
    uint16_t para = 0;
    std::string request_id = std::string(16, 'A'); // 16 bytes as devices send it
    std::string value;                             // the set content (types 3, 7 and 8)
    uint32_t time = 0;                             // seconds since the epoch
    std::string extra = std::string(2, '\0');      // the 2 bytes after the time stamp
};

// True for the types that carry a time stamp and a signature (3..8).
bool is_signed(uint8_t type);

// The frame without its signature: for a signed type the content ends in 64 zero bytes where
// the signature goes. Other types carry the request id followed by the value.
std::string unsigned_frame(const command& cmd);

// Frame bytes 1 .. 29 + S: what the signature covers.
std::string signed_range(const std::string& frame, size_t set_len);

// A complete frame. Signed types are signed with `key` (which may then not be null); the sum
// byte covers the signature. Empty when signing failed.
std::string build_frame(const command& cmd, EVP_PKEY* key);

// Puts a 64-byte signature into a signed frame and fixes its sum.
void put_signature(std::string& frame, const std::string& signature);

} // namespace command_signer
