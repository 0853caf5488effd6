#include "file_monitor.h"

#include "common.h"
#include "global_cfg.h"
#include "msg_queue.h"
#include "pause.h"
#include "vesk_log.h"
#include "workers.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t event_buffer_size = 1024;

enum file_operation { OP_CREATED = 0, OP_MODIFIED = 1, OP_DELETED = 2, OP_PERMISSIONS = 3 };

bool path_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The watch entry as it names the path on this host: converted into the host's code set when
// the configuration wrote it in another.
std::string host_path(const std::string& entry, const std::string& local_code) {
    const std::string coding = get_coding(entry);
    if (coding != local_code && coding != "ASCII" && coding != "UNKOWN" && !local_code.empty()) {
        const std::string converted = try_coding_conversion(entry, local_code, coding);
        if (!converted.empty()) {
            return converted;
        }
        vlog_info("can not conversion the file_name:%s\n", entry.c_str());
        return entry;
    }
    vlog_info("should not conversion or tmp_coding UNKOWN\n");
    return entry;
}

void fill_record(msg_st& msg, const std::string& user, const std::string& path, int op,
                 mode_t old_mode, mode_t new_mode) {
    const std::string text = string_format("%s %s %d %o %o", user.c_str(), path.c_str(), op,
                                           static_cast<unsigned>(old_mode & 0777),
                                           static_cast<unsigned>(new_mode & 0777));
    std::memset(&msg, 0, sizeof msg);
    msg.type = EV_WATCHED_PATH;
    vesk_strncpy(msg.operation_result, 256, text.c_str(), text.size());
    vlog_info("event=%s\n", log_safe(msg.operation_result, log_text::utf8).c_str());
}

// The kernel dropped the watch (its path went away): watch the path again when it is back after
// a moment, as an editor's replacement is, else forget it until the next rebuild.
void rewatch(int fd, std::vector<watch_info>& watches, std::vector<watch_info>::iterator watch) {
    pause_ms(5);
    if (!path_exists(watch->file_name)) {
        ::inotify_rm_watch(fd, watch->wd);
        watches.erase(watch);
        return;
    }
    watch->wd = ::inotify_add_watch(fd, watch->file_name.c_str(), watch_mask);
    watch->file_info_list.clear();
    set_all_files(*watch);
    vlog_info("file(%s) was to add inotify_event\n", watch->file_name.c_str());
}

void log_watches(const std::vector<watch_info>& watches) {
    for (const auto& w : watches) {
        vlog_info("file_name=%s wd=%d\n", w.file_name.c_str(), w.wd);
    }
}

} // namespace

void add_watch(int& fd, std::vector<watch_info>& watches, const std::vector<std::string>& monpath) {
    vlog_debug("start add_watch\n");
    fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        vlog_error("inotify_init error(%s)\n", strerror(errno));
    }
    const std::string local_code = get_local_code();
    for (const auto& entry : monpath) {
        watch_info watch;
        watch.file_name = host_path(entry, local_code);
        watch.wd = fd < 0 ? -1 : ::inotify_add_watch(fd, watch.file_name.c_str(), watch_mask);
        set_all_files(watch);
        watches.push_back(std::move(watch));
    }
    vlog_debug("end add_watch\n");
}

void rm_watch(int& fd, std::vector<watch_info>& watches) {
    vlog_debug("start rm_watch\n");
    for (const auto& w : watches) {
        if (fd >= 0 && w.wd >= 0) {
            ::inotify_rm_watch(fd, w.wd);
        }
    }
    watches.clear();
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
    vlog_debug("end rm_watch\n");
}

file_info full_file_info(const std::string& path) {
    file_info info;
    info.file_name = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        info.st_mode = st.st_mode;
    }
    return info;
}

void set_file_mode(watch_info& watch, const std::string& path) {
    watch.file_info_list.push_back(full_file_info(path));
}

void set_all_files(watch_info& watch) {
    vlog_debug("start set_all_files\n");
    struct stat st;
    if (::lstat(watch.file_name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_file_mode(watch, watch.file_name);
        return;
    }
    DIR* dir = ::opendir(watch.file_name.c_str());
    if (dir == nullptr) {
        vlog_error("can't open dir(%s) (%s)", watch.file_name.c_str(), strerror(errno));
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        set_file_mode(watch, watch.file_name + entry->d_name);
    }
    ::closedir(dir);
    vlog_debug("end set_all_files\n");
}

void get_user_name(const std::string& path, std::string& name) {
    name = "root";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        vlog_error("stat err,errstr:%s\n", strerror(errno));
        return;
    }
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0) {
        vlog_error("getpwuid_r err!!\n");
        return;
    }
    if (found == nullptr) {
        vlog_error("not find the uid\n");
        return;
    }
    name = found->pw_name;
}

std::string info_coding_conversion(const std::string& text) {
    const std::string local_code = get_local_code();
    if (local_code.empty() || local_code == "UTF-8") {
        return text;
    }
    const std::string converted = try_coding_conversion(text, "UTF-8", local_code);
    return converted.empty() ? text : converted;
}

void find_file_info(watch_info& watch, std::vector<file_info>::iterator& pos,
                    const std::string& path) {
    pos = watch.file_info_list.begin();
    while (pos != watch.file_info_list.end() && pos->file_name != path) {
        ++pos;
    }
}

int parse_inotify_event(const inotify_event* event, std::vector<watch_info>& watches, msg_st& msg,
                        int fd) {
    vlog_debug("start parse_inotify_event\n");
    auto watch = watches.begin();
    while (watch != watches.end() && watch->wd != event->wd) {
        ++watch;
    }
    if (watch == watches.end()) {
        return -1; // also the kernel's overflow notice, which names no watch
    }
    const std::string name =
        event->len > 0 ? std::string(event->name, ::strnlen(event->name, event->len)) : "";
    const std::string path = watch->file_name + name;
    const file_info current = full_file_info(path);
    std::string user;
    get_user_name(path, user);
    std::vector<file_info>::iterator known;
    find_file_info(*watch, known, path);
    const bool is_known = known != watch->file_info_list.end();
    const std::string text_path = info_coding_conversion(path);
    const uint32_t mask = event->mask;

    int made = -1;
    if (mask & IN_CREATE) {
        if (path_exists(path)) {
            if (is_known) {
                *known = current; // created again: one entry per path, with its new mode
            } else {
                watch->file_info_list.push_back(current);
            }
            fill_record(msg, user, text_path, OP_CREATED, 0, 0);
            made = 0;
        }
    } else if (mask & (IN_DELETE | IN_DELETE_SELF)) {
        if (is_known) {
            watch->file_info_list.erase(known);
            fill_record(msg, user, text_path, OP_DELETED, 0, 0);
            made = 0;
        }
    } else if (mask & IN_MODIFY) {
        if (is_known) {
            fill_record(msg, user, text_path, OP_MODIFIED, 0, 0);
            made = 0;
        }
    } else if (mask & IN_ATTRIB) {
        if (is_known) {
            fill_record(msg, user, text_path, OP_PERMISSIONS, known->st_mode, current.st_mode);
            known->st_mode = current.st_mode;
            made = 0;
        }
    } else if (mask & IN_MOVED_TO) {
        if (is_known) {
            known->st_mode = current.st_mode;
            vlog_info("this filename is already exist %s\n", watch->file_name.c_str());
        } else {
            watch->file_info_list.push_back(current);
        }
        vlog_info("event=%s was moved to %s\n", log_safe(name, log_text::utf8).c_str(),
                  watch->file_name.c_str());
    } else if (mask & IN_MOVED_FROM) {
        if (is_known) {
            watch->file_info_list.erase(known);
        }
        vlog_info("event=%s was moved from %s\n", log_safe(name, log_text::utf8).c_str(),
                  watch->file_name.c_str());
    } else if (mask & IN_MOVE_SELF) {
        vlog_info("event=%s was moved self\n", watch->file_name.c_str());
    } else if (mask & IN_IGNORED) {
        rewatch(fd, watches, watch);
    }
    vlog_debug("end parse_inotify_event\n");
    return made;
}

void build_watches(file_monitor& mon) {
    std::vector<std::string> monpath;
    mon.flag = global_cfg::Instance()->read([&](const cfg_st& c) {
        monpath = c.monpath.m_strList;
        return c.flag;
    });
    rm_watch(mon.fd, mon.watches);
    add_watch(mon.fd, mon.watches, monpath);
}

int file_monitor_pass(file_monitor& mon, int wait_ms) {
    if (global_cfg::Instance()->load_flag() != mon.flag) {
        build_watches(mon);
    }
    if (mon.fd < 0) {
        pause_ms(wait_ms);
        return 0;
    }
    pollfd pfd{mon.fd, POLLIN, 0};
    if (::poll(&pfd, 1, wait_ms) <= 0) {
        return 0;
    }
    alignas(inotify_event) char buf[event_buffer_size] = {};
    const ssize_t n = ::read(mon.fd, buf, sizeof buf);
    if (n < static_cast<ssize_t>(sizeof(inotify_event))) {
        return 0;
    }
    int made = 0;
    for (size_t off = 0; off + sizeof(inotify_event) <= static_cast<size_t>(n);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + off);
        const size_t size = sizeof(inotify_event) + event->len;
        if (off + size > static_cast<size_t>(n)) {
            break;
        }
        const std::string name =
            event->len > 0 ? std::string(event->name, ::strnlen(event->name, event->len)) : "";
        vlog_info("change file = %s , mask = %d , wd = %d , file_len = %d\n",
                  log_safe(name, log_text::utf8).c_str(), static_cast<int>(event->mask), event->wd,
                  static_cast<int>(event->len));
        msg_st msg;
        std::memset(&msg, 0, sizeof msg);
        if (parse_inotify_event(event, mon.watches, msg, mon.fd) == 0) {
            msg_queue::instance()->org_push(msg);
            ++made;
        }
        off += size;
    }
    return made;
}

void* run_monitor_file(void*) {
    vlog_info("start run_monitor_file\n");
    file_monitor mon;
    build_watches(mon);
    log_watches(mon.watches);
    for (;;) {
        pause_ms(500);
        file_monitor_pass(mon);
    }
    return nullptr;
}
