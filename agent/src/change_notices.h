// Whether what a polling monitor reads can have changed since its last run, from the kernel's own
// notices: a change of the mount table (poll on /proc/self/mounts), device uevents of chosen
// subsystems (NETLINK_KOBJECT_UEVENT), and the writes to chosen files and their being made,
// replaced or removed (inotify). A monitor keeps its pass interval and runs its script only in a
// pass that follows a notice, so a change is still seen within one interval; one that waits for
// a notice instead of looking every interval wakes only when there is something to look at. Where
// a notice cannot be set up, or notices were lost, every pass counts as changed.
#pragma once

#include "file_watch.h"
#include "own_file.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class change_notices {
public:
    change_notices(bool mounts, std::vector<std::string> subsystems);

    // Adds the notices of one file: writes to it, changes of its attributes, and its name being
    // made, replaced or removed in its folder (the file need not exist yet). When inotify cannot
    // watch it (no inotify, no folder, no watch left) every pass counts as changed.
    void watch_file(const std::string& path);

    // True the first time, and whenever a notice came since the last call (taking them all).
    bool changed();
    // Waits up to `most` for a notice, then answers as `changed` does. Without notices to wait
    // for (blind) it answers at once.
    bool wait(std::chrono::milliseconds most);
    bool blind() const { return blind_; }

private:
    struct watched_file {
        std::string path;
        std::string folder;
        std::string name;
        int folder_wd = -1;
        int file_wd = -1;
    };
    bool mount_table_changed();
    bool uevent_came();
    bool file_event_came();
    void watch_again(watched_file& file);

    std::vector<std::string> subsystems_;
    bool watch_mounts_;
    unique_fd mounts_;
    unique_fd uevents_;
    unique_fd inotify_;
    std::vector<watched_file> files_;
    bool mounts_seen_ = false; // a change of the mount table that `wait` saw
    bool first_ = true;
    bool blind_ = false; // a notice it needs could not be set up
};

// Whether a file may have changed since it was last read, told by inotify (change_notices), with
// a look at the file itself (file_watch, with its `settle`) when no notice came within `fallback`
// and on every call where inotify cannot watch it.
class notified_file {
public:
    notified_file(std::string path, std::chrono::milliseconds fallback,
                  std::chrono::nanoseconds settle = std::chrono::seconds(2));

    // True when the file may have changed since the last `read`; waits up to `fallback` for a
    // notice unless the last read failed (`forget`), which makes the next call true at once.
    bool due();
    // The state the last `due` saw was read.
    void read();
    // The read failed: try again on the next call.
    void forget();

private:
    change_notices notices_;
    file_watch look_;
    std::chrono::milliseconds fallback_;
    bool retry_ = false;
};

// Whether a kernel uevent message ("action@devpath" then NUL-separated KEY=value fields) is about
// a device of one of `subsystems`.
bool uevent_of(std::string_view message, const std::vector<std::string>& subsystems);
