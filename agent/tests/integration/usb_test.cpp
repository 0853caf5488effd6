// The real agent in a private namespace, its USB monitor fed with kernel-style hot-plug messages
// sent on a netlink socket of the namespace's own network, and device attributes written into a
// tmpfs that covers /sys/bus. The sender is switched off (PTHREAD_OFF), so every event line that
// passes the filter is observed in the log ("buf=..."), which PROCESS_MSG writes for it.
#include "ns_harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace {

using vesk_testing::lines_of;
using vesk_testing::run_in_namespace;

const char* const quiet_workers = "PTHREAD_OFF=SEND_MSG;M_LOGIN;M_LOGFAIL;M_IF;M_NET;M_PORT;M_FILE;"
                                  "M_SERIAL;M_CDROM_EXIST;M_CDROM_CHANGE;SERVICE_AGENT;M_GET_UDP\n";

// Shell functions and the uevent sender every script below uses, then `body`; prints the event
// lines of the log after "--lines" and the log's ERROR lines after "--errors".
std::string script(const std::string& body) {
    return R"SH(
set -e
mount -t tmpfs -o mode=0755 tmpfs /sys/bus
mkdir -p /sys/bus/usb/devices
# dev BUS PRODUCT MANUFACTURER ID_PRODUCT ID_VENDOR CLASS
dev() {
    d=/sys/bus/usb/devices/$1
    mkdir -p "$d" "$d:1.0"
    printf '%s\n' "$2" >"$d/product"
    printf '%s\n' "$3" >"$d/manufacturer"
    printf '%s\n' "$4" >"$d/idProduct"
    printf '%s\n' "$5" >"$d/idVendor"
    printf '%s\n' "$6" >"$d:1.0/bInterfaceClass"
}
cat >/tmp/uevent.py <<'EOF'
# uevent.py ACTION@DEVPATH[,SUBSYSTEM[,DEVTYPE]]...: one kernel-style message each, in a burst.
import socket, sys
s = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 15)  # NETLINK_KOBJECT_UEVENT
s.bind((0, 0))
seq = 1000
for arg in sys.argv[1:]:
    first, *rest = arg.split(",")
    action, path = first.split("@", 1)
    keys = ["ACTION=" + action, "DEVPATH=" + path, "SUBSYSTEM=" + (rest[0] if rest else "usb")]
    if len(rest) > 1:
        keys.append("DEVTYPE=" + rest[1])
    seq += 1
    keys.append("SEQNUM=%d" % seq)
    msg = "\0".join([first] + keys) + "\0"
    s.sendto(msg.encode(), (0, 1))
EOF
uevent() { python3 /tmp/uevent.py "$@"; }
start_agent() {
    "$AGENT" >/tmp/stdout 2>&1 &
    agent=$!
    for i in $(seq 200); do
        grep -q 'end init_hotplug_sock' /var/log/vesk_nqx.log 2>/dev/null && return 0
        sleep 0.05
    done
    echo "the USB monitor did not open its socket"; cat /var/log/vesk_nqx.log; exit 1
}
# wait_lines PATTERN COUNT: until COUNT event lines match PATTERN (at most 60 s)
wait_lines() {
    for i in $(seq 600); do
        [ "$(grep -c -- "buf=.*$1" /var/log/vesk_nqx.log || true)" -ge "$2" ] && return 0
        sleep 0.1
    done
}
)SH" + body +
           R"SH(
kill $agent; wait $agent || true
echo "--lines"; sed -n 's/^.*\] buf=//p' /var/log/vesk_nqx.log
echo "--errors"; grep ' ERROR \[' /var/log/vesk_nqx.log || true
echo "--stdout"; cat /tmp/stdout
)SH";
}

struct agent_run {
    std::vector<std::string> lines;  // event lines, in the order they were made
    std::vector<std::string> errors; // ERROR lines of the log
    std::string agent_output;        // the agent's standard output and error
    std::string output;
};

agent_run run(const std::string& body, const std::string& config_extra = "") {
    vesk_testing::ns_options options;
    options.hostname = "usb-host";
    options.plain_config =
        std::string("[SERVER]\nSERVERIP=10.20.30.40\n") + quiet_workers + config_extra;
    const auto result = run_in_namespace(script(body), options);
    agent_run r;
    r.output = result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<std::string>* into = nullptr;
    for (const auto& line : lines_of(result.output)) {
        if (line == "--lines") {
            into = &r.lines;
        } else if (line == "--errors") {
            into = &r.errors;
        } else if (line == "--stdout") {
            break;
        } else if (into != nullptr) {
            into->push_back(line);
        }
    }
    const size_t at = result.output.find("\n--stdout\n");
    if (at != std::string::npos) {
        r.agent_output = result.output.substr(at);
    }
    EXPECT_NE(r.agent_output.find("vesk-fenwatch is running"), std::string::npos) << r.output;
    EXPECT_EQ(r.agent_output.find("Sanitizer"), std::string::npos) << r.agent_output;
    EXPECT_EQ(r.agent_output.find("runtime error"), std::string::npos) << r.agent_output;
    return r;
}

const std::string time_re = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

TEST(UsbMonitorAgent, AStickPluggedInAndPulledOut) {
    SKIP_UNLESS_NAMESPACES();
    const auto r = run(R"SH(
dev 1-1 "Cruzer Blade" SanDisk 5567 0781 08
start_agent
p=/devices/pci0000:00/0000:00:14.0/usb1/1-1
uevent add@$p,usb,usb_device add@$p/1-1:1.0,usb,usb_interface add@$p/1-1:1.0/host6,scsi \
    bind@$p/1-1:1.0,usb,usb_interface bind@$p,usb,usb_device add@$p,usb,usb_device
wait_lines ' 17 ' 1
uevent unbind@$p/1-1:1.0,usb,usb_interface remove@$p/1-1:1.0,usb,usb_interface \
    unbind@$p,usb,usb_device remove@$p,usb,usb_device remove@$p,usb,usb_device
wait_lines ' 18 ' 1
sleep 0.5
)SH");
    ASSERT_EQ(r.lines.size(), 2u) << r.output;
    const std::string text =
        R"(\{1-1\}\{Cruzer Blade\}\{SanDisk\}\{5567\}\{0781\}\{<1-1:1\.0@08>\})";
    EXPECT_TRUE(
        std::regex_match(r.lines[0], std::regex("<4> " + time_re + " usb-host SVR 5 17 1 " + text)))
        << r.lines[0];
    EXPECT_TRUE(
        std::regex_match(r.lines[1], std::regex("<5> " + time_re + " usb-host SVR 5 18 2 " + text)))
        << r.lines[1];
    EXPECT_TRUE(r.errors.empty()) << r.output;
}

// Every device of a burst is reported once added and once removed, in that order, and the
// monitor loses no message (a lost add would hide its remove).
TEST(UsbMonitorAgent, ABurstLosesNothing) {
    SKIP_UNLESS_NAMESPACES();
    const auto r = run(R"SH(
n=100
adds=(); removes=()
for i in $(seq $n); do
    dev 4-$i "Device $i" "Maker $i" $(printf '%04x' $i) 1d6b $([ $((i % 2)) = 0 ] && echo 08 || echo ff)
    p=/devices/pci0000:00/usb4/4-$i
    adds+=(add@$p,usb,usb_device add@$p/4-$i:1.0,usb,usb_interface bind@$p/4-$i:1.0,usb,usb_interface
           bind@$p,usb,usb_device change@$p,usb,usb_device)
    removes+=(remove@$p/4-$i:1.0,usb,usb_interface remove@$p,usb,usb_device)
done
start_agent
uevent "${adds[@]}"
uevent "${removes[@]}"
echo "sent $(( ${#adds[@]} + ${#removes[@]} )) uevents"
wait_lines ' 18 ' $n
)SH");
    std::map<std::string, std::vector<std::string>> codes_of; // bus -> codes, in order
    const std::regex line_re("<[45]> " + time_re + R"( usb-host SVR 5 (1[78]) [12] \{(4-\d+)\}.*)");
    for (const auto& line : r.lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
        codes_of[m[2]].push_back(m[1]);
    }
    EXPECT_NE(r.output.find("sent 700 uevents"), std::string::npos) << r.output;
    EXPECT_EQ(codes_of.size(), 100u) << r.output;
    for (const auto& [bus, codes] : codes_of) {
        EXPECT_EQ(codes, (std::vector<std::string>{"17", "18"})) << bus;
    }
    EXPECT_TRUE(r.errors.empty()) << r.output;
}

TEST(UsbMonitorAgent, TheClassSurvivesALongNameAndSteersTheFilter) {
    SKIP_UNLESS_NAMESPACES();
    const auto r = run(R"SH(
dev 1-2 "$(printf 'P%.0s' $(seq 300))" "$(printf 'M%.0s' $(seq 300))" 5567 0781 08
dev 1-3 "Receiver" Logitech c52b 046d 03
dev 1-4 "Adapter" Realtek 8179 0bda ff
start_agent
uevent add@/devices/usb1/1-2 add@/devices/usb1/1-3 add@/devices/usb1/1-4
wait_lines ' 17 ' 2
sleep 1
)SH",
                       "ONLY_STORAGE_ALARM=no\nOTHER_USB_ALARM=No\n");
    ASSERT_EQ(r.lines.size(), 2u) << r.output;
    EXPECT_NE(r.lines[0].find(" 17 1 {1-3}{Receiver}{Logitech}{c52b}{046d}{<1-3:1.0@03>}"),
              std::string::npos)
        << r.lines[0];
    EXPECT_NE(r.lines[1].find(" 17 1 {1-4}"), std::string::npos) << r.lines[1];
    // The long-named storage device was dropped by its class, which survived the cut.
    EXPECT_EQ(r.output.find("{1-2}"), std::string::npos) << r.output;
}

} // namespace
