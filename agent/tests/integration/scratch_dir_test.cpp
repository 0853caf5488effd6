// The agent's scratch files live in its root-only directory /run/vesk_nqx/: entries another user
// planted at the old names under /tmp change nothing, and the agent makes or mends the directory
// at start, or refuses to start when the entry there is not a directory of root.
#include "command_prelude.h"
#include "ns_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vesk_testing::lines_of;

const char* const monitors_config =
    "[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2;127.0.0.3/127.0.0.4\n"
    "SERPORT_TCP=10000\nTCP_INIT_FIRST=no\nLOGIN=yes\nLOGOUT=yes\nLOGFAIL=yes\n"
    "PTHREAD_OFF=M_FILE;M_USB;M_GET_UDP\n";

// Plants an entry of the kind $kind (dir, file or link) as uid 65534 at every name the agent's
// scratch files once had under /tmp, then runs the agent with its monitors and checks that a
// session in utmp, a failed log-in in btmp and a signed network-down command all still work.
const char* const planted_script = R"sh(
old="mylog.txt logfail.txt tmp.log vesk_config if.info serial.log who.txt process.log
     network_traffic.log cdrom_change.txt cdrom_add.txt"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
as_nobody touch /tmp/planted.target
for n in $old; do
    case $kind in
    dir) as_nobody mkdir "/tmp/$n" ;;
    file) as_nobody sh -c 'echo planted >"$1"' - "/tmp/$n" ;;
    link) as_nobody ln -s /tmp/planted.target "/tmp/$n" ;;
    esac
done
planted() { for n in $old /planted.target; do stat -c '%n %F %U %s' "/tmp/${n#/}"; done; }
before=$(planted)
utmp_line() { # utmp_line TYPE USER LINE ADDRESS: one record in utmpdump's text form
    printf '[%d] [01234] [%-4.4s] [%-8s] [%-12s] [%-20s] [%-15s] [%s]\n' "$1" "${3#pts}" "$2" \
        "$3" "$4" "$4" "$(date -u +%Y-%m-%dT%H:%M:%S,000000+00:00)"
}
ip link add va type veth peer name vb; ip link set va up; ip link set vb up

start_agent
echo "connected"
utmp_line 7 vtest pts/0 10.0.0.5 | utmpdump -r >/run/utmp 2>/dev/null
wait_for /tmp/sim.out ' SVR 5 15 ' && echo "log-in reported"
# The failed-log-in monitor's first pass sets its position at the end of btmp.
wait_for /usr/share/nqx/logfail.pos ' ' >/dev/null
utmp_line 6 baduser ssh:notty 10.0.0.8 | utmpdump -r >>/var/log/btmp 2>/dev/null
wait_for /tmp/sim.out ' SVR 5 14 ' && echo "failed log-in reported"
send 127.0.0.2 --id netdown-planted1 --type 5
wait_for $log 'Complete network down successful' && echo "network down ran"
ip -o link show va | grep -qv '[<,]UP[,>]' && echo "veth down"
stop_agent

[ "$(planted)" = "$before" ] && echo "planted entries untouched"
# Nothing the agent logged names a planted entry.
for n in $old; do grep -F -m2 "/tmp/$n" $log; done
echo "--sim"; cat /tmp/sim.out
)sh";

TEST(ScratchDir, EntriesPlantedAtTheOldTmpNamesChangeNothing) {
    SKIP_UNLESS_NAMESPACES();
    for (const char* kind : {"dir", "file", "link"}) {
        vesk_testing::ns_options options;
        options.plain_config = monitors_config;
        const auto r = vesk_testing::run_in_namespace(std::string(vesk_testing::shell_prelude) +
                                                          "kind=" + kind + "\n" + command_prelude +
                                                          planted_script,
                                                      options);
        const std::string& out = r.output;
        EXPECT_EQ(out.substr(0, out.find("--sim\n")),
                  "connected\nlog-in reported\nfailed log-in reported\nnetwork down ran\n"
                  "veth down\nplanted entries untouched\n")
            << kind << "\n"
            << out;
        EXPECT_NE(out.find(" SVR 5 15 127.0.0.1 10.0.0.5 "), std::string::npos) << kind;
        EXPECT_NE(out.find(" SVR 5 14 127.0.0.1 10.0.0.8 "), std::string::npos) << kind;
    }
}

// Starts the agent after `setup` has made (or not made) /run/vesk_nqx; prints whether it still
// runs once it had the time to connect (or its exit status), whether a device saw it connect,
// what stands at /run/vesk_nqx, and the messages of its ERROR lines.
const char* const start_script = R"sh(
(cd /tmp/agentdir && exec "$AGENT" >/tmp/stdout 2>&1) &
agent=$!
for i in $(seq 200); do
    grep -q '127.0.0.2 accepted' /tmp/sim.out && break
    kill -0 $agent 2>/dev/null || break
    sleep 0.05
done
if kill -0 $agent 2>/dev/null; then
    echo "running"
    kill $agent
    wait $agent
else
    wait $agent
    echo "status=$?"
fi
sleep 0.2
grep -q 'accepted' /tmp/sim.out && echo "connected" || echo "not connected"
stat -c '%F %a %u' /run/vesk_nqx
grep ' ERROR ' $log | sed 's/^[^]]*\] //'
)sh";

TEST(ScratchDir, MadeOrMendedAtStartAndTheAgentRefusesAnyOtherEntry) {
    SKIP_UNLESS_NAMESPACES();
    const std::string refused = "status=1\nnot connected\n";
    const std::string why = "scratch directory /run/vesk_nqx/ ";
    const std::string not_started = ", vesk-fenwatch does not start\n";
    const struct {
        const char* name;
        const char* setup;
        std::string want; // a started agent's whole output begins so, a refused one's is all so
    } cases[] = {
        {"missing: made 0700", ":", "running\nconnected\ndirectory 700 0\n"},
        {"root's with 0755: set to 0700", "mkdir -m 0755 /run/vesk_nqx",
         "running\nconnected\ndirectory 700 0\n"},
        {"root's with 1777: set to 0700", "mkdir /run/vesk_nqx && chmod 1777 /run/vesk_nqx",
         "running\nconnected\ndirectory 700 0\n"},
        {"a link to a root directory", "mkdir -m 0700 /run/real && ln -s real /run/vesk_nqx",
         refused + "symbolic link 777 0\n" + why + "is a symbolic link" + not_started},
        {"a regular file", "touch /run/vesk_nqx && chmod 0700 /run/vesk_nqx",
         refused + "regular empty file 700 0\n" + why + "is not a directory" + not_started},
        {"a directory of uid 65534", "mkdir -m 0700 /run/vesk_nqx && chown 65534 /run/vesk_nqx",
         refused + "directory 700 65534\n" + why + "is owned by uid 65534, not root" + not_started},
    };
    for (const auto& c : cases) {
        vesk_testing::ns_options options;
        options.plain_config = monitors_config;
        const auto r =
            vesk_testing::run_in_namespace(std::string(vesk_testing::shell_prelude) +
                                               command_prelude + c.setup + "\n" + start_script,
                                           options);
        if (c.want.rfind(refused, 0) == 0) {
            EXPECT_EQ(r.output, c.want) << c.name;
        } else {
            // Other monitors may log failures of their own in the namespace, but none about the
            // scratch directory.
            EXPECT_EQ(r.output.substr(0, c.want.size()), c.want) << c.name << "\n" << r.output;
            EXPECT_EQ(r.output.find(why), std::string::npos) << c.name << "\n" << r.output;
        }
    }
}

} // namespace
