#include "cfg_check.h"

#include "common.h"
#include "global_cfg.h"
#include "repeat_limiter.h"
#include "vesk_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

bool every_line(const std::string& value, bool (*check)(const std::string&)) {
    for (const auto& line : split(value, '\n')) {
        if (!check(line)) {
            return false;
        }
    }
    return true;
}

// Decimal digits with an optional sign, fitting an int, above 0. A zero byte is no digit: the
// text must not pass on what lies before it.
bool is_positive_count(const std::string& value) {
    return !value.empty() && value.find('\0') == std::string::npos && str_toint(value.c_str()) > 0;
}

bool monpath_lines_legal(const std::string& value) {
    std::vector<std::string> lines = split(value, '\n');
    coding_conversion(lines);
    const std::string format_check =
        global_cfg::Instance()->read([](const cfg_st& c) { return c.format_check; });
    if (format_check == "no") {
        return true;
    }
    for (const auto& line : lines) {
        if (!line.empty() && !file_format_check(line)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool cfg_check::islegal_ipwhitelist(const std::string& item) {
    const auto parts = split(item, ',');
    if (parts.size() != 3) {
        vlog_error_limited("ipwhitelisr(%s) format err!!\n", item.c_str());
        return item.empty();
    }
    const auto addresses = split(parts[1], '-');
    if (addresses.size() == 2) {
        if (!islegal_ip(addresses[0]) || !islegal_ip(addresses[1])) {
            return false;
        }
    } else if (addresses.size() != 1 || !islegal_ip(addresses[0])) {
        return false;
    }
    return islegal_port(parts[2]);
}

bool cfg_check::islegal_portwhitelist(const std::string& item) {
    if (item.empty()) {
        return true;
    }
    const size_t comma = item.find(',');
    if (comma != std::string::npos) {
        return islegal_port(item.substr(0, comma));
    }
    if (item.find('-') != std::string::npos) {
        return islegal_port(item);
    }
    return false;
}

bool judge_setcontent(short para, std::string& value) {
    switch (para) {
    case 1:
        return every_line(value, cfg_check::islegal_ipwhitelist);
    case 2:
        return every_line(value, cfg_check::islegal_portwhitelist);
    case 3:
        return monpath_lines_legal(value);
    case 4:
    case 5:
        return is_positive_count(value);
    case 6:
        return true;
    default:
        return false;
    }
}

void coding_conversion(std::vector<std::string>& lines) {
    const std::string sys_code = get_local_code();
    if (sys_code.empty()) {
        return;
    }
    for (auto& line : lines) {
        const std::string coding = get_coding(line);
        vlog_info("set_content(%s) coding is:%s  system coding is:%s\n", line.c_str(),
                  coding.c_str(), sys_code.c_str());
        if (coding == sys_code || coding == "UNKOWN" || coding == "ASCII") {
            continue;
        }
        const std::string converted = try_coding_conversion(line, sys_code, coding);
        if (converted.empty()) {
            vlog_info("can not conversion the recv_buf : %s\n", line.c_str());
        } else {
            line = converted;
        }
    }
}

bool file_format_check(const std::string& path) {
    struct stat st;
    // A zero byte would end the name early and have another path judged: no such path exists.
    const bool cut = path.find('\0') != std::string::npos;
    if (cut || ::lstat(path.c_str(), &st) != 0) {
        if (cut || errno == ENOENT || errno == ENOTDIR) {
            vlog_error_limited("filename(%s),file or directory not exist!!\n", path.c_str());
            return false;
        }
        vlog_error_limited("get file information err,filename:%s, errstr:%s\n", path.c_str(),
                           std::strerror(errno));
        return true;
    }
    if (S_ISDIR(st.st_mode) && path.back() != '/') {
        vlog_info("len=%d  end with %d\n", static_cast<int>(path.size()), path.back());
        vlog_error_limited("file(%s) is a dir,but the end is not '/'!!\n", path.c_str());
        return false;
    }
    return true;
}
