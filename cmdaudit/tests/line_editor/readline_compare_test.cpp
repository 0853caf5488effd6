// Every row of the key table that bash decides alone is typed into GNU readline 8 (the helper
// qmt_readline_reference, on a pty of its own so that readline believes it talks to a terminal),
// and what readline accepted must be what our editor accepted.
#include "editor_run.h"
#include "reference_inputrc.h"
#include "reference_records.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using key_table::key_case;

struct reference_run {
    bool ok = false;
    std::string why;
    editor_outcome out;
};

class scratch_dir {
public:
    scratch_dir() {
        char tmpl[] = "/tmp/qmt_readline_ref.XXXXXX";
        if (::mkdtemp(tmpl))
            path_ = tmpl;
    }
    ~scratch_dir() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes everything to the pty master while draining what readline draws.
bool write_draining(int master, const std::string& bytes) {
    size_t done = 0;
    char sink[4096];
    while (done < bytes.size()) {
        pollfd p{master, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        if (p.revents & POLLIN)
            (void)!::read(master, sink, sizeof sink);
        if (p.revents & POLLOUT) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EAGAIN)
                return false;
            if (n > 0)
                done += static_cast<size_t>(n);
        }
        if (p.revents & (POLLERR | POLLHUP) && !(p.revents & POLLOUT))
            return false;
    }
    return true;
}

void drain_for(int master, int ms) {
    char sink[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN))
            (void)!::read(master, sink, sizeof sink);
    }
}

reference_run run_reference(const key_case& row) {
    reference_run run;
    scratch_dir dir;
    if (dir.path().empty()) {
        run.why = "mkdtemp failed";
        return run;
    }
    const std::string hist = dir.path() + "/history", result = dir.path() + "/result",
                      rc = dir.path() + "/inputrc";
    {
        std::ofstream h(hist);
        for (const auto& line : key_table::start_history())
            h << line << '\n';
        std::ofstream(rc) << reference_inputrc;
    }
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cc[VINTR] = 3;
    raw.c_cc[VEOF] = 4;
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 250;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, &raw, &ws);
    if (pid < 0) {
        run.why = "forkpty failed";
        return run;
    }
    if (pid == 0) {
        const std::string env_rc = "INPUTRC=" + rc, env_home = "HOME=" + dir.path();
        char* const argv[] = {const_cast<char*>(QMT_READLINE_REFERENCE),
                              const_cast<char*>(hist.c_str()), const_cast<char*>(result.c_str()),
                              nullptr};
        char* const envp[] = {const_cast<char*>(env_rc.c_str()),
                              const_cast<char*>(env_home.c_str()), const_cast<char*>("TERM=xterm"),
                              const_cast<char*>("LC_ALL=C.UTF-8"), nullptr};
        ::execve(QMT_READLINE_REFERENCE, argv, envp);
        ::_exit(127);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    drain_for(master, 100); // readline sets the terminal up
    bool wrote = true;
    for (const auto& chunk : row.chunks) {
        wrote = wrote && write_draining(master, chunk);
        // A pause after a lone ESC lets readline's search take it as a plain ESC, as it does
        // when the next key comes later; other chunks follow each other closely.
        drain_for(master, !chunk.empty() && chunk.back() == '\x1b' ? 400 : 30);
    }
    wrote = wrote && write_draining(master, "\x1b[999~");
    int status = 0;
    bool exited = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!exited && std::chrono::steady_clock::now() < until) {
        drain_for(master, 10);
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    std::ifstream in(result, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    bool finished = false;
    if (!wrote)
        run.why = "could not type into the pty";
    else if (!parse_reference_records(text, run.out, finished))
        run.why = "unreadable result: " + printable(text);
    else if (!finished)
        run.why = "readline never saw the end marker; result so far: " + printable(text);
    else
        run.ok = true;
    return run;
}

// QMT_COMPARE_ALL=1 compares the rows kept out too, to see where readline alone differs.
std::vector<key_case> compared_rows() {
    const char* all = std::getenv("QMT_COMPARE_ALL");
    std::vector<key_case> rows;
    for (const auto& row : key_table::cases())
        if (row.not_compared.empty() || (all && *all == '1'))
            rows.push_back(row);
    return rows;
}

class readline_compare_test : public ::testing::TestWithParam<key_case> {};

TEST_P(readline_compare_test, gnu_readline_accepts_the_same_lines) {
    const key_case& row = GetParam();
    const reference_run ref = run_reference(row);
    ASSERT_TRUE(ref.ok) << ref.why;
    const editor_outcome ours = run_editor(row.chunks);
    EXPECT_EQ(printable(ours.lines), printable(ref.out.lines));
    EXPECT_EQ(printable(ours.final_line), printable(ref.out.final_line));
}

INSTANTIATE_TEST_SUITE_P(rows, readline_compare_test, ::testing::ValuesIn(compared_rows()),
                         [](const auto& info) { return info.param.name; });

} // namespace
