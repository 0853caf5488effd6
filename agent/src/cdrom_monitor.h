// The CD-ROM workers. Both run cdrom_info.sh, which prints one line per drive, "id#name#status"
// with the status "mount" or "unmount"; each keeps its own list of drives, a drive being its name
// and id together.
//   M_CDROM_CHANGE: every 500 ms; a drive turning "mount" is loaded ("0 name", type '1'), one
//   turning "unmount" or leaving the output is unloaded ("1 name"). The script runs only in a
//   pass after the kernel told of a change of the block devices or of the mount table
//   (change_notices.h), and after a failed pass.
//   M_CDROM_EXIST: every CD_INTERVAL seconds; every listed drive is present ("name", type '2').
#pragma once

#include <string>
#include <vector>

struct cdrom_info {
    int flag = 1; // 0 seen in the current pass, 1 not yet
    std::string id;
    std::string name;
    std::string status;
};
using Cdrom_Info = cdrom_info;

// Fills `info` from one line; false (logged) when the line has fewer than three fields.
bool fill_cdrom_st(const std::string& line, cdrom_info& info);

// M_CDROM_CHANGE, one line of a pass: records the drive and pushes a load or unload record.
void parse_cd_change_info(const std::string& line, std::vector<cdrom_info>& list);
// M_CDROM_CHANGE, end of a pass: drives missing from it are unloaded and removed.
void clean_extra_mm(std::vector<cdrom_info>& list);

// M_CDROM_EXIST, one line of a pass: marks the drive as seen, adding it when new.
void parse_cd_add_info(const std::string& line, std::vector<cdrom_info>& list);
// M_CDROM_EXIST, end of a pass: drops the drives missing from it and reports the others.
void send_cd_add_info(std::vector<cdrom_info>& list);

// One whole pass of each worker (script, lines, end of pass). False when the script failed: the
// pass is skipped and the list left as it was.
bool cdrom_change_pass(std::vector<cdrom_info>& list);
bool cdrom_add_pass(std::vector<cdrom_info>& list);
