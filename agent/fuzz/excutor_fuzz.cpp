// Fuzz entry over the device-command checks: each input is one switch byte followed by a block
// as a device would send it, run through `excutor::analysis`.
//
// The switch byte, bit by bit (a set bit changes the default):
//   0  SIGN_SM2 "no"            3  BASELINE_ONLY_FLAG "yes"   6  the block comes from device 1
//   1  TIME_CHECK "no"          4  OTHER_ONLY_FLAG "yes"
//   2  ONLY_FLAG_REPEAT "no"    5  FORMAT_CHECK "no"
//
// Everything runs inside a private mount namespace (the device certificate, the flag files and
// the configuration live at their fixed paths), made once per process. Each input starts from
// the same flag files, so no state carries over from one input to the next.
#include "excutor_fuzz.h"

#include "fuzz_support.h"

#include "../tests/config_sandbox.h"
#include "common.h"
#include "excutor.h"
#include "global_cfg.h"
#include "vesk_paths.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The arrival time of every block; the seeds carry stamps around it.
constexpr int64_t arrived = 1700000000;

// What every flag file holds before an input runs, so the repeat check can hit: a raw id and
// the recorded form of one with newline bytes ("NL\nNL\n...").
const std::string recorded_flags = "REPEATED-REQUEST\n"
                                   "%hex:4e4c0a4e4c0a4e4c0a4e4c0a4e4c0a4e\n";

struct switch_bit {
    unsigned bit;
    int key;
    const char* set_value; // the value when the bit is set; "" otherwise
};
constexpr switch_bit switch_bits[] = {
    {0x01, KEY_SIGN_SM2, "no"},         {0x02, KEY_TIME_CHECK, "no"},
    {0x04, KEY_ONLY_FLAG_REPEAT, "no"}, {0x08, KEY_BASELINE_ONLY_FLAG, "yes"},
    {0x10, KEY_OTHER_ONLY_FLAG, "yes"}, {0x20, KEY_FORMAT_CHECK, "no"},
};
constexpr unsigned second_device_bit = 0x40;

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "excutor fuzz: %s\n", why.c_str());
    std::abort();
}

// Once per process: the shared set-up (namespace, log, configuration) and the device
// certificate.
void set_up() {
    static const bool done = [] {
        agent_fuzz_set_up();
        std::filesystem::create_directories("/usr/share/nqx/certs");
        const std::string cert = config_sandbox::read_file(VESK_FUZZ_CERTIFICATE);
        if (cert.empty()) {
            give_up("cannot read " VESK_FUZZ_CERTIFICATE);
        }
        config_sandbox::write_file(vesk_paths::device_certificate, cert);
        return true;
    }();
    (void)done;
}

void apply_switches(unsigned byte) {
    for (const auto& s : switch_bits) {
        global_cfg::Instance()->parse(s.key, (byte & s.bit) ? s.set_value : "");
    }
}

void reset_flag_files() {
    for (int index = 0; index < 2; ++index) {
        config_sandbox::write_file(string_format(vesk_paths::flag_file_format, index),
                                   recorded_flags);
    }
}

} // namespace

int fuzz_outcome(const uint8_t* data, size_t size) {
    if (size == 0) {
        return fuzz_dropped;
    }
    set_up();
    apply_switches(data[0]);
    reset_flag_files();
    const int index = (data[0] & second_device_bit) ? 1 : 0;
    const std::string block(reinterpret_cast<const char*>(data) + 1, size - 1);
    excutor* e = excutor::instance();
    return e->analysis(block, index, arrived) ? e->command.ret : fuzz_dropped;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_outcome(data, size);
    return 0;
}
