// Fuzz entry over the account-change record: the first byte picks the code set the kind's text
// is shown in (PLATFORM_CODE), the rest is the 648-byte record as a local sender lays it out
// (shorter inputs are padded with zero bytes, as the receiver does). Checked beside the crashes:
// every text of the raw record ends within its field.
#include "fuzz_support.h"
#include "global_cfg.h"
#include "user_change.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

const char* const platform_codes[] = {"",        "UTF-8", "NUM",        "GBK",    "GB2312",
                                      "GB18030", "ASCII", "ISO-8859-1", "UTF-16", "no-such-code"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    agent_fuzz_set_up();
    fuzz_input in(data, size);
    const char* code = platform_codes[in.byte() % std::size(platform_codes)];
    global_cfg::Instance()->parse(KEY_PLATFORM_CODE, code);
    const std::string bytes = in.bytes(passwd_st_taken);
    passwd_st record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, bytes.data(), bytes.size());
    monitor_user user(record);
    agent_fuzz_check_record(user.msg);
    user.send_stat_info();
    agent_fuzz_drain_queue();
    return 0;
}
