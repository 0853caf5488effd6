#include "sign_check.h"

#include "repeat_limiter.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The signature structure of the SM2 standards.
struct SM2Signature {
    ASN1_INTEGER* r;
    ASN1_INTEGER* s;
};

ASN1_SEQUENCE(SM2Signature) =
    {
        ASN1_SIMPLE(SM2Signature, r, ASN1_INTEGER),
        ASN1_SIMPLE(SM2Signature, s, ASN1_INTEGER),
} ASN1_SEQUENCE_END(SM2Signature)

        SM2Signature
    * SM2Signature_new() {
    return reinterpret_cast<SM2Signature*>(ASN1_item_new(ASN1_ITEM_rptr(SM2Signature)));
}

void SM2Signature_free(SM2Signature* sig) {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(sig), ASN1_ITEM_rptr(SM2Signature));
}

int i2d_SM2Signature(const SM2Signature* sig, unsigned char** out) {
    return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(sig), out,
                         ASN1_ITEM_rptr(SM2Signature));
}

namespace {

struct bn_free {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct sig_free {
    void operator()(SM2Signature* sig) const { SM2Signature_free(sig); }
};
struct x509_free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct md_ctx_free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct md_free {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Replaces the integer the structure holds with the unsigned big-endian value of `bytes`.
bool set_integer(ASN1_INTEGER*& field, const unsigned char* bytes, size_t len) {
    std::unique_ptr<BIGNUM, bn_free> bn(BN_bin2bn(bytes, static_cast<int>(len), nullptr));
    if (!bn) {
        return false;
    }
    ASN1_INTEGER* value = BN_to_ASN1_INTEGER(bn.get(), field);
    if (value == nullptr) {
        return false;
    }
    field = value;
    return true;
}

} // namespace

int asn1_encode_sm2sig(const unsigned char* sign, size_t sign_len, unsigned char* out,
                       size_t* out_len) {
    if (sign == nullptr || out == nullptr || out_len == nullptr ||
        sign_len != sm2_raw_signature_len || *out_len < sm2_der_signature_max) {
        return 0;
    }
    std::unique_ptr<SM2Signature, sig_free> sig(SM2Signature_new());
    const size_t half = sm2_raw_signature_len / 2;
    if (!sig || !set_integer(sig->r, sign, half) || !set_integer(sig->s, sign + half, half)) {
        return 0;
    }
    // Measure first: the encoder writes without knowing the capacity.
    const int need = i2d_SM2Signature(sig.get(), nullptr);
    if (need <= 0 || static_cast<size_t>(need) > *out_len) {
        return 0;
    }
    unsigned char* p = out;
    if (i2d_SM2Signature(sig.get(), &p) != need) {
        return 0;
    }
    *out_len = static_cast<size_t>(need);
    return 1;
}

int cer_read(const char* path, evp_pkey_ptr& key) {
    key.reset();
    FILE* fp = std::fopen(path, "rbe");
    if (fp == nullptr) {
        vlog_error_limited("fopen error(%s)\n", std::strerror(errno));
        return -1;
    }
    std::unique_ptr<X509, x509_free> cert(PEM_read_X509(fp, nullptr, nullptr, nullptr));
    std::fclose(fp);
    if (cert) {
        key.reset(X509_get_pubkey(cert.get()));
    }
    if (!key) {
        vlog_error_limited("public_key error\n");
        return -1;
    }
    return 0;
}

int verify_it(const unsigned char* data, size_t len, const unsigned char* der, size_t der_len,
              EVP_PKEY* key) {
    // Any other key type would verify under another scheme, or fail late and obscurely.
    if (key == nullptr || EVP_PKEY_is_a(key, "SM2") != 1) {
        return -1;
    }
    std::unique_ptr<EVP_MD_CTX, md_ctx_free> mctx(EVP_MD_CTX_new());
    std::unique_ptr<EVP_MD, md_free> sm3(EVP_MD_fetch(nullptr, "sm3", nullptr));
    if (!mctx || !sm3) {
        return -1;
    }
    EVP_PKEY_CTX* pctx = nullptr; // owned by mctx
    if (EVP_DigestVerifyInit(mctx.get(), &pctx, sm3.get(), nullptr, key) != 1 || pctx == nullptr) {
        return -1;
    }
    // OpenSSL 3 has no default identity: without this the digest's Z value uses an empty one and
    // every good signature fails. It must be set before the first update.
    if (EVP_PKEY_CTX_set1_id(pctx, sm2_default_id, sm2_default_id_len) <= 0) {
        return -1;
    }
    if (EVP_DigestUpdate(mctx.get(), data, len) != 1) {
        return -1;
    }
    return EVP_DigestVerifyFinal(mctx.get(), der, der_len);
}

int sign_check(const unsigned char* data, int len, const unsigned char* sign) {
    if (data == nullptr || sign == nullptr || len < 0) {
        vlog_error_limited("verify error\n");
        return -1;
    }
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

    evp_pkey_ptr key;
    if (cer_read(vesk_paths::device_certificate, key) != 0) {
        ERR_clear_error();
        vlog_error_limited("read file error\n");
        return -1;
    }
    unsigned char der[128] = {};
    size_t der_len = sizeof der;
    if (asn1_encode_sm2sig(sign, sm2_raw_signature_len, der, &der_len) != 1) {
        vlog_error_limited("encode sm2sig error\n");
        return -1;
    }
    const int verdict = verify_it(data, static_cast<size_t>(len), der, der_len, key.get());
    // A refused signature leaves its reasons queued; this thread checks every command.
    ERR_clear_error();
    if (verdict > 0) {
        return 0;
    }
    vlog_error_limited("verify error\n");
    return -1;
}
