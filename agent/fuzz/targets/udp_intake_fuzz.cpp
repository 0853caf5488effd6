// Fuzz entry over the audit datagram intake: each input is one datagram as it arrives on the
// agent's UDP port (its type byte first), cut to what the receiver takes and handled the way the
// receiver handles it: an audit datagram through its JSON to the raw record, anything else as a
// user-change record. Checked beside the crashes: every text of the record ends within its
// field, and the type is the type byte's low five bits.
#include "fuzz_support.h"
#include "global_cfg.h"
#include "udp_intake.h"
#include "user_change.h"

#include <algorithm>
#include <cstring>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    agent_fuzz_set_up();
    size = std::min(size, udp_datagram_max);
    const char* buf = reinterpret_cast<const char*>(data);
    try {
        if (size > 0 && login_cmd_echo::is_echo_cmd(data[0])) {
            login_cmd_echo echo(buf, size);
            const msg_st msg = echo.process();
            agent_fuzz_check_record(msg);
            if (msg.type != (data[0] & 0x1F)) {
                agent_fuzz_fail("the record's type is not the type byte's");
            }
            login_cmd_echo(buf, size).send_msg();
        } else {
            passwd_st record;
            std::memset(&record, 0, sizeof record);
            std::memcpy(&record, buf, std::min(size, passwd_st_taken));
            if (record.type == '5') {
                const monitor_user user(record);
                agent_fuzz_check_record(user.msg);
            }
        }
    } catch (const bad_audit_datagram&) {
    } catch (const std::exception&) {
        // The JSON reader's own limits (nesting); the receiver drops such a datagram.
    }
    agent_fuzz_drain_queue();
    return 0;
}
