// qmt-session: a terminal session that audits what its user types and reads. It runs the
// user's shell in a pty of its own and hands every typed and printed chunk to the audit
// library's monitor_cmd; without the library it is a plain session (no one is locked out).
#include "audit_library.h"
#include "prompt_file.h"
#include "relay.h"
#include "session_env.h"
#include "session_options.h"
#include "terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qmt_session;

namespace {

constexpr int exec_failed_status = 127;

const char usage[] =
    "usage: qmt-session [--library PATH] [--shell PATH] [--] [shell arguments...]\n"
    "Runs the user's shell in an audited terminal session.\n";

// Set while the session holds the terminal raw or owns the prompt file, for the fatal-signal
// handler.
raw_terminal* the_terminal = nullptr;
prompt_file* the_prompt_file = nullptr;

void fatal_cleanup_now() noexcept {
    if (the_terminal != nullptr)
        the_terminal->restore();
    if (the_prompt_file != nullptr)
        the_prompt_file->remove_now();
}

void say(const std::string& text) {
    std::fprintf(stderr, "qmt-session: %s\n", text.c_str());
}

std::string self_path() {
    char buf[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) {
        say(std::string("gethostname: ") + std::strerror(errno));
        return "";
    }
    return buf;
}

// The shell inherits a clean signal state, whatever the session set up for itself.
void reset_signals() {
    for (int sig : {SIGCHLD, SIGWINCH, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGSEGV, SIGBUS,
                    SIGFPE, SIGILL, SIGABRT})
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_shell(const std::string& shell, const options& opts) {
    std::vector<std::string> args{shell_argv0(shell, opts.login)};
    args.insert(args.end(), opts.shell_args.begin(), opts.shell_args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    reset_signals();
    ::execv(shell.c_str(), argv.data());
    std::fprintf(stderr, "qmt-session: execv %s: %s\n", shell.c_str(), std::strerror(errno));
    ::_exit(exec_failed_status);
}

// The child's end: the pty becomes its controlling terminal and its standard streams.
[[noreturn]] void start_shell_on(int slave, const std::string& shell, const options& opts) {
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) {
        std::fprintf(stderr, "qmt-session: making the pty the shell's terminal: %s\n",
                     std::strerror(errno));
        ::_exit(exec_failed_status);
    }
    for (int fd = 0; fd < 3; ++fd)
        if (::dup2(slave, fd) < 0)
            ::_exit(exec_failed_status);
    // Nothing of the session's own (the audit library's descriptors included) reaches the shell.
    ::close_range(3, ~0U, 0);
    exec_shell(shell, opts);
}

int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return 1;
}

struct pty_pair {
    int master = -1, slave = -1;
    std::string slave_name;
};

std::optional<pty_pair> open_pty(bool user_is_tty) {
    struct termios outer;
    struct winsize ws;
    const bool have_termios = user_is_tty && ::tcgetattr(STDIN_FILENO, &outer) == 0;
    const bool have_ws = user_is_tty && ::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0;
    pty_pair p;
    char name[PATH_MAX] = {};
    if (::openpty(&p.master, &p.slave, name, have_termios ? &outer : nullptr,
                  have_ws ? &ws : nullptr) != 0) {
        say(std::string("openpty: ") + std::strerror(errno));
        return std::nullopt;
    }
    ::fcntl(p.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(p.slave, F_SETFD, FD_CLOEXEC);
    p.slave_name = name;
    return p;
}

std::string outer_terminal() {
    char name[PATH_MAX] = {};
    if (::isatty(STDIN_FILENO) && ::ttyname_r(STDIN_FILENO, name, sizeof name) == 0)
        return name;
    return "";
}

int run_session(const options& opts) {
    const std::optional<session_user> user = real_user();
    if (!user)
        say("no passwd entry for uid " + std::to_string(::getuid()) + "; USER and HOME are kept");
    const std::string shell = choose_shell(opts, user ? user->shell : "", self_path());

    // A command without a terminal (scp, sftp, rsync, "ssh host cmd") needs a clean byte
    // channel and has nothing typed at a prompt: it runs as the shell would run it.
    const bool user_is_tty = ::isatty(STDIN_FILENO) == 1;
    if (opts.command && !user_is_tty)
        exec_shell(shell, opts);

    std::optional<pty_pair> pty = open_pty(user_is_tty);
    if (!pty) {
        say("running the shell without auditing");
        exec_shell(shell, opts);
    }
    const std::string outer = outer_terminal();
    const std::string old_pts = outer.empty() ? pty->slave_name : outer;

    // The library reads its environment and the prompt file when it is loaded: both first.
    std::string error;
    if (!export_session(user, identify_session(old_pts, user_is_tty ? STDIN_FILENO : pty->slave),
                        error))
        say(error);
    std::unique_ptr<prompt_file> prompt;
    if (user) {
        prompt = std::make_unique<prompt_file>(prompt_file_path(terminal_suffix(old_pts)),
                                               prompt_text(user->name, host_name()), user->uid,
                                               user->gid);
        if (!prompt->made())
            say(prompt->error());
        the_prompt_file = prompt.get();
    }
    on_fatal_signal(fatal_cleanup_now);
    audit_library library(opts.library);
    if (!library.loaded())
        say(library.error() + "; the session is not audited");
    ::signal(SIGPIPE, SIG_IGN);

    const pid_t child = ::fork();
    if (child < 0) {
        say(std::string("fork: ") + std::strerror(errno) + "; running the shell without auditing");
        prompt.reset();
        the_prompt_file = nullptr;
        ::close(pty->master);
        ::close(pty->slave);
        exec_shell(shell, opts);
    }
    if (child == 0) {
        ::close(pty->master);
        start_shell_on(pty->slave, shell, opts);
    }
    ::close(pty->slave);

    int status;
    {
        relay session({STDIN_FILENO, STDOUT_FILENO, user_is_tty, pty->master, child}, library);
        if (!session.error().empty())
            say(session.error());
        raw_terminal terminal(STDIN_FILENO);
        if (!terminal.error().empty())
            say(terminal.error());
        the_terminal = &terminal;
        status = session.run();
        terminal.restore();
        the_terminal = nullptr;
    }
    the_prompt_file = nullptr;
    return exit_status_of(status);
}

} // namespace

int main(int argc, char** argv) {
    const options opts = parse_options(argc, argv);
    if (!opts.error.empty()) {
        say(opts.error);
        std::fputs(usage, stderr);
        return 2;
    }
    if (opts.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    return run_session(opts);
}
