#include "readline_server.h"

#include "fuzz_input.h"
#include "reference_inputrc.h"
#include "reference_records.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

bool write_all(int fd, const void* data, size_t n) {
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool read_all(int fd, void* data, size_t n) {
    auto p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

} // namespace

readline_server::readline_server(const std::string& program) {
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        why_not_ = "GNU readline is not available (no fork server was built)";
        return;
    }
    char tmpl[] = "/tmp/qmt_readline_server.XXXXXX";
    if (!::mkdtemp(tmpl))
        fuzz_fail_errno("mkdtemp");
    dir_ = tmpl;
    const std::string history = dir_ + "/history", inputrc = dir_ + "/inputrc";
    {
        std::ofstream h(history);
        for (const auto& line : key_table::start_history())
            h << line << '\n';
        std::ofstream rc(inputrc);
        rc << reference_inputrc;
        if (!h || !rc)
            fuzz_fail("cannot write the fork server's history and inputrc under " + dir_);
    }
    const std::string size = std::to_string(qmt_readline::max_history_entries);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(history.c_str()),
                          const_cast<char*>(size.c_str()), nullptr};
    const std::string env_rc = "INPUTRC=" + inputrc, env_home = "HOME=" + dir_;
    // The pty comparison's terminal and locale: the key bindings readline takes from terminfo
    // and its UTF-8 handling follow them.
    char* const envp[] = {const_cast<char*>(env_rc.c_str()), const_cast<char*>(env_home.c_str()),
                          const_cast<char*>("TERM=xterm"), const_cast<char*>("LC_ALL=C.UTF-8"),
                          nullptr};
    const piped_child server = spawn_piped(program.c_str(), argv, envp, "the readline fork server");
    pid_ = server.pid;
    to_server_ = server.to;
    from_server_ = server.from;
}

readline_server::~readline_server() {
    if (to_server_ >= 0)
        ::close(to_server_); // the server ends at the end of its input
    if (from_server_ >= 0)
        ::close(from_server_);
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::optional<editor_outcome> readline_server::run(std::string_view keys, std::string& failure) {
    const auto n = static_cast<uint32_t>(keys.size());
    if (!write_all(to_server_, &n, sizeof n) || !write_all(to_server_, keys.data(), keys.size()))
        fuzz_fail_errno("write to the readline fork server");
    uint32_t head[2];
    if (!read_all(from_server_, head, sizeof head))
        fuzz_fail("the readline fork server went away");
    std::string body(head[1], '\0');
    if (!read_all(from_server_, body.data(), body.size()))
        fuzz_fail("the readline fork server went away in an answer");
    if (head[0] != 0) {
        failure = body;
        return std::nullopt;
    }
    editor_outcome out;
    bool finished = false;
    if (!parse_reference_records(body, out, finished) || !finished) {
        failure = "unreadable records: " + fuzz_printable(body);
        return std::nullopt;
    }
    return out;
}
