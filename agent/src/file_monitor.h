// M_FILE: inotify watches over the MONPATH entries; files created, modified, deleted or given
// other permissions under them are reported (type '7') with their owner and permission bits.
#pragma once

#include "main.h"

#include <cstdint>
#include <string>
#include <sys/inotify.h>
#include <sys/types.h>
#include <vector>

struct file_info {
    std::string file_name;
    mode_t st_mode = 0; // as lstat gave it when last read, 0 when lstat failed
};
using File_Info = file_info;

// One watched MONPATH entry and the files known under it. A file's path is the entry followed
// directly by its name, so an entry naming a directory ends with '/'.
struct watch_info {
    int wd = -1;
    std::string file_name;
    std::vector<file_info> file_info_list;
};
using Watch_Info = watch_info;

// IN_MODIFY, IN_ATTRIB, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE, IN_DELETE_SELF,
// IN_MOVE_SELF.
inline constexpr uint32_t watch_mask = 0xFC6;

// Creates the inotify instance into `fd` and a watch for every entry of `monpath`, in order.
void add_watch(int& fd, std::vector<watch_info>& watches, const std::vector<std::string>& monpath);
// Removes every watch, empties the list and closes the instance.
void rm_watch(int& fd, std::vector<watch_info>& watches);

void set_all_files(watch_info& watch);
void set_file_mode(watch_info& watch, const std::string& path);
file_info full_file_info(const std::string& path);
// The user name of the file's owner (following links), "root" when it cannot be found.
void get_user_name(const std::string& path, std::string& name);
// The text in UTF-8 when the host's code set is known, is not UTF-8 and the conversion works.
std::string info_coding_conversion(const std::string& text);
// The position of `path` in the watch's list, or its end.
void find_file_info(watch_info& watch, std::vector<file_info>::iterator& pos,
                    const std::string& path);

// 0 when the event filled `msg`, -1 otherwise. May replace or drop the event's watch.
int parse_inotify_event(const inotify_event* event, std::vector<watch_info>& watches, msg_st& msg,
                        int fd);

// The worker's state: the instance, its watches, and the configuration load they were built for.
struct file_monitor {
    int fd = -1;
    std::vector<watch_info> watches;
    uint8_t flag = 0;
};

// Builds the watches from the current MONPATH: MONPATH and the load counter are copied under the
// configuration's lock, the watches are built outside it.
void build_watches(file_monitor& mon);
// One pass: rebuilds after a configuration load, waits up to `wait_ms` for events, reads at most
// 1024 bytes of them and reports each. The number of records made.
int file_monitor_pass(file_monitor& mon, int wait_ms = 1000);
