// A local sender flooding the UDP intake: the real agent in a private namespace, its log at the
// installed level, ten seconds of datagrams from one socket, refused ones and, once the origin
// list is full (nothing takes from it: PROCESS_MSG is off), good ones. Every refusal is written
// once and then counted; the log grows by a few lines a second, not by a line per datagram.
#include "ns_harness.h"
#include "repeated_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <regex>
#include <string>

namespace {

const char* const config = "[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2\n"
                           "SERPORT_TCP=10000\nTCP_INIT_FIRST=no\nUDP_PORT=9999\n"
                           "PLATFORM_CODE=UTF-8\n"
                           "PTHREAD_OFF=PROCESS_MSG;M_LOGIN;M_LOGFAIL;M_NET;M_PORT;M_FILE;M_USB;"
                           "M_IF;M_SERIAL;M_CDROM_EXIST;M_CDROM_CHANGE\n";

constexpr int flood_seconds = 10;

const char* const run_script = R"sh(
    sed -i 's/^vesk_nqx\.[A-Z]*/vesk_nqx.INFO/' /etc/vesk_zlog.conf # the installed level
    "$AGENT" >/tmp/stdout 2>&1 &
    agent=$!
    wait_for $log 'start init udp port=9999' >/dev/null
    sleep 1
    members='{"dir": "/root", "dst_ip": "127.0.0.1", "pid": "1234", "pts": "pts/1",
              "result": "id", "src_ip": "0", "src_port": "0", "username": "root"}'
    tr -d '\n' >/tmp/flood <<EOF # one spec a line
{"kind": "mix", "seconds": $SECONDS_OF_FLOOD, "datagrams": [
    {"kind": "text", "type": 149, "text": "[1]"},
    {"kind": "hex", "hex": "95"},
    {"kind": "audit", "type": 149, "members": $members},
    {"kind": "passwd", "change": "1", "username": "mallory"}]}
EOF
    echo '{"kind": "hex", "hex": "01"}' >/tmp/last # neither kind: dropped without a word
    # the origin list full before the flood (nothing takes from it)
    echo '{"kind": "flood", "count": 10240, "size": 10, "type": 149, "rate": 20000}' >/tmp/fill
    python3 "$SOURCE_DIR/testing/udp_datagram_sender.py" 9999 /tmp/fill
    sleep 1
    before=$(stat -c %s $log) began=$EPOCHREALTIME
    python3 "$SOURCE_DIR/testing/udp_datagram_sender.py" 9999 /tmp/flood
    # what the intake still holds is handled; the kernel's drop count comes with the next
    # datagram, and the summaries of the last second follow
    for i in $(seq 600); do
        awk '$2 ~ /:270F$/ { split($5, q, ":"); exit q[2] != "00000000" }' /proc/net/udp && break
        sleep 0.05
    done
    python3 "$SOURCE_DIR/testing/udp_datagram_sender.py" 9999 /tmp/last
    sleep 1.5
    after=$(stat -c %s $log)
    echo "GROWTH $((after - before)) in $(echo "$EPOCHREALTIME $began" | awk '{ printf "%d", $1 - $2 + 1 }') s"
    kill $agent; wait $agent 2>/dev/null
    grep -h -A3 'Sanitizer' /tmp/stdout | head -20
    echo "== log"; tail -c +$((before + 1)) $log
)sh";

uint64_t figure(const std::string& output, const std::string& name) {
    const size_t at = output.find(name + " ");
    return at == std::string::npos ? 0 : std::stoull(output.substr(at + name.size() + 1));
}

// What the kernel dropped for a full receive buffer, as the agent reported it.
uint64_t kernel_drops(const std::string& log) {
    const std::regex line(R"(datagrams dropped since the last report: (\d+) receive buffer full)");
    uint64_t total = 0;
    for (std::sregex_iterator m(log.begin(), log.end(), line), end; m != end; ++m) {
        total += std::stoull((*m)[1]);
    }
    return total;
}

size_t lines_holding(const std::string& log, const std::string& part) {
    size_t n = 0;
    for (const auto& l : vesk_testing::lines_of(log)) {
        n += l.find(part) != std::string::npos;
    }
    return n;
}

TEST(UdpFlood, TenSecondsFromOneSocketLeaveAFewLinesASecond) {
    SKIP_UNLESS_NAMESPACES();
    vesk_testing::ns_options options;
    options.plain_config = config;
    const auto result = vesk_testing::run_in_namespace(
        std::string(vesk_testing::shell_prelude) +
            "SECONDS_OF_FLOOD=" + std::to_string(flood_seconds) + "\n" + run_script,
        options);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << result.output;
    const std::smatch sent = [&] {
        std::smatch m;
        std::regex_search(result.output, m, std::regex(R"(sent (\d+) rounds of 4 in)"));
        return m;
    }();
    ASSERT_FALSE(sent.empty()) << result.output;
    const uint64_t rounds = std::stoull(sent[1]);
    const std::string log = result.output.substr(result.output.find("== log\n"));
    const std::string shown = log.substr(0, 20000);

    // A few KB a second at most, where each datagram used to write a line of its own.
    const uint64_t growth = figure(result.output, "GROWTH");
    const size_t in = result.output.find(" in ", result.output.find("GROWTH "));
    ASSERT_NE(in, std::string::npos) << result.output;
    const uint64_t seconds = std::stoull(result.output.substr(in + 4));
    EXPECT_LE(growth, 4096u * seconds) << seconds << " s\n" << shown;
    std::cout << rounds * 4 << " datagrams in " << flood_seconds << " s: the log grew by " << growth
              << " bytes in " << seconds << " s\n";

    // Every datagram is counted once: logged, counted in a summary, or dropped by the kernel.
    const uint64_t dropped = kernel_drops(log);
    const struct {
        const char* line;
        uint64_t per_round; // datagrams of a round that give this line
        size_t sites;       // the places that write it
    } streams[] = {
        {"] recv cmd or echo error !!!type(0x15)\tmsg([1])", 1, 1},
        {"] recv cmd or echo error !!!type(0x15)\tmsg()", 1, 1},
        {"] user event type:5", 1, 1},
        {"] to_code=UTF-8", 1, 1},
        // audit, empty audit and user change records: the list is full
        {"] push origin msg error", 3, 2},
        {"] stoi error (str_int = )", 2, 1}, // the empty audit's pid and port
    };
    for (const auto& s : streams) {
        const uint64_t seen = vesk_testing::occurrences(log, s.line);
        const uint64_t sent_here = rounds * s.per_round;
        EXPECT_LE(seen, sent_here) << s.line << "\n" << shown;
        EXPECT_GE(seen + dropped, sent_here) << s.line << "\n" << shown;
        EXPECT_LE(lines_holding(log, s.line), s.sites * (seconds + 1)) << s.line << "\n" << shown;
    }
    EXPECT_NE(log.find("] push origin msg error ... "), std::string::npos) << shown;
    EXPECT_NE(log.find("] recv cmd or echo error !!!type(0x15)\tmsg([1]) ... "), std::string::npos)
        << shown;
}

// The agent stopped within the second of a repeated line: its count is written before the
// stop line.
TEST(UdpFlood, ACountStillPendingIsWrittenAtTheStop) {
    SKIP_UNLESS_NAMESPACES();
    vesk_testing::ns_options options;
    options.plain_config = config;
    const auto result = vesk_testing::run_in_namespace(std::string(vesk_testing::shell_prelude) +
                                                           R"sh(
        "$AGENT" >/tmp/stdout 2>&1 &
        agent=$!
        wait_for $log 'start init udp port=9999' >/dev/null
        for i in 1 2 3; do echo '{"kind": "text", "type": 149, "text": "[1]"}'; done >/tmp/bad
        python3 "$SOURCE_DIR/testing/udp_datagram_sender.py" 9999 /tmp/bad
        wait_for $log 'msg([1])' >/dev/null
        kill $agent; wait $agent 2>/dev/null
        grep -v ' DEBUG \[' $log
    )sh",
                                                       options);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string line = "] recv cmd or echo error !!!type(0x15)\tmsg([1])";
    const size_t summary = result.output.find(line + " ... 2 more times\n");
    ASSERT_NE(summary, std::string::npos) << result.output;
    EXPECT_EQ(vesk_testing::occurrences(result.output, line), 3u) << result.output;
    EXPECT_GT(result.output.find("exits normally(stop successfully)"), summary) << result.output;
}

} // namespace
