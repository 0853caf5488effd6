// SM2 verification against signatures made by the openssl command line, by OpenSSL's signing
// side and by a second implementation (sm-crypto); the DER form of r and s; and the device
// certificate at its fixed path, inside a private mount namespace.
#include "../config_sandbox.h"
#include "../sm2_material.h"
#include "log_capture.h"
#include "sign_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <openssl/ec.h>

#include <filesystem>
#include <fstream>

namespace {

using sm2_material::from_hex;
using sm2_material::to_hex;

const sm2_material::material& fixtures() {
    return sm2_material::get();
}

#define SKIP_WITHOUT_FIXTURES()                                                                    \
    do {                                                                                           \
        if (!fixtures().why.empty())                                                               \
            GTEST_SKIP() << fixtures().why;                                                        \
    } while (0)

std::string read_bytes(const std::string& path) {
    return config_sandbox::read_file(path);
}

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// A signed range as a device sends it: type 4, parameter, length 86, id, time, 2 bytes.
const std::string sample = from_hex("04000100000056") + "0123456789ABCDEF" + from_hex("65a1b2c3") +
                           std::string("\x01\x02", 2);

// Signs `data` with the openssl command line; the DER signature, empty on failure.
std::string cli_sign(const std::string& key, const std::string& data,
                     const std::string& id = sm2_default_id, bool through_dgst = false) {
    const std::string dir = fixtures().dir;
    const std::string in = dir + "/msg." + std::to_string(std::hash<std::string>()(data + id));
    const std::string out = in + ".sig";
    config_sandbox::write_file(in, data);
    const std::vector<std::string> argv =
        through_dgst
            ? std::vector<std::string>{"openssl", "dgst",         "-sm3", "-sign", key,
                                       "-sigopt", "distid:" + id, "-out", out,     in}
            : std::vector<std::string>{"openssl", "pkeyutl", "-sign", "-rawin",   "-digest",
                                       "sm3",     "-inkey",  key,     "-pkeyopt", "distid:" + id,
                                       "-in",     in,        "-out",  out};
    const int status = vesk_run(argv).status;
    std::string sig = status == 0 ? read_bytes(out) : "";
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return sig;
}

int verify_der(const std::string& data, const std::string& der, EVP_PKEY* key) {
    return verify_it(bytes(data), data.size(), bytes(der), der.size(), key);
}

// Through the encoder, as the agent hands a command's 64 bytes on.
int verify_raw(const std::string& data, const std::string& raw, EVP_PKEY* key) {
    unsigned char der[128] = {};
    size_t der_len = sizeof der;
    if (asn1_encode_sm2sig(bytes(raw), raw.size(), der, &der_len) != 1) {
        return -100;
    }
    return verify_it(bytes(data), data.size(), der, der_len, key);
}

// ---- the DER encoding ----

struct der_case {
    const char* what;
    std::string raw_hex;
    std::string der_hex;
};

std::string repeat_hex(const char* byte, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += byte;
    }
    return out;
}

TEST(Asn1EncodeSm2sig, MinimalIntegers) {
    const der_case cases[] = {
        {"all zero", repeat_hex("00", 64), "3006020100020100"},
        {"top bits clear", repeat_hex("11", 32) + repeat_hex("22", 32),
         "3044"
         "0220" +
             repeat_hex("11", 32) + "0220" + repeat_hex("22", 32)},
        {"top bits set get a zero byte", repeat_hex("ff", 64),
         "3046"
         "022100" +
             repeat_hex("ff", 32) + "022100" + repeat_hex("ff", 32)},
        {"leading zero bytes dropped", "0000" + repeat_hex("7f", 30) + "00" + repeat_hex("80", 31),
         "3042"
         "021e" +
             repeat_hex("7f", 30) + "022000" + repeat_hex("80", 31)},
        {"value one", repeat_hex("00", 31) + "01" + repeat_hex("00", 31) + "02",
         "3006020101020102"},
    };
    for (const auto& c : cases) {
        const std::string raw = from_hex(c.raw_hex);
        unsigned char der[128];
        size_t len = sizeof der;
        ASSERT_EQ(asn1_encode_sm2sig(bytes(raw), raw.size(), der, &len), 1) << c.what;
        EXPECT_EQ(to_hex(der, len), c.der_hex) << c.what;
    }
}

TEST(Asn1EncodeSm2sig, RefusesSmallBuffersAndOtherLengths) {
    const std::string raw = from_hex(repeat_hex("ff", 64)); // the longest form: 72 bytes
    unsigned char der[128];
    size_t len = 71;
    EXPECT_EQ(asn1_encode_sm2sig(bytes(raw), raw.size(), der, &len), 0);
    len = 72;
    EXPECT_EQ(asn1_encode_sm2sig(bytes(raw), raw.size(), der, &len), 1);
    EXPECT_EQ(len, 72u);
    for (size_t n : {0, 32, 63, 65}) {
        len = sizeof der;
        EXPECT_EQ(asn1_encode_sm2sig(bytes(raw), n, der, &len), 0) << n;
    }
}

// ---- verification ----

class VerifyIt : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_FIXTURES();
        key_ = sm2_material::cert_key(fixtures().device.cert);
        other_ = sm2_material::cert_key(fixtures().other.cert);
        ASSERT_TRUE(key_ && other_);
    }
    evp_pkey_ptr key_, other_;
};

TEST_F(VerifyIt, CertificateKeyIsSm2) {
    EXPECT_EQ(EVP_PKEY_is_a(key_.get(), "SM2"), 1);
}

TEST_F(VerifyIt, CommandLineSignaturesVerify) {
    const std::string pkeyutl = cli_sign(fixtures().device.key, sample);
    const std::string dgst = cli_sign(fixtures().device.key, sample, sm2_default_id, true);
    ASSERT_FALSE(pkeyutl.empty());
    ASSERT_FALSE(dgst.empty());
    EXPECT_EQ(verify_der(sample, pkeyutl, key_.get()), 1);
    EXPECT_EQ(verify_der(sample, dgst, key_.get()), 1);
}

// The command carries r and s raw; re-encoding them must give back the library's own DER.
TEST_F(VerifyIt, EncoderRebuildsTheCommandLineDer) {
    const std::string der = cli_sign(fixtures().device.key, sample);
    ASSERT_FALSE(der.empty());
    const unsigned char* p = bytes(der);
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    std::string raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(sig);
    unsigned char out[128];
    size_t len = sizeof out;
    ASSERT_EQ(asn1_encode_sm2sig(bytes(raw), raw.size(), out, &len), 1);
    EXPECT_EQ(to_hex(out, len), to_hex(der));
}

TEST_F(VerifyIt, EveryFlippedByteFails) {
    const std::string der = cli_sign(fixtures().device.key, sample);
    ASSERT_EQ(verify_der(sample, der, key_.get()), 1);
    for (size_t i = 0; i < sample.size(); ++i) {
        std::string changed = sample;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_EQ(verify_der(changed, der, key_.get()), 0) << "byte " << i;
    }
    std::string longer = sample + '\0';
    EXPECT_EQ(verify_der(longer, der, key_.get()), 0);
}

TEST_F(VerifyIt, WrongKeyOrIdentityFails) {
    EXPECT_EQ(verify_der(sample, cli_sign(fixtures().other.key, sample), key_.get()), 0);
    EXPECT_EQ(
        verify_der(sample, cli_sign(fixtures().device.key, sample, "1234567812345679"), key_.get()),
        0);
    EXPECT_EQ(verify_der(sample, cli_sign(fixtures().device.key, sample), other_.get()), 0);
}

TEST_F(VerifyIt, AllZeroSignatureFailsAtVerification) {
    const std::string zero(64, '\0');
    unsigned char der[128];
    size_t len = sizeof der;
    ASSERT_EQ(asn1_encode_sm2sig(bytes(zero), zero.size(), der, &len), 1);
    EXPECT_LE(verify_it(bytes(sample), sample.size(), der, len, key_.get()), 0);
}

// About one signature in 128 has an r or s below 2^248; sign until one has.
TEST_F(VerifyIt, LeadingZeroByteOfROrSVerifies) {
    auto key = command_signer::load_private_key(fixtures().device.key);
    ASSERT_TRUE(key);
    bool r_seen = false, s_seen = false;
    for (int i = 0; i < 4000 && !(r_seen && s_seen); ++i) {
        const std::string raw = command_signer::sign_raw(key.get(), sample);
        ASSERT_EQ(raw.size(), 64u);
        const bool r_short = raw[0] == '\0', s_short = raw[32] == '\0';
        if ((r_short && !r_seen) || (s_short && !s_seen)) {
            EXPECT_EQ(verify_raw(sample, raw, key_.get()), 1) << to_hex(raw);
            r_seen = r_seen || r_short;
            s_seen = s_seen || s_short;
        }
    }
    EXPECT_TRUE(r_seen && s_seen);
}

TEST_F(VerifyIt, RefusesKeysThatAreNotSm2) {
    const std::string key = fixtures().dir + "/p256.key";
    ASSERT_EQ(vesk_run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-out", key})
                  .status,
              0);
    auto p256 = command_signer::load_private_key(key);
    ASSERT_TRUE(p256);
    EXPECT_LT(verify_der(sample, cli_sign(fixtures().device.key, sample), p256.get()), 0);
}

// ---- a second, independent implementation ----

// Installs sm-crypto under the build tree once; "" when it is there, else why not.
std::string sm_crypto_ready() {
    static const std::string why = [] {
        const std::string dir = VESK_SM_CRYPTO_DIR;
        const std::string module = dir + "/node_modules/sm-crypto/package.json";
        if (vesk_run({"node", "--version"}).status != 0) {
            return std::string("node is not installed");
        }
        if (::access(module.c_str(), R_OK) != 0) {
            std::filesystem::create_directories(dir);
            constexpr int install_bound = 120;
            vesk_run(
                {"npm", "install", "--no-audit", "--no-fund", "--prefix", dir, "sm-crypto@0.3.13"},
                "", install_bound);
        }
        if (::access(module.c_str(), R_OK) != 0) {
            return std::string("npm could not install sm-crypto (registry unreachable?)");
        }
        return std::string();
    }();
    return why;
}

std::string node(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "env", std::string("NODE_PATH=") + VESK_SM_CRYPTO_DIR + "/node_modules", "node",
        VESK_SM_CRYPTO_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    const run_result r = vesk_run(argv);
    return r.status == 0 ? r.output : "";
}

TEST_F(VerifyIt, CrossCheckWithSmCrypto) {
    const std::string why = sm_crypto_ready();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    auto priv = command_signer::load_private_key(fixtures().device.key);
    ASSERT_TRUE(priv);
    const std::string priv_hex = sm2_material::private_hex(priv.get());
    const std::string pub_hex = sm2_material::public_hex(priv.get());
    ASSERT_EQ(priv_hex.size(), 64u);
    ASSERT_EQ(pub_hex.size(), 130u);

    // Theirs verifies here.
    const std::string theirs = node({"sign", priv_hex, to_hex(sample)});
    ASSERT_EQ(theirs.size(), 128u) << theirs;
    EXPECT_EQ(verify_raw(sample, from_hex(theirs), key_.get()), 1);
    EXPECT_EQ(verify_raw(sample + "x", from_hex(theirs), key_.get()), 0);

    // Ours verifies there.
    const std::string ours = to_hex(command_signer::sign_raw(priv.get(), sample));
    EXPECT_EQ(node({"verify", pub_hex, to_hex(sample), ours}), "true");
    EXPECT_EQ(node({"verify", pub_hex, to_hex(sample + "x"), ours}), "false");
}

// ---- sign_check with the device certificate at its fixed path ----

class SignCheck : public log_capture {
protected:
    void SetUp() override {
        SKIP_WITHOUT_FIXTURES();
        const std::string why = config_sandbox::enter_once();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        log_capture::SetUp();
        std::filesystem::create_directories("/usr/share/nqx/certs");
        install(fixtures().device.cert);
        auto key = command_signer::load_private_key(fixtures().device.key);
        ASSERT_TRUE(key);
        sig_ = command_signer::sign_raw(key.get(), sample);
        ASSERT_EQ(sig_.size(), 64u);
        take_log();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            log_capture::TearDown();
        }
    }
    static void install(const std::string& cert) {
        config_sandbox::write_file(vesk_paths::device_certificate, read_bytes(cert));
    }
    int check(const std::string& data) {
        return sign_check(bytes(data), static_cast<int>(data.size()), bytes(sig_));
    }
    std::string sig_;
};

TEST_F(SignCheck, ValidAndTampered) {
    EXPECT_EQ(check(sample), 0);
    EXPECT_EQ(take_log(), "");
    std::string changed = sample;
    changed.back() = static_cast<char>(changed.back() ^ 0x80); // one of the two free bytes
    EXPECT_EQ(check(changed), -1);
    EXPECT_TRUE(logged_once("ERROR", "verify error\n"));
}

TEST_F(SignCheck, ReplacedCertificateCountsFromTheNextCheck) {
    EXPECT_EQ(check(sample), 0);
    install(fixtures().other.cert);
    EXPECT_EQ(check(sample), -1);
    install(fixtures().device.cert);
    EXPECT_EQ(check(sample), 0);
}

struct cert_case {
    const char* what;
    const char* content; // null: no file
    std::string log;
};

TEST_F(SignCheck, UnusableCertificates) {
    const cert_case cases[] = {
        {"missing", nullptr, "fopen error(No such file or directory)\n"},
        {"empty", "", "public_key error\n"},
        {"not PEM", "this is no certificate\n", "public_key error\n"},
        {"truncated PEM", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
         "public_key error\n"},
    };
    for (const auto& c : cases) {
        ::unlink(vesk_paths::device_certificate);
        if (c.content) {
            config_sandbox::write_file(vesk_paths::device_certificate, c.content);
        }
        start_log_afresh();
        take_log();
        EXPECT_EQ(check(sample), -1) << c.what;
        const std::string log = take_log();
        EXPECT_NE(log.find("ERROR ["), std::string::npos) << c.what;
        EXPECT_NE(log.find("] " + c.log), std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find("] read file error\n"), std::string::npos) << c.what << "\n" << log;
        EXPECT_LT(log.find(c.log), log.find("read file error")) << c.what;
    }
}

} // namespace
