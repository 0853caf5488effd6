// M_SERIAL: the port line rules as a table, and whole passes of the real serial.sh over device
// files under a tmpfs /dev held open by processes of the test's own namespaces.
#include "script_passes.h"
#include "serial_monitor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

// --- The program's scan against the bash and perl scan it replaced -------------------------------

// Runs the reference scan and the installed script: "label status: lines" (each line followed by
// ';') when both gave the same, else both results under "label differs".
std::string compared(const std::string& label) {
    const run_result old_scan = vesk_run(
        {"/bin/bash", config_sandbox::source_dir() + "/agent/tests/reference/serial_perl_scan.sh"});
    const run_result new_scan = vesk_run({vesk_paths::serial_script});
    auto text = [](const run_result& r) {
        std::string t = std::to_string(r.status) + ": " + r.output;
        std::replace(t.begin(), t.end(), '\n', ';');
        return t;
    };
    if (old_scan.status == new_scan.status && old_scan.output == new_scan.output) {
        return label + " " + text(old_scan) + "\n";
    }
    return label + " differs: perl " + text(old_scan) + " program " + text(new_scan) + "\n";
}

// A /proc of links written by hand, over the real one: duplicates, a deleted port, look-alike
// paths, names that are no pid, a process without descriptors and one whose entry is no link.
std::string crafted_proc(bool with_self) {
    if (::mount("tmpfs", "/proc", "tmpfs", 0, "mode=0755") != 0) {
        return std::string("cannot mount /proc: ") + std::strerror(errno);
    }
    const std::vector<std::pair<std::string, std::string>> links = {
        {"300/fd/0", "/dev/ttyS1"},         {"300/fd/1", "/dev/ttyS1"},
        {"300/fd/2", "/dev/ttyS10"},        {"300/fd/3", "/dev/ttyUSB0 (deleted)"},
        {"300/fd/4", "/dev/lp00"},          {"300/fd/5", "/dev/ttyS1/"},
        {"12/fd/7", "/dev/ttyUSB0"},        {"12/fd/8", "/dev/ttyS1"},
        {"12/fd/9", "/dev/parport0"},       {"4000/fd/1", "ttyS1"},
        {"4000/fd/2", "/dev/../dev/ttyS1"}, {"4000/fd/3", "/dev/ttyACM3"},
        {"12a/fd/0", "/dev/ttyS1"},         {"x/fd/0", "/dev/lp0"},
        {"5/fd/0", "/dev/ttyAMA0"},         {"5/fd/1", "/dev/ttyS1"},
    };
    std::vector<std::string> dirs = {"77", "88/fd"};
    if (with_self) {
        dirs.push_back("self/fd");
    }
    for (const auto& [link, target] : links) {
        dirs.push_back(link.substr(0, link.rfind('/')));
    }
    for (const auto& d : dirs) {
        std::filesystem::create_directories("/proc/" + d);
    }
    for (const auto& [link, target] : links) {
        if (::symlink(target.c_str(), ("/proc/" + link).c_str()) != 0) {
            return std::string("cannot symlink: ") + std::strerror(errno);
        }
    }
    std::ofstream("/proc/88/fd/0") << "not a link";
    return "";
}

TEST(SerialScan, SameLinesAsTheBashAndPerlScan) {
    SKIP_UNLESS_ROOT();
    holders h;
    const auto r = host_ns::run_in_isolation([&] {
        std::string why = fake_dev();
        if (!why.empty()) {
            return why;
        }
        std::string out = compared("free");
        // Real processes: several on one port, one port held twice by one process, the slave of a
        // pty of a private devpts (a descriptor that is no port), a pty master opened through a
        // port's name, a link to a port, look-alike names, and a port whose held node was
        // replaced.
        // The test's own descriptors are closed on exec: the scans' processes hold no port.
        const dev_t null = ::makedev(1, 3);
        for (const char* name : {"ttyACM3", "ttyAMA0", "parport0", "ttyS", "ttySx", "lp0.1"}) {
            ::mknod((std::string("/dev/") + name).c_str(), S_IFCHR | 0666, null);
        }
        if (::symlink("ttyS1", "/dev/ttyS7") != 0 || ::mkdir("/dev/pts", 0755) != 0 ||
            ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0) {
            return std::string("cannot make a link or devpts: ") + std::strerror(errno);
        }
        // ttyUSB1 is a multiplexer node: each open of it makes a pty of that devpts.
        const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::unlockpt(master) != 0 ||
            ::mknod("/dev/ttyUSB1", S_IFCHR | 0666, ::makedev(5, 2)) != 0) {
            return std::string("cannot make a pty and a port node: ") + std::strerror(errno);
        }
        const std::string pts = ::ptsname(master);
        const std::vector<std::string> held = {
            "/dev/ttyS10", "/dev/ttyS10", "/dev/ttyS1",   "/dev/ttyUSB1", pts,
            "/dev/ttyS7",  "/dev/lp0",    "/dev/ttyACM3", "/dev/ttyS"};
        for (const auto& dev : held) {
            if (h.hold(dev) < 0) {
                return "cannot hold " + dev;
            }
        }
        for (const char* dev : {"/dev/parport0", "/dev/parport0", "/dev/ttyAMA0"}) {
            if (::open(dev, O_RDONLY | O_CLOEXEC) < 0) {
                return std::string("cannot open ") + dev;
            }
        }
        ::unlink("/dev/ttyACM3"); // its holder's link now reads "/dev/ttyACM3 (deleted)"
        ::mknod("/dev/ttyACM3", S_IFCHR | 0666, null);
        out += compared("held");
        // The hand-written trees, with and without /proc/self/fd.
        for (const bool with_self : {true, false}) {
            why = crafted_proc(with_self);
            if (!why.empty()) {
                return why;
            }
            out += compared(with_self ? "crafted" : "crafted, no self");
            ::umount2("/proc", MNT_DETACH);
        }
        ::umount2("/dev/pts", MNT_DETACH);
        for (const auto& e : std::filesystem::directory_iterator("/dev")) {
            if (e.path().filename() != "null") {
                std::filesystem::remove(e.path());
            }
        }
        return out + compared("no port");
    });
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find(" differs"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("free 0: ttyS1#NULL;ttyS10#NULL;ttyUSB0#NULL;lp0#NULL;\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("crafted, no self 1: \n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("no port 0: \n"), std::string::npos) << r.output;
    // Every holder the test made shows: ports held or not, by name.
    const auto held = r.output.find("held 0: ");
    ASSERT_NE(held, std::string::npos) << r.output;
    const std::string line = r.output.substr(held, r.output.find('\n', held) - held);
    for (const char* port : {"ttyS1#", "ttyS10#", "ttyUSB1#", "ttyAMA0#", "lp0#", "parport0#"}) {
        const auto at = line.find(port);
        EXPECT_TRUE(at != std::string::npos && line.compare(at + std::strlen(port), 4, "NULL") != 0)
            << port << " in " << line;
    }
    for (const char* port : {"ttyS7#NULL", "ttyACM3#NULL", "ttyUSB0#NULL"}) {
        EXPECT_NE(line.find(port), std::string::npos) << port << " in " << line;
    }
}

} // namespace
