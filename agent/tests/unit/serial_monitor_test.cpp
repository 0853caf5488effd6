// M_SERIAL: the port line rules as a table, and whole passes of the real serial.sh over device
// files under a tmpfs /dev held open by processes of the test's own namespaces.
#include "script_passes.h"
#include "serial_monitor.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/sysmacros.h>

namespace {

using namespace script_passes;

TEST(SerialLines, NamesAndHoldersAreComparedWhole) {
    const std::vector<pass_row> passes = {
        {{"ttyS1#NULL", "ttyS10#NULL"}, {}}, // free, never seen occupied
        {{"ttyS1#NULL", "ttyS10#1234"}, {"3:1 ttyS10"}},
        {{"ttyS1#NULL", "ttyS10#1234"}, {}}, // a free ttyS1 is not ttyS10
        {{"ttyS1#55", "ttyS10#1234"}, {"3:1 ttyS1"}},
        {{"ttyS1#55", "ttyS10#123"}, {"3:0 ttyS10"}}, // another holder: freed ...
        {{"ttyS1#55", "ttyS10#123"}, {"3:1 ttyS10"}}, // ... and occupied again
        {{"ttyS1#55,66", "ttyS10#123"}, {"3:0 ttyS1"}},
        {{"ttyS1#NULL", "ttyS10#NULLX"}, {"3:0 ttyS10"}}, // only NULL itself is free
        {{"ttyS10#NULLX"}, {"3:1 ttyS10"}},
        {{"lp0#77", "bad line", "#"}, {"3:1 lp0"}}, // malformed lines are skipped
        {{}, {}},                                   // gone from the output: no report
    };
    std::vector<serial_info> list;
    for (size_t i = 0; i < passes.size(); ++i) {
        std::vector<std::string> got;
        for (const auto& line : passes[i].lines) {
            msg_st msg;
            std::memset(&msg, 0, sizeof msg);
            if (parse_serial_info(list, line, msg) == 0) {
                got.push_back(std::string(1, static_cast<char>(msg.type)) + ":" +
                              msg.operation_result);
            }
        }
        EXPECT_EQ(joined(got), joined(passes[i].records)) << "pass " << i;
    }
}

TEST(SerialLines, TextIsCutTo255Bytes) {
    std::vector<serial_info> list;
    msg_st msg;
    const std::string name(400, 'n');
    ASSERT_EQ(parse_serial_info(list, name + "#1", msg), 0);
    EXPECT_EQ(std::string(msg.operation_result), "1 " + name.substr(0, 253));
    EXPECT_EQ(msg.pid, 0u);
    EXPECT_EQ(msg.operation_len, 0u);
}

// --- Real script, device files held open --------------------------------------------------------

// A private /dev: null for the agent's children, character-device stand-ins for the ports (the
// numbers of /dev/null, so that anyone may open them) and a regular file that is no port.
std::string fake_dev() {
    if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
        return std::string("cannot mount /dev: ") + std::strerror(errno);
    }
    const dev_t null = ::makedev(1, 3);
    for (const char* name : {"null", "ttyS1", "ttyS10", "ttyUSB0", "lp0"}) {
        if (::mknod((std::string("/dev/") + name).c_str(), S_IFCHR | 0666, null) != 0) {
            return std::string("cannot mknod: ") + std::strerror(errno);
        }
    }
    std::ofstream("/dev/ttyS2") << "";
    return "";
}

// Processes holding one port open each, started and ended by the steps.
class holders {
public:
    pid_t hold(const std::string& dev) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return -1;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            const int fd = ::open(dev.c_str(), O_RDONLY);
            (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char c = 0;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        return c == 'y' ? pid : -1;
    }
    void end(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST(SerialMonitor, PortsHeldOpenAreOccupiedAndFreedByExactName) {
    SKIP_UNLESS_ROOT();
    holders h;
    std::map<std::string, pid_t> pids;
    std::string saved_script;
    const std::vector<script_step> steps = {
        {"none held", [] {}, true, {}},
        {"ttyS10 held", [&] { pids["a"] = h.hold("/dev/ttyS10"); }, true, {"3:1 ttyS10"}},
        {"ttyS1 still free", [] {}, true, {}},
        {"ttyS1 held", [&] { pids["b"] = h.hold("/dev/ttyS1"); }, true, {"3:1 ttyS1"}},
        {"ttyS10 released", [&] { h.end(pids["a"]); }, true, {"3:0 ttyS10"}},
        {"ttyS1 taken over",
         [&] {
             h.end(pids["b"]);
             pids["c"] = h.hold("/dev/ttyS1");
         },
         true,
         {"3:0 ttyS1"}},
        {"next pass", [] {}, true, {"3:1 ttyS1"}},
        {"lp0 and ttyUSB0 held",
         [&] {
             pids["d"] = h.hold("/dev/lp0");
             pids["e"] = h.hold("/dev/ttyUSB0");
         },
         true,
         {"3:1 ttyUSB0", "3:1 lp0"}},
        {"script fails",
         [&] {
             saved_script = config_sandbox::read_file(vesk_paths::serial_script);
             replace_script(vesk_paths::serial_script, "#!/bin/bash\nexit 2\n");
             h.end(pids["d"]);
         },
         false,
         {}},
        {"script back",
         [&] { replace_script(vesk_paths::serial_script, saved_script); },
         true,
         {"3:0 lp0"}},
    };
    const auto r = host_ns::run_in_isolation([&] {
        const std::string why = fake_dev();
        if (!why.empty()) {
            return why;
        }
        std::ostringstream out;
        std::vector<serial_info> list;
        out << run_steps(steps, [&] { return serial_pass(list); });
        // The script's own lines name each holder by its pid, and free ports NULL.
        const pid_t two = h.hold("/dev/ttyUSB0");
        const run_result script = vesk_run({vesk_paths::serial_script});
        out << "script=" << script.status << "\n" << script.output;
        out << "want\n"
            << "ttyS1#" << pids["c"] << "\nttyS10#NULL\nttyUSB0#" << pids["e"] << "," << two
            << "\nlp0#NULL\n";
        return out.str();
    });
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string want = expected_report(steps);
    const auto script_at = r.output.find("script=");
    ASSERT_NE(script_at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(0, script_at), want);
    // The script's part: its output must equal the expected lines after "want".
    const std::string tail = r.output.substr(script_at);
    const auto want_at = tail.find("want\n");
    ASSERT_NE(want_at, std::string::npos) << tail;
    EXPECT_EQ(tail.substr(0, want_at), "script=0\n" + tail.substr(want_at + 5)) << tail;
}

} // namespace
