// Whether a file may have changed since it was last read, from its inode, size, modification and
// change times, for readers that would otherwise read it again on every pass.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

// `changed` says whether the file may have changed since the last successful read; `read`
// records the state the last `changed` saw as read. A file changed within the two seconds before
// that `changed` always counts as changed: a second write in the same time-stamp tick would
// otherwise hide behind equal times. A file that cannot be looked at counts as changed.
class file_watch {
public:
    explicit file_watch(std::string path) : path_(std::move(path)) {}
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
    state seen_{}; // taken by the last `changed`
    state last_{}; // what the last successful read saw
    bool known_ = false;
    bool seen_settled_ = false; // seen_'s changes were two seconds old when it was taken
    bool settled_ = false;      // the same for last_
};
