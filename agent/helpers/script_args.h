// The host scripts that only run one of these programs (checknet.sh, serial.sh) name it as their
// interpreter
// ("#!/usr/share/nqx/vesk-ping --as-script"), so that a run starts one process and no shell: the
// kernel then passes "--as-script", the script's path, and the script's own arguments.
#pragma once

#include <cstring>

namespace host_helper {

inline constexpr const char* as_script = "--as-script";

// The index in argv of the first argument meant for the program: 1, or 3 when it runs as the
// interpreter of a script.
inline int first_argument(int argc, char** argv) {
    return argc >= 3 && std::strcmp(argv[1], as_script) == 0 ? 3 : 1;
}

} // namespace host_helper
