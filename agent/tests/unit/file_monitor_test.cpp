// The watched-path monitor on real inotify watches over a tmpfs in a private mount namespace:
// the kinds of change, a reload that changes MONPATH, a watched file an editor replaces, names in
// GBK under LANG zh_CN.GBK, and a burst beyond the kernel's event queue.
#include "file_monitor.h"
#include "global_cfg.h"
#include "isolated_child.h"
#include "log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void write_to(const std::string& path, const char* text = "x\n") {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    (void)!::write(fd, text, std::strlen(text));
    ::close(fd);
}

// Runs passes until two in a row make nothing; the texts of the records, one per line.
std::string settle(file_monitor& mon) {
    std::string out;
    for (int idle = 0; idle < 2;) {
        if (file_monitor_pass(mon, 50) == 0) {
            ++idle;
        } else {
            idle = 0;
        }
        for (const auto& m : isolated::drain()) {
            out +=
                std::string(m.type == EV_WATCHED_PATH ? "" : "(bad)") + m.operation_result + "\n";
        }
    }
    return out;
}

struct step {
    const char* what;
    std::function<void()> act;
    const char* records;
};

class FileMonitor : public log_capture {};

TEST_F(FileMonitor, EachKindOfChangeOnAWatchedDirectoryAndFile) {
    SKIP_UNLESS_ROOT();
    const step steps[] = {
        {"create", [] { write_to("/tmp/watched/a", ""); }, "root /tmp/watched/a 0 0 0\n"},
        {"modify", [] { write_to("/tmp/watched/a"); }, "root /tmp/watched/a 1 0 0\n"},
        {"chmod", [] { ::chmod("/tmp/watched/a", 0600); }, "root /tmp/watched/a 3 644 600\n"},
        {"chown", [] { (void)!::chown("/tmp/watched/a", 65534, 65534); },
         "nobody /tmp/watched/a 3 600 600\n"},
        {"subdirectory",
         [] {
             ::mkdir("/tmp/watched/sub", 0700);
             write_to("/tmp/watched/sub/x");
         },
         "root /tmp/watched/sub 0 0 0\n"},
        {"move out and back",
         [] {
             ::rename("/tmp/watched/a", "/tmp/a");
             ::rename("/tmp/a", "/tmp/watched/a");
         },
         ""},
        {"modify after move", [] { write_to("/tmp/watched/a"); }, "nobody /tmp/watched/a 1 0 0\n"},
        {"delete", [] { ::unlink("/tmp/watched/a"); }, "root /tmp/watched/a 2 0 0\n"},
        {"created and deleted at once",
         [] {
             write_to("/tmp/watched/brief", "");
             ::unlink("/tmp/watched/brief");
         },
         ""},
        {"watched file modified", [] { write_to("/tmp/single.txt"); },
         "root /tmp/single.txt 1 0 0\n"},
        {"watched file replaced by rename",
         [] {
             write_to("/tmp/single.new");
             ::rename("/tmp/single.new", "/tmp/single.txt");
         }, // the old file's link count changes (IN_ATTRIB), then it is gone
         "root /tmp/single.txt 3 644 644\nroot /tmp/single.txt 2 0 0\n"},
        {"replaced file still watched", [] { write_to("/tmp/single.txt"); },
         "root /tmp/single.txt 1 0 0\n"},
        {"reload to another path",
         [] { global_cfg::Instance()->apply_lines({"MONPATH=/tmp/other/"}, true); }, ""},
        {"old path no longer watched", [] { write_to("/tmp/watched/b", ""); }, ""},
        {"new path watched", [] { write_to("/tmp/other/c", ""); }, "root /tmp/other/c 0 0 0\n"},
    };
    const auto r = isolated::run([&] {
        ::umask(0);
        ::mkdir("/tmp/watched", 0755);
        ::mkdir("/tmp/other", 0755);
        write_to("/tmp/single.txt");
        global_cfg::Instance()->apply_lines({"MONPATH=/tmp/watched/;/tmp/single.txt"}, true);
        file_monitor mon;
        build_watches(mon);
        std::string out;
        for (const auto& s : steps) {
            s.act();
            out += std::string("[") + s.what + "]\n" + settle(mon);
        }
        return out;
    });
    std::string expected;
    for (const auto& s : steps) {
        expected += std::string("[") + s.what + "]\n" + s.records;
    }
    EXPECT_EQ(r.text, expected);
    const std::string log = take_log();
    EXPECT_NE(log.find("file(/tmp/single.txt) was to add inotify_event\n"), std::string::npos);
}

TEST_F(FileMonitor, ACreateOfAKnownPathUpdatesItsEntry) {
    SKIP_UNLESS_ROOT();
    const auto r = isolated::run([] {
        ::mkdir("/tmp/watched", 0755);
        write_to("/tmp/watched/a");
        global_cfg::Instance()->apply_lines({"MONPATH=/tmp/watched/"}, true);
        file_monitor mon;
        build_watches(mon);
        // The file was listed when the watch was set up; its creation event comes afterwards.
        alignas(inotify_event) char buf[sizeof(inotify_event) + 16] = {};
        auto* ev = reinterpret_cast<inotify_event*>(buf);
        ev->wd = mon.watches[0].wd;
        ev->mask = IN_CREATE;
        ev->len = 16;
        std::strcpy(ev->name, "a");
        msg_st msg;
        const int made = parse_inotify_event(ev, mon.watches, msg, mon.fd);
        return std::to_string(made) + " " + msg.operation_result + " entries " +
               std::to_string(mon.watches[0].file_info_list.size());
    });
    EXPECT_EQ(r.text, "0 root /tmp/watched/a 0 0 0 entries 1");
}

TEST_F(FileMonitor, GbkNamesUnderAGbkLocaleAreReportedInUtf8) {
    SKIP_UNLESS_ROOT();
    const std::string dir_utf8 = "/tmp/\xe6\xb5\x8b\xe8\xaf\x95/"; // 测试
    const std::string dir_gbk = "/tmp/\xb2\xe2\xca\xd4/";          // 测试 in GBK
    const std::string name_gbk = "\xce\xc4\xbc\xfe";               // 文件 in GBK
    const std::string name_utf8 = "\xe6\x96\x87\xe4\xbb\xb6";      // 文件
    const auto r = isolated::run([&] {
        ::setenv("LANG", "zh_CN.GBK", 1);
        ::mkdir(dir_gbk.c_str(), 0755);
        global_cfg::Instance()->apply_lines({"MONPATH=" + dir_utf8}, true);
        file_monitor mon;
        build_watches(mon);
        write_to(dir_gbk + name_gbk, "");
        std::string out = settle(mon);
        write_to(dir_gbk + name_gbk);
        out += settle(mon);
        return out + "wd " + std::to_string(mon.watches[0].wd);
    });
    EXPECT_EQ(r.text, "root " + dir_utf8 + name_utf8 + " 0 0 0\nroot " + dir_utf8 + name_utf8 +
                          " 1 0 0\nwd 1");
}

// 10,000 files created and written at once: 20,000 events, more than the kernel's default queue
// of 16,384. What the monitor reports and what the log shows of the overflow.
TEST_F(FileMonitor, ABurstBeyondTheKernelQueue) {
    SKIP_UNLESS_ROOT();
    const auto r = isolated::run([] {
        ::mkdir("/tmp/watched", 0755);
        global_cfg::Instance()->apply_lines({"MONPATH=/tmp/watched/"}, true);
        file_monitor mon;
        build_watches(mon);
        for (int i = 0; i < 10000; ++i) {
            write_to("/tmp/watched/f" + std::to_string(10000 + i));
        }
        int passes = 0, created = 0, modified = 0;
        for (int idle = 0; idle < 2; ++passes) {
            idle = file_monitor_pass(mon, 50) == 0 ? idle + 1 : 0;
            for (const auto& m : isolated::drain()) {
                const std::string t = m.operation_result;
                created += t.size() > 6 && t.compare(t.size() - 6, 6, " 0 0 0") == 0;
                modified += t.size() > 6 && t.compare(t.size() - 6, 6, " 1 0 0") == 0;
            }
        }
        return std::to_string(created) + " " + std::to_string(modified) + " " +
               std::to_string(passes);
    });
    int created = 0, modified = 0, passes = 0;
    ASSERT_EQ(std::sscanf(r.text.c_str(), "%d %d %d", &created, &modified, &passes), 3) << r.text;
    const std::string log = take_log();
    const std::string overflow = "change file =  , mask = 16384 , wd = -1 , file_len = 0\n";
    std::cout << "burst: " << created << " creations and " << modified
              << " modifications reported in " << passes
              << " passes (at 500 ms a pass: " << passes / 2 << " s); overflow notices in the log: "
              << (log.find(overflow) != std::string::npos ? "one" : "none") << "\n";
    // The queue holds 16,384 events and then one overflow notice; the rest is lost.
    EXPECT_EQ(created + modified, 16384);
    EXPECT_EQ(created, 8192);
    EXPECT_NE(log.find(overflow), std::string::npos);
}

} // namespace
