// The CD-ROM workers: their line rules as tables, and whole passes of the real cdrom_info.sh
// against fake drives under a tmpfs /sys/block and real mounts in the test's own namespaces.
#include "cdrom_monitor.h"
#include "global_cfg.h"
#include "script_passes.h"
#include "workers.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sstream>
#include <thread>

namespace {

using host_ns::take_records;
using namespace script_passes;

class CdromLines : public ::testing::Test {
protected:
    void SetUp() override { take_records(); }
    void TearDown() override { take_records(); }
};

TEST_F(CdromLines, FieldsAreIdNameStatus) {
    const struct {
        const char* line;
        bool ok;
        const char* id;
        const char* name;
        const char* status;
    } cases[] = {
        {"11:0#sr0#mount", true, "11:0", "sr0", "mount"},
        {"11:0#sr0#unmount#extra#fields", true, "11:0", "sr0", "unmount"},
        {"#sr0#mount", true, "", "sr0", "mount"},
        {"11:0#sr0", false, "", "", ""},
        {"11:0#sr0#", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        cdrom_info info;
        EXPECT_EQ(fill_cdrom_st(c.line, info), c.ok) << c.line;
        EXPECT_EQ(info.id, c.id) << c.line;
        EXPECT_EQ(info.name, c.name) << c.line;
        EXPECT_EQ(info.status, c.status) << c.line;
    }
}

// Each row is one pass of the change worker: the script's lines, then the records it makes.
TEST_F(CdromLines, ChangePassesReportLoadsAndUnloads) {
    const std::vector<pass_row> passes = {
        {{"11:0#sr0#unmount"}, {}},          // first seen unloaded: silent
        {{"11:0#sr0#mount"}, {"1:0 sr0"}},   // loaded
        {{"11:0#sr0#mount"}, {}},            // unchanged
        {{"11:0#sr0#unmount"}, {"1:1 sr0"}}, // unloaded
        {{"11:0#sr0#mount", "11:1#sr0#mount"}, {"1:0 sr0", "1:0 sr0"}}, // another id: a drive
        {{"11:1#sr0#mount"}, {"1:1 sr0"}},                              // the first left the output
        {{"11:1#sr0#ejected"}, {}}, // unknown state: stored, no record
        {{"11:1#sr0#mount"}, {"1:0 sr0"}},
        {{"broken line"}, {"1:1 sr0"}},    // a bad line is skipped
        {{"11:2#sr1#mount"}, {"1:0 sr1"}}, // a new drive already loaded
    };
    std::vector<cdrom_info> list;
    for (size_t i = 0; i < passes.size(); ++i) {
        for (const auto& l : passes[i].lines) {
            parse_cd_change_info(l, list);
        }
        clean_extra_mm(list);
        EXPECT_EQ(joined(take_records()), joined(passes[i].records)) << "pass " << i;
    }
}

TEST_F(CdromLines, PresencePassesReportEveryListedDrive) {
    const std::vector<pass_row> passes = {
        {{"11:0#sr0#unmount", "11:1#sr1#mount"}, {"2:sr0", "2:sr1"}},
        {{"11:1#sr1#mount", "11:0#sr0#mount"}, {"2:sr0", "2:sr1"}}, // list order kept
        {{"11:1#sr1#mount"}, {"2:sr1"}},                            // sr0 forgotten
        {{}, {}},
        {{"11:0#sr0#x"}, {"2:sr0"}},
    };
    std::vector<cdrom_info> list;
    for (size_t i = 0; i < passes.size(); ++i) {
        for (const auto& l : passes[i].lines) {
            parse_cd_add_info(l, list);
        }
        send_cd_add_info(list);
        EXPECT_EQ(joined(take_records()), joined(passes[i].records)) << "pass " << i;
    }
}

TEST_F(CdromLines, TextsAreCutToTheirRecordSizes) {
    std::vector<cdrom_info> list;
    const std::string long_name(2000, 'd');
    parse_cd_change_info("1#" + long_name + "#mount", list);
    auto recs = take_records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], "1:0 " + long_name.substr(0, 253));
    parse_cd_add_info("1#" + long_name + "#mount", list);
    send_cd_add_info(list);
    recs = take_records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], "2:" + long_name.substr(0, 1024));
}

// --- Real script, fake drives -------------------------------------------------------------------

void write_attr(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text << "\n";
}

// A fake /sys/block: two CD-ROM drives (one by name, one by SCSI type) and a disk.
std::string fake_sys_block() {
    if (::mount("tmpfs", "/sys/block", "tmpfs", 0, "mode=0755") != 0) {
        return std::string("cannot mount /sys/block: ") + std::strerror(errno);
    }
    write_attr("/sys/block/sr0/dev", "11:0");
    write_attr("/sys/block/sr0/device/type", "5");
    write_attr("/sys/block/hdc/dev", "22:0");
    write_attr("/sys/block/hdc/device/type", "5");
    write_attr("/sys/block/sda/dev", "8:0");
    write_attr("/sys/block/sda/device/type", "0");
    write_attr("/sys/block/sda/sda1/dev", "8:1");
    std::filesystem::create_directories("/tmp/cd");
    return "";
}

bool mount_drive(const char* name) {
    return ::mount(name, "/tmp/cd", "tmpfs", 0, "size=64k") == 0;
}

TEST(CdromMonitor, ChangePassesOverFakeDrivesAndMounts) {
    SKIP_UNLESS_ROOT();
    std::string saved_script;
    const std::vector<script_step> steps = {
        {"start", [] {}, true, {}},
        {"sr0 mounted", [] { mount_drive("/dev/sr0"); }, true, {"1:0 sr0"}},
        {"again", [] {}, true, {}},
        {"sda mounted",
         [] {
             ::umount("/tmp/cd");
             ::mount("/dev/sda", "/tmp/cd", "tmpfs", 0, "");
         },
         true,
         {"1:1 sr0"}},
        {"hdc mounted",
         [] {
             ::umount("/tmp/cd");
             mount_drive("/dev/hdc");
         },
         true,
         {"1:0 hdc"}},
        {"script fails",
         [&] {
             saved_script = config_sandbox::read_file(vesk_paths::cdrom_info_script);
             replace_script(vesk_paths::cdrom_info_script, "#!/bin/bash\nexit 3\n");
         },
         false,
         {}},
        {"script back",
         [&] { replace_script(vesk_paths::cdrom_info_script, saved_script); },
         true,
         {}},
        {"hdc removed", [] { std::filesystem::remove_all("/sys/block/hdc"); }, true, {"1:1 hdc"}},
    };
    const auto r = host_ns::run_in_isolation([&] {
        const std::string why = fake_sys_block();
        if (!why.empty()) {
            return why;
        }
        std::ostringstream out;
        const run_result script = vesk_run({"/bin/bash", vesk_paths::cdrom_info_script});
        out << "script=" << script.status << ":" << script.output;
        std::vector<cdrom_info> list;
        out << run_steps(steps, [&] { return cdrom_change_pass(list); });
        // Two runs at once (as the two workers do) print the same.
        auto a = std::async(std::launch::async, [] {
            return vesk_run({"/bin/bash", vesk_paths::cdrom_info_script});
        });
        const run_result b = vesk_run({"/bin/bash", vesk_paths::cdrom_info_script});
        out << "overlap=" << (a.get().output == b.output) << ":" << b.output;
        return out.str();
    });
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string want = "script=0:22:0#hdc#unmount\n11:0#sr0#unmount\n" +
                             expected_report(steps) + "overlap=1:11:0#sr0#unmount\n";
    EXPECT_EQ(r.output, want);
}

TEST(CdromMonitor, PresenceWorkerReportsEachDriveEveryInterval) {
    SKIP_UNLESS_ROOT();
    const auto r = host_ns::run_in_isolation([] {
        const std::string why = fake_sys_block();
        if (!why.empty()) {
            return why;
        }
        mount_drive("/dev/sr0");
        global_cfg::Instance()->parse(KEY_CD_INTERVAL, "1");
        pthread_t worker;
        pthread_create(&worker, nullptr, run_monitor_cdrom_add, nullptr);
        // Each record with the tenth of a second it arrived in.
        std::ostringstream out;
        const auto start = std::chrono::steady_clock::now();
        bool removed = false;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3500)) {
            const auto t = std::chrono::steady_clock::now() - start;
            if (!removed && t > std::chrono::milliseconds(1500)) {
                std::filesystem::remove_all("/sys/block/hdc");
                removed = true;
            }
            for (const auto& rec : take_records()) {
                out << std::chrono::duration_cast<std::chrono::seconds>(
                           t + std::chrono::milliseconds(500))
                           .count()
                    << " " << rec << "\n";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return out.str();
    });
    ASSERT_EQ(r.status, 0) << r.output;
    // Passes at about 0, 1, 2 and 3 seconds (rounded to whole seconds); hdc leaves after 1.5 s.
    EXPECT_EQ(r.output, "0 2:hdc\n0 2:sr0\n1 2:hdc\n1 2:sr0\n2 2:sr0\n3 2:sr0\n");
}

} // namespace
