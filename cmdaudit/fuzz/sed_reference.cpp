#include "sed_reference.h"

#include "fuzz_input.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr int answer_timeout_ms = 10000;

std::string sed_script(const std::string& pattern) {
    std::string escaped;
    for (const char c : pattern)
        escaped += c == ',' ? std::string("\\,") : std::string(1, c);
    return "s," + escaped + ",,g";
}

// Starts sed with its standard input and output on pipes.
pid_t spawn_sed(const std::vector<std::string>& args, int& to_sed, int& from_sed) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("sed"));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>("LC_ALL=C"), const_cast<char*>("PATH=/usr/bin:/bin"),
                    nullptr};
    const piped_child sed = spawn_piped("/bin/sed", argv.data(), envp, "/bin/sed");
    to_sed = sed.to;
    from_sed = sed.from;
    return sed.pid;
}

// Writes `text` (closing the pipe afterwards when `close_after`) while reading the answer, until
// the answer holds `lines` LFs or, with lines < 0, until sed closes its output.
std::string exchange(int& to_sed, int from_sed, const std::string& text, long lines,
                     bool close_after, const std::string& what) {
    std::string answer;
    size_t written = 0;
    long seen = 0;
    if (text.empty() && close_after) {
        ::close(to_sed);
        to_sed = -1;
    }
    while (lines < 0 || seen < lines) {
        pollfd fds[2] = {{from_sed, POLLIN, 0}, {to_sed, POLLOUT, 0}};
        const nfds_t n = to_sed >= 0 && written < text.size() ? 2 : 1;
        const int ready = ::poll(fds, n, answer_timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            fuzz_fail("sed did not answer (" + what + ")");
        if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR))) {
            const ssize_t w = ::write(to_sed, text.data() + written, text.size() - written);
            if (w < 0 && errno != EINTR && errno != EAGAIN)
                fuzz_fail("sed stopped reading (" + what + ")");
            if (w > 0)
                written += static_cast<size_t>(w);
            if (written == text.size() && close_after) {
                ::close(to_sed);
                to_sed = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            const ssize_t r = ::read(from_sed, buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                if (lines < 0)
                    break;
                fuzz_fail("sed ended before its answer (" + what + ")");
            }
            seen += std::count(buf, buf + r, '\n');
            answer.append(buf, static_cast<size_t>(r));
        }
    }
    return answer;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

sed_process::sed_process(const std::string& script) : script_(script) {
    pid_ = spawn_sed({"-u", script}, to_sed_, from_sed_);
}

sed_process::~sed_process() {
    if (to_sed_ >= 0)
        ::close(to_sed_);
    ::close(from_sed_);
    reap(pid_);
}

std::string sed_process::substitute(const std::string& text) {
    if (text.empty())
        return "";
    const bool ends_open = text.back() != '\n';
    const std::string sent = ends_open ? text + '\n' : text;
    const long lines = std::count(sent.begin(), sent.end(), '\n');
    std::string answer = exchange(to_sed_, from_sed_, sent, lines, false, script_);
    if (answer.empty() || answer.back() != '\n')
        fuzz_fail("sed answered past the lines it was sent (" + script_ + ")");
    if (ends_open)
        answer.pop_back();
    return answer;
}

std::string sed_reference::substitute(const std::string& text, const std::string& pattern) {
    const std::string script = sed_script(pattern);
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const auto& entry) { return entry.first == script; });
    if (it == running_.end()) {
        running_.emplace_front(script, std::make_unique<sed_process>(script));
        if (running_.size() > kept)
            running_.pop_back();
    } else {
        running_.splice(running_.begin(), running_, it);
    }
    return running_.front().second->substitute(text);
}

std::string sed_reference::last_line(const std::string& text) {
    int to_sed = -1, from_sed = -1;
    const pid_t pid = spawn_sed({"-n", "$p"}, to_sed, from_sed);
    std::string answer = exchange(to_sed, from_sed, text, -1, true, "-n $p");
    if (to_sed >= 0)
        ::close(to_sed);
    ::close(from_sed);
    reap(pid);
    return answer;
}
