#include "login_monitor.h"

#include "change_notices.h"
#include "common.h"
#include "global_cfg.h"
#include "msg_queue.h"
#include "pause.h"
#include "polled_monitor.h"
#include "scratch_file.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"
#include "workers.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace {

constexpr std::chrono::milliseconds poll_pause{50};
// How long a worker waits for a notice of its file before it looks at the file anyway, in case a
// change came by a way inotify does not report.
constexpr std::chrono::milliseconds look_anyway{5000};
// One utmp record (struct utmp on x86-64): btmp is reported in whole records only.
constexpr uint64_t utmp_record_size = 384;

enum login_field { F_KIND, F_USER, F_PTS, F_TIME, F_ADDRESS, LOGIN_FIELDS };
enum logfail_field { F_FAIL_USER, F_FAIL_ADDRESS, LOGFAIL_FIELDS };

uint8_t login_type(const std::string& kind) {
    if (kind == "LOCAL") {
        return EV_LOCAL_LOGIN;
    }
    if (kind == "SSH") {
        return EV_SSH_LOGIN;
    }
    return EV_X11_LOGIN;
}

uint8_t logout_type(uint8_t login) {
    switch (login) {
    case EV_SSH_LOGIN:
        return EV_SSH_LOGOUT;
    case EV_LOCAL_LOGIN:
        return EV_LOCAL_LOGOUT;
    default:
        return EV_X11_LOGOUT;
    }
}

uint64_t whole_records(off_t size) {
    return static_cast<uint64_t>(size) / utmp_record_size * utmp_record_size;
}

// The agent's own address as the configuration holds it, once per worker.
std::string server_ip() {
    return ipv4_text(global_cfg::Instance()->read([](const cfg_st& c) { return c.serverip; }));
}

} // namespace

int fill_log_info_st(const std::string& line, log_info& info) {
    vlog_debug("start fill_log_info_st\n");
    const std::vector<std::string> fields = split(line, '#');
    if (fields.size() < LOGIN_FIELDS) {
        vlog_error("login_info(%s) error!\n", log_safe(line, log_text::utf8).c_str());
        vlog_debug("end fill_log_info_st\n");
        return -1;
    }
    info = log_info{};
    info.type = login_type(fields[F_KIND]);
    info.status = LOG_NOT_SEEN;
    info.name = fields[F_USER];
    info.pts = fields[F_PTS];
    info.time = fields[F_TIME];
    info.log_ip = fields[F_ADDRESS];
    vlog_debug("end fill_log_info_st\n");
    return 0;
}

void parse_log_info(const std::string& line, std::list<log_info>& list) {
    vlog_debug("start parse_log_info\n");
    log_info info;
    if (fill_log_info_st(line, info) == 0) {
        const auto known = std::find_if(list.begin(), list.end(),
                                        [&](const log_info& e) { return e.pts == info.pts; });
        if (known != list.end()) {
            known->status = LOG_SEEN;
        } else {
            info.status = LOG_NEW;
            list.push_back(info);
        }
    }
    vlog_debug("end parse_log_info\n");
}

msg_st fill_msg_st(const log_info& entry, bool login) {
    msg_st msg;
    std::memset(&msg, 0, sizeof msg);
    msg.type = login ? entry.type : logout_type(entry.type);
    msg.srcip = inet_addr(entry.log_ip.c_str());
    msg.usec = login ? str_to_usec(entry.time) : static_cast<uint64_t>(get_usec());
    copy_text(msg.username, entry.name);
    copy_text(msg.userpts, entry.pts);
    return msg;
}

void send_msg(std::list<log_info>& list) {
    vlog_debug("start send_msg\n");
    for (auto it = list.begin(); it != list.end();) {
        if (it->status == LOG_NEW) {
            vlog_info("user login(type=%d name=%s pts=%s ip=%s)\n", it->type,
                      log_safe(it->name, log_text::utf8).c_str(),
                      log_safe(it->pts, log_text::utf8).c_str(), it->log_ip.c_str());
            msg_st msg = fill_msg_st(*it, true);
            msg_queue::instance()->org_push(msg);
            it->status = LOG_NOT_SEEN;
            ++it;
        } else if (it->status == LOG_NOT_SEEN) {
            vlog_info("user logout(name=%s pts=%s ip=%s)\n",
                      log_safe(it->name, log_text::utf8).c_str(),
                      log_safe(it->pts, log_text::utf8).c_str(), it->log_ip.c_str());
            msg_st msg = fill_msg_st(*it, false);
            msg_queue::instance()->org_push(msg);
            it = list.erase(it);
        } else {
            it->status = LOG_NOT_SEEN;
            ++it;
        }
    }
    vlog_debug("end send_msg\n");
}

bool login_pass(std::list<log_info>& list, const std::string& server_ip) {
    std::vector<std::string> lines;
    if (!sample_by_script({"/bin/bash", vesk_paths::log_script, server_ip}, vesk_paths::mylog_file,
                          script_bounds::login_script, lines)) {
        return false;
    }
    for (const auto& line : lines) {
        parse_log_info(line, list);
    }
    send_msg(list);
    return true;
}

void* run_monitor_log(void*) {
    vlog_info("start run_monitor_log\n");
    const std::string ip = server_ip();
    std::list<log_info> list;
    notified_file utmp(vesk_paths::utmp_file, look_anyway);
    for (;;) {
        pause_for(poll_pause);
        if (!utmp.due()) {
            continue;
        }
        if (login_pass(list, ip)) {
            utmp.read();
        } else {
            utmp.forget();
        }
    }
    return nullptr;
}

// --- Failed log-ins ----------------------------------------------------------------------------

int parse_logfail(const std::string& line) {
    vlog_debug("start parse_logfail\n");
    const std::vector<std::string> fields = split(line, '#');
    if (fields.size() < LOGFAIL_FIELDS) {
        // a failed log-in's user name is anybody's choice
        vlog_error("logfail_info(%s) error!\n", log_safe(line, log_text::utf8).c_str());
        vlog_debug("end parse_logfail\n");
        return -1;
    }
    msg_st msg;
    std::memset(&msg, 0, sizeof msg);
    msg.type = EV_LOGIN_FAILED;
    msg.srcip = inet_addr(fields[F_FAIL_ADDRESS].c_str());
    copy_text(msg.username, fields[F_FAIL_USER]);
    msg_queue::instance()->org_push(msg);
    vlog_debug("end parse_logfail\n");
    return 0;
}

logfail_reader::logfail_reader(std::string btmp_path, std::string rotated_path,
                               std::string state_path)
    : btmp(std::move(btmp_path)), rotated(std::move(rotated_path)),
      state_file(std::move(state_path)) {}

bool logfail_reader::load() {
    std::string text;
    if (!read_regular_file(state_file, 64, text)) {
        return false;
    }
    unsigned long long inode = 0, offset = 0;
    if (std::sscanf(text.c_str(), "%llu %llu", &inode, &offset) != 2) {
        return false;
    }
    pos.inode = static_cast<ino_t>(inode);
    pos.offset = offset;
    return true;
}

bool logfail_reader::save() const {
    // Written aside and renamed over the state file: a crash leaves the old or the new position.
    const std::string tmp = state_file + ".new";
    const std::string text =
        string_format("%llu %llu\n", static_cast<unsigned long long>(pos.inode),
                      static_cast<unsigned long long>(pos.offset));
    if (!write_own_file(tmp, text) || ::rename(tmp.c_str(), state_file.c_str()) != 0) {
        vlog_error("save %s error(%s)\n", state_file.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool logfail_reader::report(const std::string& file, ino_t inode, uint64_t from, uint64_t to,
                            const std::string& server_ip) {
    if (to <= from) {
        return true;
    }
    std::vector<std::string> lines;
    if (!sample_by_script({vesk_paths::get_logfail_script, server_ip, file, std::to_string(inode),
                           std::to_string(from), std::to_string(to - from)},
                          vesk_paths::logfail_file, script_bounds::login_script, lines)) {
        return false;
    }
    // The position moves before the events are queued: a stop in between loses them as it loses
    // every queued event, but never reports a record twice.
    const logfail_position before = pos;
    pos = {inode, to};
    if (!save()) {
        pos = before;
        return false;
    }
    for (const auto& line : lines) {
        parse_logfail(line);
    }
    return true;
}

bool logfail_reader::pass(const std::string& server_ip) {
    struct stat now;
    const bool exists = ::stat(btmp.c_str(), &now) == 0;
    if (!exists && errno != ENOENT) {
        return false;
    }
    if (!loaded) {
        loaded = true;
        if (!load()) {
            // First start: what btmp already holds is history, not news; a btmp made later is
            // news from its first record (inode 0 matches no file).
            pos = exists ? logfail_position{now.st_ino, whole_records(now.st_size)}
                         : logfail_position{};
            if (!save()) {
                return false;
            }
        }
    }
    if (!exists) {
        return true; // nothing failed yet
    }
    if (pos.inode != now.st_ino) {
        // Rotated since the last pass: first the rest of the old file, when it is still there.
        struct stat old;
        if (::stat(rotated.c_str(), &old) == 0 && old.st_ino == pos.inode &&
            !report(rotated, old.st_ino, pos.offset, whole_records(old.st_size), server_ip)) {
            return false;
        }
        pos = {now.st_ino, 0};
    } else if (static_cast<uint64_t>(now.st_size) < pos.offset) {
        pos.offset = 0; // emptied in place
    }
    return report(btmp, now.st_ino, pos.offset, whole_records(now.st_size), server_ip);
}

void* run_monitor_logfailed(void*) {
    vlog_info("start run_monitor_logfailed\n");
    const std::string ip = server_ip();
    logfail_reader reader(vesk_paths::btmp_file, vesk_paths::btmp_rotated,
                          vesk_paths::logfail_state);
    // A pass only looks at btmp's size unless records were added, so it waits for btmp's notices;
    // a failed pass is tried again after the pause.
    change_notices btmp(false, {});
    btmp.watch_file(vesk_paths::btmp_file);
    bool retry = false;
    for (;;) {
        pause_for(poll_pause);
        if (!retry) {
            btmp.wait(look_anyway);
        }
        retry = !reader.pass(ip);
    }
    return nullptr;
}
