// The kernel's notices behind the polling monitors: the mount table in a private mount namespace,
// and the subsystem of a uevent message.
#include "change_notices.h"
#include "isolated_child.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using namespace std::string_literals;

TEST(UeventMessage, TheSubsystemFieldDecides) {
    const std::vector<std::string> block{"block"};
    const struct {
        std::string message;
        bool ours;
    } cases[] = {
        {"add@/devices/virtual/block/loop7\0ACTION=add\0DEVPATH=/devices/virtual/block/loop7\0"
         "SUBSYSTEM=block\0DEVNAME=loop7\0"s,
         true},
        {"change@/devices/x/sr0\0ACTION=change\0SUBSYSTEM=block"s, true},
        {"add@/devices/virtual/tty/ttyS9\0ACTION=add\0SUBSYSTEM=tty\0DEVNAME=ttyS9\0"s, false},
        {"add@/devices/x\0ACTION=add\0SUBSYSTEM=blockish\0"s, false},
        {"add@/devices/x\0ACTION=add\0DEVNAME=SUBSYSTEM=block\0"s, false},
        {"libudev\0garbage"s, false},
        {""s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uevent_of(c.message, block), c.ours) << c.message;
    }
    EXPECT_TRUE(uevent_of("x@y\0SUBSYSTEM=tty\0"s, {"block", "tty"}));
}

// A pass after a mount or an unmount runs, a quiet one does not; the first always does.
TEST(ChangeNotices, TheMountTableTellsItsChanges) {
    SKIP_UNLESS_ROOT();
    const auto r = isolated::run([] {
        std::string out;
        change_notices notices(true, {});
        ::mkdir("/run/notice_mount", 0700);
        out += notices.changed() ? "first " : "- ";
        out += notices.changed() ? "quiet-changed " : "quiet ";
        if (::mount("none", "/run/notice_mount", "tmpfs", 0, nullptr) != 0) {
            return std::string("setup: mount failed");
        }
        out += notices.changed() ? "mounted " : "- ";
        out += notices.changed() ? "again-changed " : "quiet ";
        ::umount("/run/notice_mount");
        out += notices.changed() ? "unmounted" : "-";
        return out;
    });
    if (r.text.rfind("setup: ", 0) == 0) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(r.text, "first quiet mounted quiet unmounted");
}

} // namespace
