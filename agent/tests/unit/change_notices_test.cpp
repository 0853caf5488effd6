// The kernel's notices behind the polling monitors: the mount table in a private mount namespace,
// the subsystem of a uevent message, and a watched file in a folder of the test's own.
#include "change_notices.h"
#include "isolated_child.h"
#include "speed_bound.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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

namespace fs = std::filesystem;

// A folder of the test's own, removed at the end.
struct scratch_folder {
    fs::path dir = fs::temp_directory_path() / ("notices." + std::to_string(::getpid()));
    fs::path file = dir / "utmp";
    scratch_folder() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~scratch_folder() { fs::remove_all(dir); }
    static void append(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::app) << text;
    }
};

long elapsed_ms(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

// What a watched file tells, step by step: its writes, and its name being made, replaced, moved
// away or removed; not the other files of its folder, nor a file that no longer has its name.
TEST(ChangeNotices, AWatchedFileTellsItsWritesAndItsName) {
    scratch_folder f;
    const fs::path moved = f.dir / "utmp.1";
    change_notices notices(false, {});
    notices.watch_file(f.file.string()); // not there yet
    ASSERT_FALSE(notices.blind());
    const struct {
        const char* what;
        std::function<void()> act;
        bool told;
    } steps[] = {
        {"the first call", [] {}, true},
        {"nothing happened", [] {}, false},
        {"made", [&] { f.append(f.file, "a"); }, true},
        {"nothing after that", [] {}, false},
        {"appended", [&] { f.append(f.file, "b"); }, true},
        {"another file of the folder", [&] { f.append(f.dir / "other", "x"); }, false},
        {"its attributes", [&] { fs::permissions(f.file, fs::perms::owner_read); }, true},
        {"replaced by a rename",
         [&] {
             f.append(f.dir / "new", "c");
             fs::rename(f.dir / "new", f.file);
         },
         true},
        {"the new file written", [&] { f.append(f.file, "d"); }, true},
        {"moved away", [&] { fs::rename(f.file, moved); }, true},
        {"the moved file written", [&] { f.append(moved, "e"); }, false},
        {"made again", [&] { f.append(f.file, "f"); }, true},
        {"written again", [&] { f.append(f.file, "g"); }, true},
        {"removed", [&] { fs::remove(f.file); }, true},
        {"nothing after the removal", [] {}, false},
        {"made once more", [&] { f.append(f.file, "h"); }, true},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(notices.changed(), step.told) << step.what;
    }
}

// `wait` ends early when a notice comes, and after the time given when none does.
TEST(ChangeNotices, AWaitEndsWithTheNoticeOrTheTimeGiven) {
    scratch_folder f;
    f.append(f.file, "a");
    change_notices notices(false, {});
    notices.watch_file(f.file.string());
    EXPECT_TRUE(notices.wait(std::chrono::milliseconds(5000))) << "the first call, at once";
    bool told = true;
    const long quiet = elapsed_ms([&] { told = notices.wait(std::chrono::milliseconds(200)); });
    EXPECT_FALSE(told);
    EXPECT_GE(quiet, 190);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        f.append(f.file, "b");
    });
    const long woken = elapsed_ms([&] { told = notices.wait(std::chrono::milliseconds(10000)); });
    writer.join();
    EXPECT_TRUE(told);
    EXPECT_LT(woken, speed_bound::at_most(2000));
}

// Where the folder cannot be watched every call counts as changed, and nothing waits.
TEST(ChangeNotices, AFileThatCannotBeWatchedCountsAsChangedEveryTime) {
    scratch_folder f;
    change_notices notices(false, {});
    notices.watch_file((f.dir / "no-such-folder" / "utmp").string());
    EXPECT_TRUE(notices.blind());
    notices.changed();
    EXPECT_TRUE(notices.changed());
    bool told = false;
    EXPECT_LT(elapsed_ms([&] { told = notices.wait(std::chrono::milliseconds(5000)); }), 1000);
    EXPECT_TRUE(told);
}

// The file a worker reads: due after a notice or a failed read, not while the file stays as read.
TEST(NotifiedFile, DueAfterANoticeOrAFailedRead) {
    scratch_folder f;
    f.append(f.file, "a");
    // Its look (times and size) trusted at once: what is tested here are the notices.
    notified_file file(f.file.string(), std::chrono::milliseconds(200), std::chrono::seconds(0));
    EXPECT_TRUE(file.due()) << "the first call";
    file.read();
    EXPECT_FALSE(file.due()) << "nothing happened";
    file.forget();
    bool due = false;
    EXPECT_LT(elapsed_ms([&] { due = file.due(); }), 150) << "a failed read is tried at once";
    EXPECT_TRUE(due);
    file.read();
    f.append(f.file, "b");
    EXPECT_TRUE(file.due()) << "written";
}

} // namespace
