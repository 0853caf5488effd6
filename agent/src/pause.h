// Waiting, and the time it is now for measuring intervals: one way for every thread of the agent,
// on the steady clock (a change of the wall clock neither stretches nor cuts a wait). A signal
// does not cut a wait short.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

inline void pause_for(std::chrono::steady_clock::duration d) {
    std::this_thread::sleep_for(d);
}

inline void pause_ms(int64_t ms) {
    pause_for(std::chrono::milliseconds(ms));
}

// Milliseconds of the steady clock; only differences mean anything.
inline int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
