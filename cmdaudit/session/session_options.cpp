#include "session_options.h"

#include <climits>
#include <cstdlib>

namespace qmt_session {

namespace {

// Both paths resolved, so a link to the program (or a relative name) still counts as itself.
bool same_file(const std::string& a, const std::string& b) {
    char ra[PATH_MAX], rb[PATH_MAX];
    if (::realpath(a.c_str(), ra) == nullptr || ::realpath(b.c_str(), rb) == nullptr)
        return false;
    return std::string(ra) == rb;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

options parse_options(int argc, const char* const* argv) {
    options opts;
    opts.login = argc > 0 && argv[0] != nullptr && argv[0][0] == '-';
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help") {
            opts.help = true;
        } else if (arg == "--library" || arg == "--shell") {
            if (i + 1 >= argc) {
                opts.error = "option " + arg + " needs a path";
                return opts;
            }
            (arg == "--library" ? opts.library : opts.shell) = argv[++i];
        } else {
            break;
        }
    }
    for (; i < argc; ++i)
        opts.shell_args.emplace_back(argv[i]);
    opts.command = !opts.shell_args.empty() && opts.shell_args.front() == "-c";
    return opts;
}

std::string choose_shell(const options& opts, const std::string& passwd_shell,
                         const std::string& self_path) {
    if (!opts.shell.empty())
        return opts.shell;
    if (passwd_shell.empty() || same_file(passwd_shell, self_path) ||
        base_name(passwd_shell) == "qmt-session")
        return fallback_shell;
    return passwd_shell;
}

std::string shell_argv0(const std::string& shell, bool login) {
    return (login ? "-" : "") + base_name(shell);
}

} // namespace qmt_session
