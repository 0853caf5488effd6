// Whether a file may have changed since it was last read, from its inode, size, modification and
// change times, for readers that would otherwise read it again on every pass.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <sys/types.h>

// `changed` says whether the file may have changed since the last successful read; `read`
// records the state the last `changed` saw as read. A file changed within `settle` (two seconds
// unless given) before that `changed` always counts as changed: a second write in the same
// time-stamp tick (a few milliseconds of the kernel's coarse clock) would otherwise hide behind
// equal times. A file that cannot be looked at counts as changed.
class file_watch {
public:
    explicit file_watch(std::string path, std::chrono::nanoseconds settle = std::chrono::seconds(2))
        : path_(std::move(path)), settle_(settle) {}
    bool changed();
    void read();
    void forget() { known_ = false; }

private:
    struct state {
        dev_t dev;
        ino_t ino;
        off_t size;
        timespec mtime;
        timespec ctime;
    };
    bool stat_now(state& out) const;

    std::string path_;
    std::chrono::nanoseconds settle_;
    state seen_{}; // taken by the last `changed`
    state last_{}; // what the last successful read saw
    bool known_ = false;
    bool seen_settled_ = false; // seen_'s changes were `settle_` old when it was taken
    bool settled_ = false;      // the same for last_
};
