// M_LOGIN and M_LOGFAIL: who logs in to the host.
//
// M_LOGIN waits for utmp's change notices (inotify; where inotify cannot watch it, it looks at
// utmp every 50 ms), makes at most one pass each 50 ms, and runs log.sh when utmp may have changed
// (one open session per line, "kind#user#terminal#time#address", read from the host's utmp) and
// keeps the open sessions by terminal: a terminal that shows up is a log-in, one that goes away a
// log-out. A pass whose script failed is skipped, so a failure never reads as "everybody logged
// out".
//
// M_LOGFAIL reports the host's failed log-ins (btmp), each exactly once, in a pass after a change
// notice of btmp (every 50 ms where inotify cannot watch it): the position up to which btmp has
// been reported (its inode and a byte offset) is kept in a small state file, so passes, restarts
// of the agent and the rotation of btmp neither repeat nor lose a record; btmp itself is only
// read. Without a state file the first pass starts at the end of btmp.
#pragma once

#include "file_watch.h"
#include "main.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <sys/types.h>
#include <vector>

enum log_status : uint32_t {
    LOG_SEEN = 1,     // listed again in the current pass
    LOG_NEW = 2,      // first listed in the current pass
    LOG_NOT_SEEN = 3, // not (yet) listed in the current pass
};

struct log_info {
    uint8_t type = 0; // log-in event type: 19 "LOCAL", 16 "SSH", 25 anything else
    uint32_t status = LOG_NOT_SEEN;
    std::string name, pts, time, pid, log_ip;
};
using Log_Info = log_info;

// One line of log.sh: 0 with `info` filled (status 3), -1 for a line of fewer than five fields.
int fill_log_info_st(const std::string& line, log_info& info);

// Marks the line's terminal as seen, or appends it as new.
void parse_log_info(const std::string& line, std::list<log_info>& list);

// The record of a log-in (`login`) or log-out of the entry.
msg_st fill_msg_st(const log_info& entry, bool login);

// The sweep after a pass: pushes the log-ins of new entries and the log-outs of entries not seen,
// which leave the list.
void send_msg(std::list<log_info>& list);

// One pass of M_LOGIN with the agent's address; false (list untouched) when the script failed.
bool login_pass(std::list<log_info>& list, const std::string& server_ip);

// log.sh lists nothing but the sessions recorded in utmp, so a pass over an unchanged utmp finds
// what the last one found: a pass runs it only when the watch says utmp may have changed since the
// last pass that read it (a file that cannot be looked at is the script's to report: its pass
// then fails).
using utmp_watch = file_watch;

// One line of get_logfail.sh ("user#address"): pushes one failed log-in; -1 for a malformed line.
int parse_logfail(const std::string& line);

// Where the report of btmp stands: the file (by inode) and the bytes of it already reported.
struct logfail_position {
    ino_t inode = 0;
    uint64_t offset = 0;
};

// The reporting of failed log-ins from btmp, each once.
class logfail_reader {
public:
    logfail_reader(std::string btmp, std::string rotated, std::string state_file);

    // One pass: reports the records added since the last one. False when the script failed (the
    // position stays and the same records are tried again on the next pass).
    bool pass(const std::string& server_ip);

    const logfail_position& position() const { return pos; }

private:
    bool load();
    bool save() const;
    // Runs the script over [from, to) of `file` (whose inode must be `inode`), pushes the events.
    bool report(const std::string& file, ino_t inode, uint64_t from, uint64_t to,
                const std::string& server_ip);

    std::string btmp, rotated, state_file;
    logfail_position pos;
    bool loaded = false;
};
