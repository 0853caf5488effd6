// The real agent in a private namespace with its connection, listening-port and watched-path
// monitors running: an unlisted connection on 127.0.0.x is reported and cut, a listener outside
// the rules is reported, a change under a watched tmpfs path is reported.
#include "ns_harness.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using vesk_testing::run_in_namespace;

constexpr const char* config = "[SERVER]\n"
                               "SERVERIP=127.0.0.1\n"
                               "NET_INTERVAL=1\n"
                               "PORT_INTERVAL=1\n"
                               "ILL_CON_PERMIT=no\n"
                               "IP_WHITELIST=tcp,127.0.0.20-127.0.0.30,0\n"
                               "PROCESS=sshd\n"
                               "PORT_WHITELIST=7100\n"
                               "PORT_BLACKLIST=\n"
                               "MONPATH=/tmp/watched/\n";

// A server on 127.0.0.5:7000 with a client from 127.0.0.6, and a listed pair 127.0.0.21 to
// 127.0.0.22:7100 (discon.sh cuts every connection to a peer, so the pairs share no address);
// prints which of the two the agent cut within a few seconds.
constexpr const char* peers = R"(
import socket, time, select
def listener(ip, port):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((ip, port)); s.listen(8); return s
def client(src, ip, port):
    c = socket.socket(); c.bind((src, 0)); c.connect((ip, port)); return c
l1 = listener("127.0.0.5", 7000); l2 = listener("127.0.0.22", 7100)
bad = client("127.0.0.6", "127.0.0.5", 7000); a1 = l1.accept()[0]
good = client("127.0.0.21", "127.0.0.22", 7100); a2 = l2.accept()[0]
open("/tmp/peers.ready", "w").close()
def cut(s):
    r, _, _ = select.select([s], [], [], 0)
    if not r: return False
    try: return s.recv(1) == b""
    except OSError: return True
def port_reported():
    try: return "illegal port:[tcp 127.0.0.5 7000" in open("/var/log/vesk_nqx.log").read()
    except OSError: return False
deadline = time.time() + 8
while time.time() < deadline and not cut(bad): time.sleep(0.2)
print("unlisted cut:", cut(bad)); print("listed cut:", cut(good))
# The listeners live until the port monitor has seen them, however late its pass comes.
deadline = time.time() + 8
while time.time() < deadline and not port_reported(): time.sleep(0.2)
)";

TEST(HostMonitors, ConnectionsPortsAndWatchedPathsInTheRealAgent) {
    SKIP_UNLESS_NAMESPACES();
    vesk_testing::ns_options options;
    options.plain_config = config;
    const std::string script = std::string(R"(
        mkdir -p /tmp/watched
        "$AGENT" > /tmp/stdout 2>&1 &
        agent=$!
        for i in $(seq 100); do
            grep -q 'start run_monitor_file' /var/log/vesk_nqx.log 2>/dev/null && break
            sleep 0.05
        done
        sleep 0.5
        echo x > /tmp/watched/a
        python3 -c ')") + peers +
                               R"(' 
        sleep 1.5
        kill -TERM $agent; wait $agent
        echo "--log"; cat /var/log/vesk_nqx.log
    )";
    const auto r = run_in_namespace(script, options);
    const std::string& out = r.output;
    EXPECT_NE(out.find("unlisted cut: True"), std::string::npos) << out;
    EXPECT_NE(out.find("listed cut: False"), std::string::npos) << out;
    EXPECT_NE(out.find("illegal ip:[tcp:127.0.0.6:"), std::string::npos) << out;
    EXPECT_EQ(out.find("illegal ip:[tcp:127.0.0.21:"), std::string::npos) << out;
    EXPECT_NE(out.find("illegal port:[tcp 127.0.0.5 7000 LISTEN"), std::string::npos) << out;
    EXPECT_EQ(out.find("illegal port:[tcp 127.0.0.22 7100 "), std::string::npos) << out;
    EXPECT_NE(out.find("event=root /tmp/watched/a 0 0 0\n"), std::string::npos) << out;
}

} // namespace
