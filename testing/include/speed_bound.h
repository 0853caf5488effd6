// Time bounds in tests catch work that grows with the square of the input, or a read that hangs;
// they are not there to catch a slow machine. The sanitizer runtimes make the same loops several
// times slower, and CI runs them with every core busy, so every bound is scaled by this factor.
#pragma once

namespace speed_bound {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double slowdown = 10.0;
#else
constexpr double slowdown = 1.0;
#endif

// A bound in the unit the caller measures in, scaled for the build it runs in.
constexpr double at_most(double plain_build_bound) {
    return plain_build_bound * slowdown;
}

} // namespace speed_bound
