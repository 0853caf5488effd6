// SM2 keys and self-signed certificates made by the openssl command line, once per test process,
// in a directory of the build tree (outside /tmp, which the sandboxed tests cover with tmpfs).
#pragma once

#include "command_runner.h"
#include "command_signer.h"
#include "sign_check.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sm2_material {

struct pair {
    std::string key;  // PEM private key
    std::string cert; // PEM certificate of its public key
};

struct material {
    std::string dir;
    pair device;     // the certificate the agent trusts
    pair other;      // a second, unrelated key
    std::string why; // empty when everything was made
};

inline std::string build_dir() {
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::filesystem::path p(std::string(exe, n > 0 ? static_cast<size_t>(n) : 0));
    return p.parent_path().parent_path().string(); // <build>/agent/<test program>
}

inline bool make_pair(const std::string& dir, const std::string& name, pair& out) {
    out.key = dir + "/" + name + ".key";
    out.cert = dir + "/" + name + ".cer";
    return vesk_run({"openssl", "genpkey", "-algorithm", "SM2", "-out", out.key}).status == 0 &&
           vesk_run({"openssl", "req", "-x509", "-new", "-key", out.key, "-sm3", "-sigopt",
                     std::string("distid:") + sm2_default_id, "-subj", "/CN=" + name, "-days",
                     "3650", "-out", out.cert})
                   .status == 0;
}

inline void remove_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

inline const material& get() {
    static const material m = [] {
        material made;
        made.dir = build_dir() + "/sm2_material." + std::to_string(::getpid());
        std::filesystem::create_directories(made.dir);
        if (!make_pair(made.dir, "device", made.device) ||
            !make_pair(made.dir, "other", made.other)) {
            made.why = "the openssl command line could not make SM2 keys and certificates";
        }
        // Kept apart from `made`, which is destroyed before this handler runs.
        static const std::string* to_remove = new std::string(made.dir);
        std::atexit([] { remove_dir(*to_remove); });
        return made;
    }();
    return m;
}

// The public key of a certificate file, through the agent's own reader.
inline evp_pkey_ptr cert_key(const std::string& cert) {
    evp_pkey_ptr key;
    cer_read(cert.c_str(), key);
    return key;
}

inline std::string to_hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xf];
    }
    return out;
}

inline std::string to_hex(const std::string& bytes) {
    return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

inline std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The private scalar as 64 hex digits and the public point as 04||x||y in hex.
inline std::string private_hex(EVP_PKEY* key) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &bn) != 1) {
        return "";
    }
    unsigned char buf[32];
    const bool ok = BN_bn2binpad(bn, buf, sizeof buf) == 32;
    BN_free(bn);
    return ok ? to_hex(buf, sizeof buf) : "";
}

inline std::string public_hex(EVP_PKEY* key) {
    unsigned char buf[65];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) != 1) {
        return "";
    }
    return to_hex(buf, len);
}

} // namespace sm2_material
