// The format checks of a new configuration value sent by a device (set configuration). They
// change nothing: a watched path is converted on a copy only.
#pragma once

#include <string>
#include <vector>

class cfg_check {
public:
    // proto,address[-address],port[-port]; an empty item passes.
    static bool islegal_ipwhitelist(const std::string& item);
    // port,service or start-end; an empty item passes, a bare port does not.
    static bool islegal_portwhitelist(const std::string& item);
};

// True when `value` (one list item per line) has the right form for the key that the
// parameter selects: 1 IP_WHITELIST, 2 PORT_WHITELIST, 3 MONPATH, 4 CD_INTERVAL,
// 5 PORT_INTERVAL, 6 DANGEROUS_COM. Any other parameter fails.
bool judge_setcontent(short para, std::string& value);

// Converts each line to the system's code set, in place, where its coding is known and differs.
void coding_conversion(std::vector<std::string>& lines);

// A watched path: it must exist (judged by lstat), and a directory must end in '/'. A path that
// cannot be examined for another reason passes.
bool file_format_check(const std::string& path);
