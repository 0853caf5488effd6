// qmt-session driven as a user would drive it: the test opens a pty, starts the session on its
// slave (as a terminal emulator or sshd does), types keys on the master and reads the screen.
// The session runs a real bash and loads the recording stand-in of the audit library, inside a
// private mount and UTS namespace (tmpfs over /tmp and /run, a fixed host name).
#include "ns_sandbox.h"
#include "session_pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using session_pty_defaults::host_name;
using session_pty_defaults::prompt;
using session_pty_defaults::wait_ms;

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// One line of the recording library's file, or of bash's DEBUG trap ("ran <command>").
struct recorded {
    std::string kind; // "load", "call" or "ran"
    std::map<std::string, std::string> fields;
    std::string ran;
    int mode() const { return std::stoi(fields.at("mode")); }
    std::string data() const { return unhex(fields.at("data")); }
    std::string screen() const { return unhex(fields.at("screen")); }
};

std::vector<recorded> read_records(const std::string& path) {
    std::vector<recorded> out;
    std::istringstream in(ns_sandbox::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        recorded r;
        const size_t space = line.find(' ');
        r.kind = line.substr(0, space);
        if (r.kind == "ran") {
            r.ran = line.substr(space + 1);
        } else {
            std::istringstream words(line.substr(space + 1));
            std::string w;
            while (words >> w) {
                const size_t eq = w.find('=');
                r.fields[w.substr(0, eq)] = w.substr(eq + 1);
            }
        }
        out.push_back(r);
    }
    return out;
}

std::vector<std::string> typed_chunks(const std::vector<recorded>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        if (r.kind == "call" && r.mode() == 1)
            out.push_back(r.data());
    return out;
}

std::vector<std::string> ran_commands(const std::vector<recorded>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        if (r.kind == "ran")
            out.push_back(r.ran);
    return out;
}

std::string load_field(const std::vector<recorded>& records, const std::string& name) {
    for (const auto& r : records)
        if (r.kind == "load")
            return r.fields.at(name) == "-" ? "<unset>" : unhex(r.fields.at(name));
    return "<no load>";
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    for (const auto& s : list)
        if (s.find(text) != std::string::npos)
            return true;
    return false;
}

// The sessions of this suite load the recording stand-in of the library.
class qmt_session : public session_pty {
protected:
    qmt_session() { library = QMT_RECORDING_LIBRARY; }
    std::vector<recorded> records() const { return read_records(calls); }
};

TEST_F(qmt_session, typed_chunks_reach_the_library_in_order_before_the_shell) {
    start();
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    ASSERT_TRUE(wait_for("# ")); // past the directory: the echoes awaited below may be in it
    const std::vector<std::string> chunks = {"ec", "ho ", "mark-$((6*7))\r"};
    type(chunks[0]);
    ASSERT_TRUE(wait_for("ec"));
    type(chunks[1]);
    ASSERT_TRUE(wait_for("ho "));
    type(chunks[2]);
    ASSERT_TRUE(wait_for("mark-42"));
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    ASSERT_TRUE(run_line("exit 0", "exit"));
    EXPECT_EQ(finish(), 0);

    const auto recs = records();
    EXPECT_EQ(typed_chunks(recs),
              (std::vector<std::string>{chunks[0], chunks[1], chunks[2], "exit 0\r"}));
    // The library saw the Enter before bash ran the line (both write to one file in turn).
    size_t enter_at = recs.size(), ran_at = recs.size();
    for (size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].kind == "call" && recs[i].mode() == 1 && recs[i].data() == chunks[2])
            enter_at = i;
        if (recs[i].kind == "ran" && recs[i].ran == "echo mark-$((6*7))")
            ran_at = i;
    }
    ASSERT_LT(ran_at, recs.size()) << "bash did not run the line";
    EXPECT_LT(enter_at, ran_at);

    // The output reached mode 2, each call with a screen that already ends with its chunk; the
    // next typed chunk is judged against a screen that shows the result and the prompt.
    std::string printed;
    for (size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].kind != "call")
            continue;
        if (recs[i].mode() == 2) {
            printed += recs[i].data();
            const std::string tail = recs[i].screen();
            const std::string data = recs[i].data();
            EXPECT_EQ(tail.substr(tail.size() - std::min(tail.size(), data.size())),
                      data.substr(data.size() - std::min(tail.size(), data.size())));
        } else if (recs[i].data() == "exit 0\r") {
            EXPECT_NE(recs[i].screen().find("mark-42"), std::string::npos);
            EXPECT_NE(recs[i].screen().rfind(std::string(prompt) + ":"), std::string::npos);
        }
    }
    EXPECT_NE(printed.find("mark-42"), std::string::npos);
}

TEST_F(qmt_session, a_flagged_line_is_dropped_and_other_results_pass) {
    start();
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    type("echo FORBIDDEN-$((1+1))");
    ASSERT_TRUE(wait_for("FORBIDDEN-$((1+1))"));
    type("\r"); // the shell is interrupted: a fresh prompt, the line gone
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    ASSERT_TRUE(run_line("echo after-$((1+2))", "after-3"));
    ASSERT_TRUE(run_line("echo ODDRESULT-$((2+2))", "ODDRESULT-4"));
    ASSERT_TRUE(run_line("exit 0", "exit"));
    EXPECT_EQ(finish(), 0);

    const auto ran = ran_commands(records());
    EXPECT_FALSE(contains(ran, "FORBIDDEN")) << "bash ran the flagged line";
    EXPECT_EQ(screen.find("FORBIDDEN-2"), std::string::npos);
    EXPECT_TRUE(contains(ran, "echo ODDRESULT-$((2+2))"));
    // The pending text was discarded, not prepended to the next line.
    bool after_alone = false;
    for (const auto& r : ran)
        after_alone |= r == "echo after-$((1+2))";
    EXPECT_TRUE(after_alone);
}

TEST_F(qmt_session, nothing_typed_at_a_password_prompt_reaches_the_library) {
    start();
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    // The prompt as printed differs from the typed line: the password is typed only once the
    // shell reads it.
    ASSERT_TRUE(run_line("read -s -p 'P''W>' secret", "PW>"));
    type("hunter2\r");
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    ASSERT_TRUE(run_line("echo len=${#secret}", "len=7"));
    ASSERT_TRUE(run_line("exit 0", "exit"));
    EXPECT_EQ(finish(), 0);

    const auto typed = typed_chunks(records());
    EXPECT_FALSE(contains(typed, "hunter2"));
    EXPECT_TRUE(contains(typed, "echo len=${#secret}"));
    EXPECT_TRUE(contains(typed, "read -s -p 'P''W>' secret"));
}

TEST_F(qmt_session, the_library_sees_the_session_environment_and_prompt_file) {
    start();
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    struct stat st;
    ASSERT_EQ(::lstat(prompt_path().c_str(), &st), 0) << prompt_path();
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ns_sandbox::read_file(prompt_path()), std::string(prompt) + "\n");
    ASSERT_TRUE(run_line("echo \"[$LOG_TYPE:$OLD_PTS]\"", "[LOCAL_LOGIN:" + slave_name + "]"));
    ASSERT_TRUE(run_line("exit 3", "exit"));
    const pid_t session_pid = pid;
    EXPECT_EQ(finish(), 3);
    EXPECT_FALSE(ns_sandbox::exists(prompt_path())) << "the prompt file outlived the session";

    const auto recs = records();
    EXPECT_EQ(load_field(recs, "USER"), "root"); // the passwd entry, not $USER
    EXPECT_EQ(load_field(recs, "HOME"), "/root");
    EXPECT_EQ(load_field(recs, "OLD_PTS"), slave_name);
    EXPECT_EQ(load_field(recs, "LOG_TYPE"), "LOCAL_LOGIN");
    // No utmp record for the terminal: the session leader of the terminal, the session itself.
    EXPECT_EQ(load_field(recs, "LOGINPID"), std::to_string(session_pid));
    EXPECT_EQ(load_field(recs, "prompt"), prompt); // written before the library was loaded
    // The user's terminal is given back as it was.
    struct termios after;
    ASSERT_EQ(::tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag, termios_before.c_lflag);
    EXPECT_EQ(after.c_iflag, termios_before.c_iflag);
    EXPECT_EQ(after.c_oflag, termios_before.c_oflag);
}

TEST_F(qmt_session, the_log_in_kind_follows_the_environment) {
    struct row {
        std::map<std::string, std::string> env;
        std::string log_type, src_ip, port;
    };
    const std::vector<row> rows = {
        {{{"SSH_CONNECTION", "192.168.1.9 52000 192.168.1.2 22"},
          {"SSH_CLIENT", "192.168.1.9 52000 22"},
          {"DISPLAY", "localhost:10.0"}},
         "SSH_LOGIN",
         "<unset>",
         "<unset>"},
        {{{"DISPLAY", "192.168.1.5:1"}}, "X11_LOGIN", "192.168.1.5", "6001"},
        {{{"DISPLAY", ":0"}, {"SRC_IP", "10.1.1.1"}, {"PORT", "777"}},
         "X11_LOGIN",
         "10.1.1.1",
         "777"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.log_type + " " + r.src_ip);
        ::unlink(calls.c_str());
        mark = screen.size();
        session_setup setup;
        setup.env = r.env;
        start(setup);
        ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
        ASSERT_TRUE(run_line("exit 0", "exit"));
        EXPECT_EQ(finish(), 0);
        const auto recs = records();
        EXPECT_EQ(load_field(recs, "LOG_TYPE"), r.log_type);
        EXPECT_EQ(load_field(recs, "SRC_IP"), r.src_ip);
        EXPECT_EQ(load_field(recs, "PORT"), r.port);
    }
}

TEST_F(qmt_session, the_log_in_pid_is_the_one_utmp_records_for_the_terminal) {
    const std::string line = slave_name.substr(std::strlen("/dev/"));
    ns_sandbox::write_file("/run/utmp", "");
    struct utmpx rec {};
    rec.ut_type = USER_PROCESS;
    rec.ut_pid = 4242;
    std::strncpy(rec.ut_line, line.c_str(), sizeof rec.ut_line);
    std::strncpy(rec.ut_id, line.c_str() + line.size() - std::min<size_t>(line.size(), 4),
                 sizeof rec.ut_id);
    std::strncpy(rec.ut_user, "root", sizeof rec.ut_user);
    ::setutxent();
    ASSERT_NE(::pututxline(&rec), nullptr) << std::strerror(errno);
    ::endutxent();

    start();
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    ASSERT_TRUE(run_line("exit 0", "exit"));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(load_field(records(), "LOGINPID"), "4242");
}

TEST_F(qmt_session, a_missing_library_still_gives_a_working_shell) {
    session_setup setup;
    setup.options = {"--library", "/nonexistent/libqmtaudit.so"};
    start(setup);
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    ASSERT_TRUE(run_line("echo alive-$((40+2))", "alive-42"));
    ASSERT_TRUE(run_line("exit 5", "exit"));
    EXPECT_EQ(finish(), 5);
    const std::string err = stderr_text();
    const std::string why = "dlopen /nonexistent/libqmtaudit.so";
    ASSERT_NE(err.find(why), std::string::npos) << err;
    EXPECT_EQ(err.find(why), err.rfind(why)) << "said more than once:\n" << err;
}

TEST_F(qmt_session, the_shell_status_is_the_session_status) {
    struct row {
        std::string line;
        int status;
    };
    for (const row& r : {row{"exit 0", 0}, row{"exit 7", 7}, row{"kill -KILL $$", 128 + SIGKILL}}) {
        SCOPED_TRACE(r.line);
        mark = screen.size();
        start();
        ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
        type(r.line + "\r");
        EXPECT_EQ(finish(), r.status);
    }
}

// A fault inside the library ends the session, never with the user's terminal left raw or the
// prompt file left behind.
TEST_F(qmt_session, a_crash_in_the_library_gives_the_terminal_back) {
    start();
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    ASSERT_TRUE(ns_sandbox::exists(prompt_path()));
    type("echo CRASHNOW\r");
    EXPECT_EQ(finish(), 128 + SIGSEGV);
    struct termios after;
    ASSERT_EQ(::tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag, termios_before.c_lflag);
    EXPECT_EQ(after.c_iflag, termios_before.c_iflag);
    EXPECT_FALSE(ns_sandbox::exists(prompt_path()));
}

// Stopped from outside (shutdown, an administrator): the shell's terminal is hung up as a real
// one would be, and the session ends as cleanly as when the shell exits.
TEST_F(qmt_session, a_terminated_session_hangs_up_its_shell) {
    // Orphans of the session come back to the test, which can then see whether any are left.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    start();
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    ASSERT_TRUE(run_line("sleep 30 &", std::string(prompt) + ":"));
    ASSERT_TRUE(run_line("sleep 31", "sleep 31"));
    for (int i = 0;
         i < 200 && ns_sandbox::read_file(calls).find("ran sleep 31") == std::string::npos; ++i)
        ::usleep(10 * 1000);
    ::usleep(100 * 1000); // bash has started it in the foreground
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(finish(), 128 + SIGHUP);
    // The shell's jobs, in the foreground and in the background, were hung up with it.
    bool jobs_gone = false;
    for (int i = 0; i < 200 && !jobs_gone; ++i) {
        int st;
        const pid_t r = ::waitpid(-1, &st, WNOHANG);
        jobs_gone = r < 0 && errno == ECHILD;
        if (r == 0)
            ::usleep(10 * 1000);
    }
    EXPECT_TRUE(jobs_gone) << "a job outlived the session";
    struct termios after;
    ASSERT_EQ(::tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag, termios_before.c_lflag);
    EXPECT_FALSE(ns_sandbox::exists(prompt_path()));
}

TEST_F(qmt_session, a_login_session_runs_a_login_shell) {
    session_setup setup;
    setup.argv0 = "-qmt-session";
    setup.rc_file = false;
    start(setup);
    ASSERT_TRUE(run_line("shopt -q login_shell && echo LOGIN-$((6+1))", "LOGIN-7"));
    ASSERT_TRUE(run_line("echo \"[$0]\"", "[-bash]"));
    type("exit 0\r");
    EXPECT_EQ(finish(), 0);
}

TEST_F(qmt_session, the_window_size_follows_the_users_terminal) {
    struct winsize ws = {33, 111, 0, 0};
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
    start();
    ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
    ASSERT_TRUE(run_line("stty size", "33 111"));
    ws = {41, 97, 0, 0};
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0); // the kernel signals the session
    bool followed = false;
    for (int i = 0; i < 20 && !followed; ++i) {
        type("stty size\r");
        followed = wait_for("41 97") || false;
    }
    EXPECT_TRUE(followed) << screen;
    type("exit 0\r");
    EXPECT_EQ(finish(), 0);
}

// Without a terminal: piped standard input and output, as a service or "ssh host" without -t.
class qmt_session_without_terminal : public qmt_session {
protected:
    // Runs qmt-session with `input` on a pipe as its standard input and its output on a pipe.
    ns_sandbox::child_report run_piped(const std::vector<std::string>& args,
                                       const std::string& input) {
        return ns_sandbox::fork_and_report([&](std::string& text) {
            int in[2], out[2];
            if (::pipe(in) != 0 || ::pipe(out) != 0)
                return 125;
            const pid_t child = ::fork();
            if (child == 0) {
                ::setsid();
                ::dup2(in[0], 0);
                ::dup2(out[1], 1);
                const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(err, 2);
                ::close_range(3, ~0U, 0);
                std::vector<std::string> all{"qmt-session", "--library", QMT_RECORDING_LIBRARY,
                                             "--shell",     "/bin/bash", "--"};
                all.insert(all.end(), args.begin(), args.end());
                std::vector<char*> argv;
                for (auto& a : all)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                const std::string calls_env = "QMT_TEST_CALLS=" + calls;
                char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"),
                                const_cast<char*>("TERM=dumb"),
                                const_cast<char*>(calls_env.c_str()), nullptr};
                ::execve(QMT_SESSION_BINARY, argv.data(), envp);
                ::_exit(126);
            }
            ::close(in[0]);
            ::close(out[1]);
            ns_sandbox::write_all(in[1], input);
            ::close(in[1]);
            char buf[4096];
            ssize_t n;
            while ((n = ::read(out[0], buf, sizeof buf)) > 0)
                text.append(buf, static_cast<size_t>(n));
            int st = 0;
            ::waitpid(child, &st, 0);
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        });
    }
};

// scp, sftp and "ssh host cmd" run the log-in shell with -c and need every byte as it is.
TEST_F(qmt_session_without_terminal, a_command_runs_as_the_shell_runs_it) {
    const auto r = run_piped({"-c", "printf 'a\\000\\377\\nb'; exit 4"}, "");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.text, std::string("a\0\377\nb", 5));
    EXPECT_FALSE(ns_sandbox::exists(calls)) << "no session, no library";
}

TEST_F(qmt_session_without_terminal, piped_input_runs_in_a_session_of_its_own_pty) {
    const auto r = run_piped({"--noprofile", "--norc"}, "echo \"[$OLD_PTS]\"\nexit 6\n");
    EXPECT_EQ(r.status, 6) << r.text;
    const std::string old_pts = load_field(records(), "OLD_PTS");
    EXPECT_EQ(old_pts.rfind("/dev/pts/", 0), 0u) << old_pts;
    EXPECT_NE(old_pts, slave_name);
    EXPECT_NE(r.text.find("[" + old_pts + "]"), std::string::npos) << r.text;
}

// Anyone can plant an entry at the prompt file's name in /tmp: only our own stale file goes.
TEST_F(qmt_session, a_planted_prompt_file_is_never_followed_or_overwritten) {
    constexpr uid_t stranger = 12345;
    const std::string victim = "/tmp/victim";
    struct row {
        std::string name;
        bool link, ours;
    };
    for (const row& r : {row{"foreign link", true, false}, row{"foreign file", false, false},
                         row{"our stale file", false, true}}) {
        SCOPED_TRACE(r.name);
        ::unlink(prompt_path().c_str());
        ::unlink(calls.c_str());
        ns_sandbox::write_file(victim, "victim text\n");
        ASSERT_EQ(::chown(victim.c_str(), stranger, stranger), 0);
        if (r.link) {
            ASSERT_EQ(::symlink(victim.c_str(), prompt_path().c_str()), 0);
        } else {
            ns_sandbox::write_file(prompt_path(), "planted\n");
        }
        const uid_t owner = r.ours ? 0 : stranger;
        ASSERT_EQ(::lchown(prompt_path().c_str(), owner, owner), 0);
        struct stat before;
        ASSERT_EQ(::lstat(prompt_path().c_str(), &before), 0);

        mark = screen.size();
        start();
        ASSERT_TRUE(wait_for(std::string(prompt) + ":"));
        ASSERT_TRUE(run_line("echo works-$((3*3))", "works-9"));
        type("exit 0\r");
        EXPECT_EQ(finish(), 0);

        EXPECT_EQ(ns_sandbox::read_file(victim), "victim text\n");
        struct stat after;
        if (r.ours) {
            EXPECT_EQ(load_field(records(), "prompt"), prompt);
            EXPECT_FALSE(ns_sandbox::exists(prompt_path()));
        } else {
            ASSERT_EQ(::lstat(prompt_path().c_str(), &after), 0) << "a foreign entry was removed";
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, stranger);
            if (!r.link) {
                EXPECT_EQ(ns_sandbox::read_file(prompt_path()), "planted\n");
            }
            EXPECT_NE(stderr_text().find("not ours"), std::string::npos) << stderr_text();
        }
    }
}

} // namespace
