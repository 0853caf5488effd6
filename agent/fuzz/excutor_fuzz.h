// The fuzz entry over the device-command checks (see excutor_fuzz.cpp for the input's form).
#pragma once

#include <cstddef>
#include <cstdint>

// What an input that is dropped without a reply yields.
inline constexpr int fuzz_dropped = -1;

// Runs one input: the result code the block is answered with, or fuzz_dropped.
int fuzz_outcome(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
