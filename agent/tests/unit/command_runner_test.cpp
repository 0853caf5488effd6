#include "command_runner.h"
#include "common.h"
#include "log_capture.h"
#include "speed_bound.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using runner_log = log_capture;
using clock_type = std::chrono::steady_clock;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// Children of this process that still exist, zombies included.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = read_file(e.path() / "stat");
        const auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == getpid()) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

TEST_F(runner_log, SystemForms) {
    EXPECT_EQ(vesk_system(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(vesk_system("no-such-command-here 2>/dev/null"), 0); // the shell ran and failed
    EXPECT_EQ(vesk_system("exit 3"), 0);
    EXPECT_EQ(vesk_system(std::string("printf 'a\\nb'; exit 5")), "a\nb");
    EXPECT_EQ(vesk_system(std::string("head -c 5 /dev/zero")), std::string(5, '\0'));
    EXPECT_EQ(take_log(), "");

    EXPECT_EQ(vesk_system(""), -1);
    EXPECT_TRUE(logged_once("ERROR", "popen error(Invalid argument)\n"));
    EXPECT_EQ(vesk_system(std::string()), "");
    EXPECT_TRUE(logged_once("ERROR", "popen error(Invalid argument)\n"));
}

TEST(command_runner, OutputFarLargerThanAPipeIsReadWhole) {
    const std::string shell = vesk_system(std::string("head -c 1048576 /dev/zero | tr '\\0' a"));
    EXPECT_EQ(shell.size(), 1048576u);
    EXPECT_EQ(shell.find_first_not_of('a'), std::string::npos);

    const run_result r = vesk_run({"head", "-c", "1048576", "/dev/urandom"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.size(), 1048576u);
}

TEST(command_runner, RunStatusAndArguments) {
    const struct {
        std::vector<std::string> argv;
        int status;
        std::string output;
    } cases[] = {
        {{"true"}, 0, ""},
        {{"/bin/false"}, 1, ""},
        {{"sh", "-c", "exit 7"}, 7, ""},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        {{"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL, ""},
        {{"/no/such/program"}, -1, ""},
        {{"no-such-program-in-path"}, -1, ""},
        {{""}, -1, ""},
        {{}, -1, ""},
        {{"cat"}, 0, ""}, // stdin is /dev/null: cat ends at once
        // Arguments reach the program as they are; no shell looks at them.
        {{"printf", "%s|", "a b", "$(reboot)", ";x", "`id`"}, 0, "a b|$(reboot)|;x|`id`|"},
    };
    for (const auto& c : cases) {
        const run_result r = vesk_run(c.argv);
        const std::string name = c.argv.empty() ? "(none)" : c.argv[0];
        EXPECT_EQ(r.status, c.status) << name;
        EXPECT_EQ(r.output, c.output) << name;
    }
}

// What reaches this process's own standard error while `body` runs.
std::string own_stderr_during(const std::function<void()>& body, const fs::path& file) {
    const int seen = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int own = ::dup(STDERR_FILENO);
    if (seen < 0 || own < 0 || ::dup2(seen, STDERR_FILENO) < 0) {
        ADD_FAILURE() << "cannot redirect standard error";
        return "";
    }
    body();
    ::dup2(own, STDERR_FILENO);
    ::close(own);
    ::close(seen);
    return read_file(file);
}

// The quiet form keeps the output and drops standard error ("2>/dev/null"); the discarding form
// drops both and gives the status. Neither lets the child write on the agent's standard error.
TEST_F(runner_log, QuietAndDiscardingFormsKeepStandardErrorToThemselves) {
    const std::vector<std::string> noisy = {"sh", "-c", "echo out; echo err >&2; exit 3"};
    run_result quiet{};
    int discarded = 0;
    const std::string seen = own_stderr_during(
        [&] {
            quiet = vesk_run_quiet(noisy);
            discarded = vesk_run_discarded(noisy);
        },
        dir_ / "stderr");
    EXPECT_EQ(seen, "");
    EXPECT_EQ(quiet.status, 3);
    EXPECT_EQ(quiet.output, "out\n");
    EXPECT_EQ(discarded, 3);
    EXPECT_EQ(vesk_run_discarded({"/no/such/program"}), -1);
    // The ordinary form still hands standard error on.
    EXPECT_EQ(own_stderr_during([&] { vesk_run(noisy); }, dir_ / "stderr2"), "err\n");
}

TEST_F(runner_log, RunCreatesTheOutputFileItself) {
    const fs::path out = dir_ / "result";
    std::ofstream(out) << "old content that is longer";
    fs::permissions(out, fs::perms(0666));
    run_result r = vesk_run({"printf", "new"}, out.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(read_file(out), "new");
    struct stat st;
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link placed at the name is replaced; its target stays as it was.
    const fs::path target = dir_ / "target";
    std::ofstream(target) << "precious";
    fs::remove(out);
    fs::create_symlink(target, out);
    r = vesk_run({"printf", "mine"}, out.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(read_file(out), "mine");
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_EQ(take_log(), "");

    r = vesk_run({"true"}, (dir_ / "no-dir" / "x").string());
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(take_log().find(" ERROR ["), std::string::npos);
}

// Blocks SIGTERM in this thread, ignores SIGPIPE and catches SIGUSR1, as the agent's threads do,
// and restores all three.
class agent_like_signals {
public:
    agent_like_signals() {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, &old_mask_);
        struct sigaction ign = {};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ign, &old_pipe_);
        struct sigaction catcher = {};
        catcher.sa_handler = [](int) {};
        sigaction(SIGUSR1, &catcher, &old_usr1_);
    }
    ~agent_like_signals() {
        sigaction(SIGUSR1, &old_usr1_, nullptr);
        sigaction(SIGPIPE, &old_pipe_, nullptr);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

private:
    sigset_t old_mask_;
    struct sigaction old_pipe_;
    struct sigaction old_usr1_;
};

const char* const clean_state = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";

TEST(command_runner, ChildrenStartWithACleanSignalState) {
    const agent_like_signals agent;
    const std::string mine = read_file("/proc/thread-self/status");
    ASSERT_EQ(mine.find("SigBlk:\t0000000000000000"), std::string::npos);
    ASSERT_EQ(mine.find("SigIgn:\t0000000000000000"), std::string::npos);

    const char* const grep = "grep -E '^Sig(Blk|Ign)' /proc/self/status";
    EXPECT_EQ(vesk_system(std::string(grep)), clean_state);
    EXPECT_EQ(vesk_run({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}).output, clean_state);
}

TEST(command_runner, ForkedChildrenCanResetTheirSignals) {
    const agent_like_signals agent;
    int fds[2];
    ASSERT_EQ(pipe_above_stdio(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        reset_child_signals();
        dup2(fds[1], STDOUT_FILENO);
        execlp("grep", "grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status", nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    EXPECT_EQ(wait_child(pid), 0);
    EXPECT_EQ(out, clean_state);
}

// A long command of one thread must not hold the pipe of another thread's command open.
TEST(command_runner, LongCommandDoesNotDelayAnotherThreadsCommand) {
    std::atomic<bool> started{false};
    std::thread long_one([&] {
        started = true;
        vesk_run({"sleep", "3"});
    });
    while (!started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // sleep holds its pipe by now
    const auto t0 = clock_type::now();
    EXPECT_EQ(vesk_system(std::string("echo short")), "short\n");
    EXPECT_EQ(vesk_run({"echo", "short"}).output, "short\n");
    const auto waited = clock_type::now() - t0;
    EXPECT_LT(waited, std::chrono::milliseconds(static_cast<int>(speed_bound::at_most(1500))));
    long_one.join();
}

TEST(command_runner, NoDescriptorOrZombieLeftAfterTenThousandCommands) {
    const size_t fds_before = open_descriptors();
    constexpr int threads = 4;
    constexpr int per_thread = 2500;
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&failures] {
            for (int i = 0; i < per_thread; ++i) {
                bool ok = true;
                switch (i % 4) {
                case 0:
                    ok = vesk_system("true") == 0;
                    break;
                case 1:
                    ok = vesk_system(std::string("echo x")) == "x\n";
                    break;
                case 2:
                    ok = vesk_run({"true"}).status == 0;
                    break;
                default:
                    ok = vesk_run_discarded({"cat"}) == 0;
                }
                failures += ok ? 0 : 1;
            }
        });
    }
    for (auto& t : pool) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(open_descriptors(), fds_before);
    EXPECT_EQ(child_processes(), std::vector<pid_t>{});
}

} // namespace

namespace {

// A process that is gone: reaped, or a zombie waiting for whoever inherited it.
bool gone(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close_paren = stat.rfind(')');
    return close_paren == std::string::npos || stat.compare(close_paren, 3, ") Z") == 0;
}

bool all_gone_soon(const std::vector<pid_t>& pids) {
    const auto until = clock_type::now() + std::chrono::seconds(2);
    while (clock_type::now() < until) {
        if (std::all_of(pids.begin(), pids.end(), gone)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

using runner_timeout = log_capture;

// A script that ignores SIGTERM and leaves a grandchild that ignores it too: both go with the
// group at the bound, the run reports the time-out, and one ERROR line names the script.
TEST_F(runner_timeout, AHungScriptIsKilledWithItsGroupAtTheBound) {
    const fs::path script = dir_ / "hang.sh";
    std::ofstream(script) << "trap '' TERM\n"
                             "(trap '' TERM; exec sleep 700) &\n"
                             "echo $$ $!\n"
                             "echo oops >&2\n"
                             "exec sleep 701\n";
    const fs::path out = dir_ / "pids";
    const auto start = clock_type::now();
    const run_result r = vesk_run({"/bin/sh", script.string()}, out.string(), 1, true);
    const auto took = clock_type::now() - start;
    EXPECT_EQ(r.status, run_timed_out);
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::milliseconds(static_cast<int>(speed_bound::at_most(3000))));
    EXPECT_TRUE(logged_once(
        "ERROR", script.string() + " did not end within 1 s, its process group was killed\n"));

    std::istringstream pids(read_file(out));
    pid_t child = 0;
    pid_t grandchild = 0;
    std::string oops;
    ASSERT_TRUE(pids >> child >> grandchild >> oops) << read_file(out);
    EXPECT_EQ(oops, "oops"); // standard error went with the output
    EXPECT_TRUE(all_gone_soon({child, grandchild}));
    EXPECT_EQ(child_processes(), std::vector<pid_t>{});
}

// Every form is bounded, the ones without an explicit bound by the default.
TEST_F(runner_timeout, EveryFormEndsAtItsBound) {
    const std::vector<std::string> hang = {"sleep", "702"};
    const struct {
        const char* form;
        std::function<int()> run;
    } cases[] = {
        {"vesk_run", [&] { return vesk_run(hang, "", 1).status; }},
        {"vesk_run_quiet", [&] { return vesk_run_quiet(hang, 1).status; }},
        {"vesk_run_discarded", [&] { return vesk_run_discarded(hang, 1); }},
    };
    for (const auto& c : cases) {
        const auto start = clock_type::now();
        EXPECT_EQ(c.run(), run_timed_out) << c.form;
        EXPECT_LT(clock_type::now() - start,
                  std::chrono::milliseconds(static_cast<int>(speed_bound::at_most(3000))))
            << c.form;
        EXPECT_TRUE(logged_once("ERROR", "sleep did not end within 1 s, its process group was "
                                         "killed\n"))
            << c.form;
    }
    EXPECT_GT(default_run_timeout_seconds, 0);
    EXPECT_EQ(child_processes(), std::vector<pid_t>{});
}

TEST_F(runner_timeout, AProgramThatEndsInTimeGivesItsStatusAndOutput) {
    const auto start = clock_type::now();
    const run_result r = vesk_run({"/bin/sh", "-c", "echo hi; exit 3"}, "", 5);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "hi\n");
    // Its end is seen at once, not at the next look of a polling wait.
    EXPECT_LT(clock_type::now() - start,
              std::chrono::milliseconds(static_cast<int>(speed_bound::at_most(500))));
    EXPECT_EQ(take_log(), "");
}

// The time-out line names the script, never the arguments (which may carry typed text).
TEST(command_runner, RunNameIsTheScript) {
    const struct {
        std::vector<std::string> argv;
        std::string name;
    } cases[] = {
        {{"/usr/share/nqx/get_echo.sh", "root", "pts/1:secret"}, "/usr/share/nqx/get_echo.sh"},
        {{"/bin/bash", "/usr/share/nqx/log.sh", "10.0.0.1"}, "/usr/share/nqx/log.sh"},
        {{"/bin/sh", "-c", "/usr/share/nqx/cycle_send.sh 2>/dev/null"},
         "/usr/share/nqx/cycle_send.sh 2>/dev/null"},
        {{"sh"}, "sh"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_name(c.argv), c.name);
    }
}

} // namespace
