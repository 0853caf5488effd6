// The real agent and the real device simulator in a private namespace: the start-up connects,
// with and without the wait for the network, and event lines arriving at the devices.
#include "ns_harness.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using vesk_testing::ns_options;
using vesk_testing::run_in_namespace;

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Starts the simulator on `addresses` (after `delay` seconds) and the agent, waits until the agent
// has started its workers and the simulator shows an event on 127.0.0.2 (or 8 s pass), then
// prints the simulator's lines and the log.
std::string link_script(const std::string& addresses, const std::string& delay) {
    return R"(
        sim=$BUILD_DIR/testing/device_sim/device_sim
        mkfifo /tmp/sim.ctl
        (sleep )" +
           delay + R"(; exec "$sim" --port 10000 )" + addresses + R"( </tmp/sim.ctl >/tmp/sim.out) &
        exec 3<>/tmp/sim.ctl
        "$AGENT" >/dev/null 2>&1 &
        for i in $(seq 160); do
            grep -q 'start monitors!!!' /var/log/vesk_nqx.log 2>/dev/null &&
                grep -q '^127.0.0.2 event ' /tmp/sim.out 2>/dev/null && break
            sleep 0.05
        done
        echo "--sim"; cat /tmp/sim.out
        echo "--log"; cat /var/log/vesk_nqx.log
    )";
}

ns_options with_devices(const std::string& extra) {
    ns_options o;
    o.plain_config = "[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2;127.0.0.3/127.0.0.4;"
                     "127.0.0.5\nSERPORT_TCP=10000\n" +
                     extra;
    return o;
}

TEST(DeviceLink, StartUpConnectsEveryAddressAndEventsReachTheDevice) {
    SKIP_UNLESS_NAMESPACES();
    const auto options = with_devices("");
    auto r = run_in_namespace(link_script("127.0.0.2 127.0.0.3 127.0.0.5", "0"), options);
    const std::string& out = r.output;
    const char* in_order[] = {
        "connecting network device!!!\n",
        "connect the host which ip is (127.0.0.2) successful!\n",
        "connect the host which ip is (127.0.0.3) successful!\n",
        "connect the host which ip is (127.0.0.4) failed!\tPlease check if the device is turned "
        "on!!!\n",
        "connect the host which ip is (127.0.0.5) successful!\n",
        "connected network device!!!\n"};
    size_t at = out.find("--log");
    for (const char* line : in_order) {
        at = out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(count_of(out, "connect network success!!!"), 0u) << out;
    for (const char* a : {"127.0.0.2 accepted", "127.0.0.3 accepted", "127.0.0.5 accepted"}) {
        EXPECT_EQ(count_of(out, a), 1u) << a << "\n" << out;
    }
    // The device's events go out on its first address, framed: the simulator decoded them.
    EXPECT_NE(out.find("127.0.0.2 event <"), std::string::npos) << out;
    EXPECT_EQ(out.find("malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("127.0.0.3 event"), std::string::npos) << out;
}

TEST(DeviceLink, TcpInitFirstWaitsForALateDeviceThenConnectsItsSecondAddress) {
    SKIP_UNLESS_NAMESPACES();
    const auto options = with_devices("TCP_INIT_FIRST=yes\n");
    auto r = run_in_namespace(link_script("127.0.0.2 127.0.0.3", "2.5"), options);
    const std::string& out = r.output;
    const size_t log = out.find("--log");
    ASSERT_NE(log, std::string::npos) << out;
    const char* in_order[] = {"connecting network device!!!\n", "connect network success!!!\n",
                              "connect the host which ip is (127.0.0.3) successful!\n",
                              "connected network device!!!\n", "start monitors!!!\n"};
    size_t at = log;
    for (const char* line : in_order) {
        at = out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(count_of(out, "connect network success!!!"), 1u) << out;
    // The first addresses are only waited for, not logged; the device that did not answer keeps
    // its second address for the reconnector.
    EXPECT_EQ(count_of(out, "connect the host which ip is"), 1u) << out;
    EXPECT_EQ(count_of(out, "127.0.0.5"), 0u) << out;
    EXPECT_EQ(count_of(out, "127.0.0.2 accepted"), 1u) << out;
    EXPECT_EQ(count_of(out, "127.0.0.3 accepted"), 1u) << out;
}

} // namespace
