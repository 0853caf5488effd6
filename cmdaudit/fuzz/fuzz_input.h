// What the audit library's fuzz targets share beside the input reader (fuzz_fields.h).
#pragma once

#include "fuzz_fields.h"

#include <string>
#include <sys/types.h>

// Stops the fuzzing process with what went wrong: libFuzzer keeps the input.
[[noreturn]] void fuzz_fail(const std::string& what);

// Control bytes and bytes past ASCII shown as \xNN.
std::string fuzz_printable(const std::string& bytes);

// fuzz_fail with the name of the call that failed and errno's text.
[[noreturn]] void fuzz_fail_errno(const char* call);

// A reference program started once and kept, its standard input and output on pipes. SIGPIPE is
// ignored in this process first, so a reference that dies shows as a failed write, not as a
// fuzzer killed without a finding. Fails the run (naming `what`) when it cannot start.
struct piped_child {
    pid_t pid = -1;
    int to = -1;   // the child's standard input
    int from = -1; // its standard output
};
piped_child spawn_piped(const char* path, char* const argv[], char* const envp[],
                        const std::string& what);
