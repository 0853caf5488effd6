// What the audit library's fuzz targets share beside the input reader (fuzz_fields.h).
#pragma once

#include "fuzz_fields.h"

#include <string>

// Stops the fuzzing process with what went wrong: libFuzzer keeps the input.
[[noreturn]] void fuzz_fail(const std::string& what);

// Control bytes and bytes past ASCII shown as \xNN.
std::string fuzz_printable(const std::string& bytes);
