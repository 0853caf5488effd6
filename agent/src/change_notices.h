// Whether what a polling monitor's script reads can have changed since its last run, from the
// kernel's own notices: a change of the mount table (poll on /proc/self/mounts) and device
// uevents of chosen subsystems (NETLINK_KOBJECT_UEVENT). A monitor keeps its pass interval and
// runs its script only in a pass that follows a notice, so a change is still seen within one
// interval. Where a notice cannot be set up, or notices were lost, every pass counts as changed.
#pragma once

#include "own_file.h"

#include <string>
#include <string_view>
#include <vector>

class change_notices {
public:
    change_notices(bool mounts, std::vector<std::string> subsystems);

    // True the first time, and whenever a notice came since the last call (taking them all).
    bool changed();

private:
    bool mount_table_changed();
    bool uevent_came();

    std::vector<std::string> subsystems_;
    bool watch_mounts_;
    unique_fd mounts_;
    unique_fd uevents_;
    bool first_ = true;
    bool blind_ = false; // a notice it needs could not be set up
};

// Whether a kernel uevent message ("action@devpath" then NUL-separated KEY=value fields) is about
// a device of one of `subsystems`.
bool uevent_of(std::string_view message, const std::vector<std::string>& subsystems);
