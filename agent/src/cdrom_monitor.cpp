#include "cdrom_monitor.h"

#include "change_notices.h"
#include "common.h"
#include "global_cfg.h"
#include "main.h"
#include "pause.h"
#include "polled_monitor.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"
#include "workers.h"

#include <algorithm>
#include <unistd.h>

namespace {

constexpr size_t change_text_max = 255;
constexpr size_t drive_name_max = 1024;
constexpr std::chrono::milliseconds change_poll{500};

enum cdrom_field { F_ID, F_NAME, F_STATUS, F_COUNT };

std::vector<cdrom_info>::iterator find_drive(std::vector<cdrom_info>& list,
                                             const cdrom_info& drive) {
    return std::find_if(list.begin(), list.end(), [&](const cdrom_info& d) {
        return d.name == drive.name && d.id == drive.id;
    });
}

bool pass_over_script(const std::string& scratch_path, int timeout_seconds,
                      std::vector<std::string>& lines) {
    return sample_by_script({"/bin/bash", vesk_paths::cdrom_info_script}, scratch_path,
                            timeout_seconds, lines);
}

} // namespace

bool fill_cdrom_st(const std::string& line, cdrom_info& info) {
    vlog_debug("start fill_cdrom_st\n");
    const std::vector<std::string> fields = split(line, '#');
    const bool ok = fields.size() >= F_COUNT;
    if (ok) {
        info.id = fields[F_ID];
        info.name = fields[F_NAME];
        info.status = fields[F_STATUS];
    } else {
        vlog_error("cdrom_info(%s) error!\n", line.c_str());
    }
    vlog_debug("end fill_cdrom_st\n");
    return ok;
}

void parse_cd_change_info(const std::string& line, std::vector<cdrom_info>& list) {
    vlog_debug("start parse_cd_change_info\n");
    cdrom_info drive;
    if (!fill_cdrom_st(line, drive)) {
        vlog_debug("end parse_cd_change_info\n");
        return;
    }
    drive.flag = 0;
    const auto known = find_drive(list, drive);
    if (known == list.end()) {
        if (drive.status == "mount") {
            push_text_record(EV_CDROM_CHANGE, "0 " + drive.name, change_text_max);
        }
        list.push_back(drive);
    } else {
        known->flag = 0;
        if (known->status != drive.status) {
            known->status = drive.status;
            // Only the two known states make a record: any other text has no event line.
            const char* digit =
                drive.status == "mount" ? "0" : (drive.status == "unmount" ? "1" : nullptr);
            if (digit != nullptr) {
                const std::string text = std::string(digit) + " " + drive.name;
                vlog_info("cdrom changend:%s\n", text.c_str());
                push_text_record(EV_CDROM_CHANGE, text, change_text_max);
            } else {
                vlog_info("cdrom %s status %s unknown\n", drive.name.c_str(), drive.status.c_str());
            }
        }
    }
    vlog_debug("end parse_cd_change_info\n");
}

void clean_extra_mm(std::vector<cdrom_info>& list) {
    vlog_debug("start clean_extra_mm\n");
    for (auto it = list.begin(); it != list.end();) {
        if (it->flag == 1) {
            vlog_info("start delete_cd\n");
            push_text_record(EV_CDROM_CHANGE, "1 " + it->name, change_text_max);
            it = list.erase(it);
            vlog_info("end delete_cd\n");
        } else {
            it->flag = 1;
            ++it;
        }
    }
    vlog_debug("end clean_extra_mm\n");
}

void parse_cd_add_info(const std::string& line, std::vector<cdrom_info>& list) {
    vlog_debug("start parse_cd_add_info\n");
    cdrom_info drive;
    if (fill_cdrom_st(line, drive)) {
        drive.flag = 0;
        const auto known = find_drive(list, drive);
        if (known == list.end()) {
            list.push_back(drive);
        } else {
            known->flag = 0;
        }
    }
    vlog_debug("end parse_cd_add_info\n");
}

void send_cd_add_info(std::vector<cdrom_info>& list) {
    vlog_debug("start send_cd_add_info\n");
    for (auto it = list.begin(); it != list.end();) {
        if (it->flag != 0) {
            it = list.erase(it);
            continue;
        }
        push_text_record(EV_CDROM_EXIST, it->name, drive_name_max);
        it->flag = 1;
        ++it;
    }
    vlog_debug("end send_cd_add_info\n");
}

bool cdrom_change_pass(std::vector<cdrom_info>& list) {
    std::vector<std::string> lines;
    if (!pass_over_script(vesk_paths::cdrom_change_file, script_bounds::device_script, lines)) {
        return false;
    }
    for (const auto& line : lines) {
        parse_cd_change_info(line, list);
    }
    clean_extra_mm(list);
    return true;
}

bool cdrom_add_pass(std::vector<cdrom_info>& list) {
    std::vector<std::string> lines;
    const uint32_t interval =
        global_cfg::Instance()->read([](const cfg_st& c) { return c.cd_interval; });
    if (!pass_over_script(vesk_paths::cdrom_add_file,
                          script_bounds::below_interval(interval, script_bounds::device_script),
                          lines)) {
        return false;
    }
    for (const auto& line : lines) {
        parse_cd_add_info(line, list);
    }
    send_cd_add_info(list);
    return true;
}

void* run_monitor_cdrom_change(void*) {
    vlog_info("start run_monitor_cdrom_change\n");
    std::vector<cdrom_info> list;
    // The script's output follows the block devices and the mount table alone: between their
    // notices a pass would find what the last one found. A failed pass is tried again.
    change_notices notices(true, {"block"});
    bool due = true;
    for (;;) {
        pause_for(change_poll);
        due = notices.changed() || due;
        if (due) {
            due = !cdrom_change_pass(list);
        }
    }
    return nullptr;
}

void* run_monitor_cdrom_add(void*) {
    vlog_info("start run_monitor_cdrom_add\n");
    std::vector<cdrom_info> list;
    for (;;) {
        cdrom_add_pass(list);
        const uint32_t secs =
            global_cfg::Instance()->read([](const cfg_st& c) { return c.cd_interval; });
        pause_for(std::chrono::seconds(secs));
    }
    return nullptr;
}
