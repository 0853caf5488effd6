#include "command_signer.h"

#include "device_frame.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>

#include <cstdio>
#include <vector>

namespace command_signer {

namespace {

using device_frame::put_u16;
using device_frame::put_u32;

constexpr size_t sign_len = 64;
constexpr size_t content_at = device_frame::payload_at;

uint32_t content_len(const std::string& frame) {
    return device_frame::read_u32(frame, device_frame::length_at);
}

bool carries_value(uint8_t type) {
    return type == 3 || type == 7 || type == 8;
}

// The DER signature that EVP_DigestSign makes, taken apart into r and s.
std::string der_to_raw(const unsigned char* der, size_t len) {
    const unsigned char* p = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
    if (sig == nullptr) {
        return "";
    }
    std::string raw(sign_len, '\0');
    const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig),
                                 reinterpret_cast<unsigned char*>(raw.data()), 32) == 32 &&
                    BN_bn2binpad(ECDSA_SIG_get0_s(sig),
                                 reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    return ok ? raw : "";
}

} // namespace

key_ptr load_private_key(const std::string& path) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        return nullptr;
    }
    key_ptr key(PEM_read_PrivateKey(fp, nullptr, nullptr, nullptr));
    std::fclose(fp);
    return key;
}

std::string sign_raw(EVP_PKEY* key, const std::string& data, const std::string& id) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        return "";
    }
    EVP_PKEY_CTX* pctx = nullptr;
    std::vector<unsigned char> der(128);
    size_t der_len = der.size();
    const bool ok =
        EVP_DigestSignInit(ctx, &pctx, EVP_sm3(), nullptr, key) == 1 &&
        EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()) > 0 &&
        EVP_DigestSign(ctx, der.data(), &der_len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? der_to_raw(der.data(), der_len) : "";
}

bool is_signed(uint8_t type) {
    return type >= 3 && type <= 8;
}

std::string unsigned_frame(const command& cmd) {
    std::string content = cmd.request_id;
    if (is_signed(cmd.type)) {
        if (carries_value(cmd.type)) {
            content += cmd.value;
        }
        put_u32(content, cmd.time);
        content += cmd.extra;
        content += std::string(sign_len, '\0');
    } else {
        content += cmd.value;
    }
    std::string frame;
    frame += static_cast<char>(device_frame::head);
    frame += static_cast<char>(cmd.type);
    put_u16(frame, cmd.para);
    put_u32(frame, static_cast<uint32_t>(content.size()));
    frame += content;
    frame += static_cast<char>(device_frame::sum(content));
    frame += static_cast<char>(device_frame::tail);
    return frame;
}

std::string signed_range(const std::string& frame, size_t set_len) {
    return frame.substr(1, 29 + set_len);
}

void put_signature(std::string& frame, const std::string& signature) {
    const uint32_t len = content_len(frame);
    frame.replace(content_at + len - sign_len, sign_len, signature);
    frame[content_at + len] =
        static_cast<char>(device_frame::sum(std::string_view(frame).substr(content_at, len)));
}

std::string build_frame(const command& cmd, EVP_PKEY* key) {
    std::string frame = unsigned_frame(cmd);
    if (!is_signed(cmd.type)) {
        return frame;
    }
    if (key == nullptr) {
        return "";
    }
    const size_t set_len = carries_value(cmd.type) ? cmd.value.size() : 0;
    const std::string signature = sign_raw(key, signed_range(frame, set_len));
    if (signature.size() != sign_len) {
        return "";
    }
    put_signature(frame, signature);
    return frame;
}

} // namespace command_signer
