// SM2 verification of the devices' command signatures: SM3 digest, the public key of the device
// certificate (read again for every check, so a replaced certificate counts from the next
// command) and the default signer identity of GM/T 0009.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>

// The identity a device signs with when none was agreed.
inline constexpr char sm2_default_id[] = "1234567812345678";
inline constexpr size_t sm2_default_id_len = sizeof sm2_default_id - 1;

// A command carries r and s as two unsigned big-endian 32-byte integers.
inline constexpr size_t sm2_raw_signature_len = 64;
// The DER form is at most two 33-byte integers with their headers inside a sequence header.
inline constexpr size_t sm2_der_signature_max = 72;

struct evp_pkey_free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using evp_pkey_ptr = std::unique_ptr<EVP_PKEY, evp_pkey_free>;

// 0 when `sign` (r then s, 64 bytes) is a valid signature of the `len` bytes at `data` by the
// device certificate's key; -1 in every other case, logged. The caller makes sure that both
// ranges lie inside what arrived.
int sign_check(const unsigned char* data, int len, const unsigned char* sign);

// Reads the PEM certificate at `path` and hands its public key to `key`: 0, or -1 (logged).
int cer_read(const char* path, evp_pkey_ptr& key);

// The DER SEQUENCE { r INTEGER, s INTEGER } of the 64 raw bytes, with minimal integers. Reads
// exactly 64 bytes of `sign`; refuses a `sign_len` other than 64 and an output capacity of 71
// or less. 1 with `*out_len` set, or 0.
int asn1_encode_sm2sig(const unsigned char* sign, size_t sign_len, unsigned char* out,
                       size_t* out_len);

// The library's verdict on `der` over `data` with `key`: 1 valid, 0 invalid, negative when the
// verification could not be set up (a key that is not SM2 included).
int verify_it(const unsigned char* data, size_t len, const unsigned char* der, size_t der_len,
              EVP_PKEY* key);
