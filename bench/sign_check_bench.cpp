// Cost of one command signature verification: the DER encoding of r and s and the SM2
// verification with SM3 over a signed range of a set-configuration command (29 + 100 bytes).
#include "command_signer.h"
#include "sign_check.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

struct fixture {
    command_signer::key_ptr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")};
    std::string data = std::string(129, 'd');
    std::string raw = key ? command_signer::sign_raw(key.get(), data) : "";
};

const fixture& get() {
    static const fixture f;
    if (f.raw.size() != sm2_raw_signature_len) {
        std::abort();
    }
    return f;
}

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

void BM_verify_it(benchmark::State& state) {
    const fixture& f = get();
    unsigned char der[128];
    size_t der_len = sizeof der;
    asn1_encode_sm2sig(bytes(f.raw), f.raw.size(), der, &der_len);
    for (auto _ : state) {
        const int ok = verify_it(bytes(f.data), f.data.size(), der, der_len, f.key.get());
        if (ok != 1) {
            state.SkipWithError("a good signature failed");
        }
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_verify_it);

void BM_asn1_encode_sm2sig(benchmark::State& state) {
    const fixture& f = get();
    for (auto _ : state) {
        unsigned char der[128];
        size_t der_len = sizeof der;
        benchmark::DoNotOptimize(asn1_encode_sm2sig(bytes(f.raw), f.raw.size(), der, &der_len));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_asn1_encode_sm2sig);

} // namespace

BENCHMARK_MAIN();
