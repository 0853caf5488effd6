// The real agent in a private namespace: banners, log lines and how each stop signal ends it.
#include "ns_harness.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using vesk_testing::lines_of;
using vesk_testing::run_in_namespace;

// Starts the agent with stdout to a file, waits until its workers start, sends `signal`,
// then prints the exit status, the standard output and the log.
std::string stop_script(const std::string& signal) {
    return R"(
        "$AGENT" > /tmp/stdout 2>/tmp/stderr &
        pid=$!
        for i in $(seq 100); do
            grep -q 'start monitors!!!' /var/log/vesk_nqx.log 2>/dev/null && break
            sleep 0.05
        done
        kill -)" +
           signal + R"( $pid
        wait $pid
        echo "status=$?"
        echo "--stdout"; cat /tmp/stdout
        echo "--log"; cat /var/log/vesk_nqx.log
        stat -c 'mode=%a' /var/log/vesk_nqx.log
    )";
}

size_t count_containing(const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

size_t count_containing_all(const std::vector<std::string>& lines,
                            const std::vector<std::string>& parts) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](const std::string& p) { return l.find(p) != std::string::npos; });
    });
}

struct stop_case {
    const char* signal;
    int status;
    const char* line;
};

TEST(AgentStartup, EachStopSignalEndsWithItsStatusAndOneNoticeLine) {
    SKIP_UNLESS_NAMESPACES();
    const stop_case cases[] = {
        {"TERM", 15, ""},
        {"INT", 2, ""},
        {"QUIT", 3, ""},
    };
    const char* lines[] = {"Program(vesk-fenwatch) exits normally(stop successfully)",
                           "Program(vesk-fenwatch) exits by signal(SIGINT)",
                           "Program(vesk-fenwatch) exits by signal(SIGQUIT)"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto result = run_in_namespace(stop_script(c.signal));
        ASSERT_EQ(result.status, 0) << result.output;
        auto out = lines_of(result.output);
        EXPECT_EQ(count_containing(out, "status=" + std::to_string(c.status)), 1u)
            << c.signal << "\n"
            << result.output;
        EXPECT_EQ(count_containing(out, "Program(vesk-fenwatch) exits"), 1u) << result.output;
        EXPECT_EQ(count_containing_all(out, {" NOTICE [", "Program(vesk-fenwatch) exits"}), 1u)
            << result.output;
        EXPECT_EQ(count_containing(out, lines[i]), 1u) << result.output;
        EXPECT_EQ(count_containing(out, "mode=600"), 1u) << result.output;
    }
}

TEST(AgentStartup, BannersReachAFileAndTheLogHasTheStartLines) {
    SKIP_UNLESS_NAMESPACES();
    auto result = run_in_namespace(stop_script("TERM"));
    std::string out = result.output;
    std::string stars(52, '*');
    std::string expected_stdout =
        "--stdout\n" + stars + "\n**********vesk-fenwatch is running**********\n" + stars + "\n\n" +
        stars + "\n*****************start momnitors!!!*****************\n" + stars + "\n--log\n";
    EXPECT_NE(out.find(expected_stdout), std::string::npos) << out;
    const char* log_lines[] = {" NOTICE [",
                               "*****************start run vesk-fenwatch*****************",
                               "**********vesk-fenwatch is running successfully**********",
                               "start run vesk-fenwatch!!!!!",
                               "connecting network device!!!",
                               "connected network device!!!",
                               "start monitors!!!"};
    size_t at = out.find("--log");
    for (const char* line : log_lines) {
        size_t next = out.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << "\n" << out;
        at = next;
    }
}

} // namespace

namespace {

// The agent blocks the stop signals in every thread and ignores SIGPIPE; the scripts it runs
// (here the decryption script at start-up) must see neither.
TEST(AgentStartup, ScriptsRunWithACleanSignalMask) {
    SKIP_UNLESS_NAMESPACES();
    auto result = vesk_testing::run_in_namespace(R"sh(
        printf '#!/bin/sh\ngrep -E "^Sig(Blk|Ign)" /proc/self/status > /tmp/mask\n' \
            > /usr/share/nqx/de.sh
        "$AGENT" > /dev/null 2>&1 &
        pid=$!
        for i in $(seq 100); do [ -s /tmp/mask ] && break; sleep 0.05; done
        kill -TERM $pid; wait $pid
        cat /tmp/mask
    )sh");
    EXPECT_EQ(result.output, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

} // namespace
