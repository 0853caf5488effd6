// The command line of the session program: its own options first, then what goes to the shell.
#pragma once

#include <string>
#include <vector>

namespace qmt_session {

constexpr const char* default_library = "/usr/share/qmt/lib/libqmtaudit.so";
// The shell used when the passwd entry names the session program itself.
constexpr const char* fallback_shell = "/bin/bash";

struct options {
    std::string library = default_library;
    std::string shell;                   // empty: the passwd entry's shell
    std::vector<std::string> shell_args; // after "--", or everything not ours
    bool login = false;                  // started as a login shell (argv[0] begins with '-')
    bool command = false;                // the shell is asked to run one command ("-c")
    bool help = false;
    std::string error; // a malformed option of ours
};

// Options of ours: --library PATH, --shell PATH, --help, then "--". The first argument that is
// not ours ends them: it and the rest go to the shell unchanged, so that "qmt-session -c CMD",
// as sshd, su and login run a login shell, reaches the real shell as it was given.
options parse_options(int argc, const char* const* argv);

// The shell to run: --shell, else the passwd entry's unless it is the session program itself
// (or empty), else the fallback.
std::string choose_shell(const options& opts, const std::string& passwd_shell,
                         const std::string& self_path);

// argv[0] of the shell: its base name, with a leading '-' for a login shell.
std::string shell_argv0(const std::string& shell, bool login);

} // namespace qmt_session
