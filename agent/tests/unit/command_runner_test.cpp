#include "command_runner.h"
#include "common.h"
#include "log_capture.h"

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

TEST(command_runner, PopenRefusesBadArguments) {
    const struct {
        const char* cmd;
        const char* mode;
    } cases[] = {{"true", "rw"}, {"true", ""}, {"true", "x"}, {"true", "re"}, {"", "r"}};
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(vesk_popen(c.cmd, c.mode), nullptr) << c.cmd << " " << c.mode;
        EXPECT_EQ(errno, EINVAL) << c.cmd << " " << c.mode;
    }
}

TEST_F(runner_log, PopenWriteFeedsTheCommandsInput) {
    const fs::path out = dir_ / "fed";
    auto h = vesk_popen("cat > '" + out.string() + "'", "w");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(fcntl(fileno(h.get()), F_GETFD) & FD_CLOEXEC, 0);
    fputs("fed through stdin\n", h.get());
    h.reset(); // closes the stream and reaps cat, so the file is complete
    EXPECT_EQ(read_file(out), "fed through stdin\n");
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
    auto h = vesk_popen(grep, "r");
    ASSERT_NE(h, nullptr);
    char buf[256] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf - 1, h.get()), std::strlen(clean_state));
    EXPECT_STREQ(buf, clean_state);
    h.reset();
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
    auto feeder = vesk_popen("cat > /dev/null", "w"); // its pipe is open while sleep starts
    ASSERT_NE(feeder, nullptr);
    std::atomic<bool> started{false};
    std::thread long_one([&] {
        auto h = vesk_popen("sleep 3", "r");
        started = true;
        if (h) {
            char c;
            while (fread(&c, 1, 1, h.get()) == 1) {
            }
        }
    });
    while (!started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto t0 = clock_type::now();
    EXPECT_EQ(vesk_system(std::string("echo short")), "short\n");
    feeder.reset(); // cat sees end of input only if no one else holds the write end
    EXPECT_EQ(vesk_run({"echo", "short"}).output, "short\n");
    const auto waited = clock_type::now() - t0;
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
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
                default: {
                    auto h = vesk_popen("cat > /dev/null", "w");
                    ok = h && fputs("x", h.get()) >= 0;
                }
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

// A program that hangs is killed with its whole process group once its time is up.
TEST(CommandRunnerTimeout, AHungScriptAndItsChildrenAreKilledAfterTheTimeout) {
    const fs::path out = fs::temp_directory_path() / ("vesk_timeout." + std::to_string(getpid()));
    const auto start = clock_type::now();
    const run_result r =
        vesk_run({"/bin/sh", "-c", "sleep 600 & echo started; echo oops >&2; sleep 601"},
                 out.string(), 1, true);
    const auto took = clock_type::now() - start;
    EXPECT_EQ(r.status, run_timed_out);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(read_file(out), "started\noops\n");
    fs::remove(out);
    // nothing of the group is left, not even the background child
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto ps = vesk_run({"pgrep", "-f", "sleep 60[01]"});
    EXPECT_NE(ps.status, 0) << ps.output;
}

TEST(CommandRunnerTimeout, AProgramThatEndsInTimeGivesItsStatusAndOutput) {
    const run_result r = vesk_run({"/bin/sh", "-c", "echo hi; exit 3"}, "", 5);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "hi\n");
}

} // namespace
