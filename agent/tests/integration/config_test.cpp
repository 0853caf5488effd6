// The real agent loading its stored configuration in a private namespace: PTHREAD_OFF decides
// which rows of the thread table start, and the plain copy never stays behind.
#include "ns_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const char* const all_rows = "PROCESS_MSG;SEND_MSG;M_LOGIN;M_LOGFAIL;M_IF;M_NET;M_PORT;M_FILE;"
                             "M_SERIAL;M_CDROM_EXIST;M_CDROM_CHANGE;M_USB;SERVICE_AGENT;M_GET_UDP";

std::string lower(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// A plain configuration that switches the given rows off, for nsrun to store encrypted.
std::string config_text(const std::string& pthread_off) {
    return "[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2\nSERPORT_TCP=10000\n"
           "TCP_INIT_FIRST=no\nPTHREAD_OFF=" +
           pthread_off + "\n";
}

// Runs the agent for at most two seconds; prints its status, whether the exit banner was logged
// and whether the plain copy exists afterwards.
const char* const run_script = R"(
    timeout 2 "$AGENT" > /tmp/stdout 2>&1
    echo "status=$?"
    grep -c 'vesk-fenwatch is exiting or start thread failed' /var/log/vesk_nqx.log
    [ -e /run/vesk_nqx/vesk_config ] && echo "plain copy left" || echo "no plain copy"
)";

struct rows_case {
    const char* name;
    std::string pthread_off;
    std::string want; // status, banner count, plain copy
};

TEST(AgentConfig, PthreadOffDecidesWhichRowsStart) {
    SKIP_UNLESS_NAMESPACES();
    const rows_case cases[] = {
        {"every row off: exit banner and status 0 at once", all_rows,
         "status=0\n1\nno plain copy\n"},
        {"lower-case names match no row: every row runs", lower(all_rows),
         "status=124\n0\nno plain copy\n"},
    };
    for (const auto& c : cases) {
        vesk_testing::ns_options options;
        options.plain_config = config_text(c.pthread_off);
        const auto result = vesk_testing::run_in_namespace(run_script, options);
        EXPECT_EQ(result.output, c.want) << c.name;
    }
}

} // namespace
