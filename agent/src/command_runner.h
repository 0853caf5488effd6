// Running outside programs from the agent without a shell.
//
// The agent blocks SIGINT, SIGTERM and SIGQUIT in every thread and ignores SIGPIPE; a child must
// not inherit either, or a script could neither be stopped nor notice a closed pipe. Every child
// of the agent is therefore started through spawn_clean() (or, after a plain fork, calls
// reset_child_signals() before exec), which gives it default dispositions and an empty mask.
#pragma once

#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

struct run_result {
    int status; // exit code 0..255, 128+N when killed by signal N, -1 when not started
    std::string output;
};

// Every child runs under a bound: it leads a process group of its own, and when it has not ended
// after `timeout_seconds` the whole group is killed, the run is logged at ERROR (the script, the
// bound) and its status is run_timed_out. A bound of 0 or less takes default_run_timeout_seconds.
// The agent's own scripts take theirs from script_bounds.h.
inline constexpr int run_timed_out = -2;
inline constexpr int default_run_timeout_seconds = 60;

// Runs argv[0] (an absolute path, or looked up in PATH) with argv, no shell. When stdout_path is
// not empty the runner itself creates that file (unlink an old entry, then open
// O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600) and hands it to the child as standard
// output; otherwise stdout is captured into output (whole, any length). stdin is /dev/null.
// stderr is inherited, or goes where standard output goes when `stderr_too`.
run_result vesk_run(const std::vector<std::string>& argv, const std::string& stdout_path = "",
                    int timeout_seconds = default_run_timeout_seconds, bool stderr_too = false);

// As vesk_run(argv) with standard error on /dev/null, as a script run with "2>/dev/null".
run_result vesk_run_quiet(const std::vector<std::string>& argv,
                          int timeout_seconds = default_run_timeout_seconds);

// Runs argv with standard input, output and error all on /dev/null; the status as vesk_run
// reports it (-1 when it could not start, logged).
int vesk_run_discarded(const std::vector<std::string>& argv,
                       int timeout_seconds = default_run_timeout_seconds);

// What the time-out line names for a run: the script a shell was given (the command text after
// "-c"), else the program itself: fixed texts of the agent. Never the other arguments, which may
// carry what a user typed or what came from outside.
std::string run_name(const std::vector<std::string>& argv);

// Starts `path` with `argv` (null-terminated) and the file actions `actions` (may be null), with
// every signal disposition at its default and an empty signal mask. No bound: only for the runner
// above and for long-lived helper programs of the tests, never for a script of the agent.
// `search_path` looks a name without '/' up in PATH. Returns the child's pid, or -1 with errno set
// when it could not start.
pid_t spawn_clean(const char* path, char* const argv[], const posix_spawn_file_actions_t* actions,
                  bool search_path);

// For a child made by fork()/vfork(): the same reset as spawn_clean, done in the child before
// exec. Async-signal-safe.
void reset_child_signals();

// pipe2(O_CLOEXEC) whose two ends lie above 0, 1 and 2, so that handing an end to a child as its
// standard input or output never collides with another end. Returns 0, or -1 with errno set.
int pipe_above_stdio(int fds[2]);

// Waits for a child, retrying on EINTR. Returns the status as run_result::status reports it.
int wait_child(pid_t pid);
