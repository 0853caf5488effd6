#include "global_cfg.h"

#include "common.h"
#include "plain_config.h"
#include "vesk_paths.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

const std::array<const char*, CFG_KEY_COUNT> szconf_tag = {
    "SIGN_SM2",
    "SCRIPT_DEBUG",
    "SERVERIP",
    "SERADDR_TCP",
    "SERPORT_TCP",
    "NETWORK_WHITELIST",
    "IP_WHITELIST",
    "PORT_WHITELIST",
    "PORT_RANGE",
    "PORT_BLACKLIST",
    "PORT_INTERVAL",
    "NET_INTERVAL",
    "CD_INTERVAL",
    "UDP_PORT",
    "MONPATH",
    "INPUT",
    "ECHO",
    "DANGEROUS_COM",
    "TIME_CHECK",
    "ILL_CON_PERMIT",
    "PROCESS",
    "BASELINE_ONLY_FLAG",
    "OTHER_ONLY_FLAG",
    "ONLY_FLAG_REPEAT",
    "TCP_INIT_FIRST",
    "PTHREAD_OFF",
    "CHECKNET_PING",
    "FORMAT_CHECK",
    "PLATFORM_CODE",
    "SET_0_END_OF_STR",
    "ALL_USB_ALARM",
    "OTHER_USB_ALARM",
    "ONLY_WIRELESS_ALARM",
    "ONLY_STORAGE_ALARM",
    "LOGFAIL",
    "LOGIN",
    "LOGOUT",
    "SERIAL_OCCUPY",
    "SERIAL_FREE",
    "PARALLEL_OCCUPY",
    "PARALLEL_FREE",
    "CD_LOAD",
    "CD_UNLOAD",
    "CD_EXIST",
    "IF_UP",
    "IF_DOWN",
    "PERMISSION_CHANGE",
    "OOB_TIMEOUT_TIMES",
};

namespace {

using text_field = std::string cfg_st::*;

// The keys whose value is stored as the text itself (switches and the coding name).
std::array<text_field, CFG_KEY_COUNT> make_text_fields() {
    std::array<text_field, CFG_KEY_COUNT> f{};
    f[KEY_SIGN_SM2] = &cfg_st::sign_sm2;
    f[KEY_INPUT] = &cfg_st::input;
    f[KEY_ECHO] = &cfg_st::echo;
    f[KEY_TIME_CHECK] = &cfg_st::time_check;
    f[KEY_ILL_CON_PERMIT] = &cfg_st::illcon_per;
    f[KEY_BASELINE_ONLY_FLAG] = &cfg_st::baseline_only_flag;
    f[KEY_OTHER_ONLY_FLAG] = &cfg_st::other_only_flag;
    f[KEY_ONLY_FLAG_REPEAT] = &cfg_st::all_only_flag;
    f[KEY_TCP_INIT_FIRST] = &cfg_st::tcp_init_first;
    f[KEY_CHECKNET_PING] = &cfg_st::checknet_ping;
    f[KEY_FORMAT_CHECK] = &cfg_st::format_check;
    f[KEY_PLATFORM_CODE] = &cfg_st::platform_code;
    f[KEY_SET_0_END_OF_STR] = &cfg_st::set_0_end_of_str;
    f[KEY_ALL_USB_ALARM] = &cfg_st::all_usb_alarm;
    f[KEY_OTHER_USB_ALARM] = &cfg_st::other_usb_alarm;
    f[KEY_ONLY_WIRELESS_ALARM] = &cfg_st::only_wireless_alarm;
    f[KEY_ONLY_STORAGE_ALARM] = &cfg_st::only_storage_alarm;
    f[KEY_LOGFAIL] = &cfg_st::logfail;
    f[KEY_LOGIN] = &cfg_st::login;
    f[KEY_LOGOUT] = &cfg_st::logout;
    f[KEY_SERIAL_OCCUPY] = &cfg_st::serial_occupy;
    f[KEY_SERIAL_FREE] = &cfg_st::serial_free;
    f[KEY_PARALLEL_OCCUPY] = &cfg_st::parallel_occupy;
    f[KEY_PARALLEL_FREE] = &cfg_st::parallel_free;
    f[KEY_CD_LOAD] = &cfg_st::cd_load;
    f[KEY_CD_UNLOAD] = &cfg_st::cd_unload;
    f[KEY_CD_EXIST] = &cfg_st::cd_exist;
    f[KEY_IF_UP] = &cfg_st::if_up;
    f[KEY_IF_DOWN] = &cfg_st::if_down;
    f[KEY_PERMISSION_CHANGE] = &cfg_st::permission_change;
    return f;
}

const std::array<text_field, CFG_KEY_COUNT> text_fields = make_text_fields();

// Seconds: anything not above 0 (an unparsable text included) is the default 60.
uint32_t interval_value(const std::string& value) {
    const int n = vesk_stoi(value);
    return n <= 0 ? 60u : static_cast<uint32_t>(n);
}

// The leading decimal number, as C's atoi reads it (0 without one). A negative count would turn
// into a number near 2^32 in the unsigned field and stall the liveness probe, so it counts as 0,
// which the probe takes as its default.
uint32_t leading_count(const std::string& value) {
    const long n = std::strtol(value.c_str(), nullptr, 10);
    if (n <= 0) {
        return 0;
    }
    return n > INT_MAX ? static_cast<uint32_t>(INT_MAX) : static_cast<uint32_t>(n);
}

in_addr_t address_value(const std::string& text) {
    return inet_addr(text.c_str());
}

void clear_lists(cfg_st& cfg) {
    cfg.ip_whitelist.m_ipList.clear();
    cfg.port_whitelist.m_intList.clear();
    cfg.network_whitelist.m_segList.clear();
    cfg.port_blacklist.m_intList.clear();
    cfg.monpath.m_strList.clear();
    cfg.dangerous_com.m_strList.clear();
}

// One ',' piece of an address-port item split at '-': one or two parts, else nothing.
bool range_parts(const std::string& text, std::string& first, std::string& second) {
    const auto parts = split(text, '-');
    if (parts.empty() || parts.size() > 2) {
        return false;
    }
    first = parts.front();
    second = parts.back();
    return true;
}

} // namespace

void cfg_str_list::parse(const std::string& value, char sep) {
    m_strList = split(value, sep);
}

void cfg_process_list::parse(const std::string& value, char sep) {
    proc_list = split(value, sep);
}

void cfg_pthread::parse(const std::string& value, char sep) {
    cfg_switch = split(value, sep);
}

namespace {

// A port or a range start-end; a range of other than two ends holds nothing.
std::optional<port_range> port_rule(const std::string& text) {
    if (text.find('-') == std::string::npos) {
        const int n = vesk_stoi(text);
        return port_range{n, n};
    }
    const auto ends = split(text, '-');
    if (ends.size() != 2) {
        return std::nullopt;
    }
    return port_range{vesk_stoi(ends[0]), vesk_stoi(ends[1])};
}

} // namespace

void cfg_int_list::parse(const std::string& value, char sep) {
    for (const auto& piece : split(value, sep)) {
        std::optional<port_range> rule;
        if (piece.find(',') == std::string::npos) {
            rule = port_rule(piece);
        } else {
            // "port,service": the service name is only a note for the reader of the file, and
            // may itself hold a '-' ("9999,vesk-fenwatch"), so the comma is looked at first.
            const auto parts = split(piece, ',');
            if (parts.size() == 2) {
                rule = port_rule(parts[0]);
            }
        }
        if (rule) {
            m_intList.push_back(*rule);
        }
    }
}

void cfg_network_segment_list::parse(const std::string& value, char sep) {
    for (const auto& piece : split(value, sep)) {
        const auto parts = split(piece, '/');
        if (parts.size() == 2) {
            m_segList.push_back({vesk_stoi(parts[1]), address_value(parts[0])});
        }
    }
}

void cfg_ip_segment_list::parse(const std::string& value, char sep) {
    for (const auto& piece : split(value, sep)) {
        const auto parts = split(piece, ',');
        if (parts.size() != 3) {
            continue;
        }
        std::string ip_a, ip_b, port_a, port_b;
        // A malformed address or port part ends the whole list, not only this piece.
        if (!range_parts(parts[1], ip_a, ip_b) || !range_parts(parts[2], port_a, port_b)) {
            return;
        }
        network_ip_segment item;
        item.protocol = parts[0];
        item.ipa = address_value(ip_a);
        item.ipb = address_value(ip_b);
        item.porta = vesk_stoi(port_a);
        item.portb = vesk_stoi(port_b);
        m_ipList.push_back(item);
    }
}

void ser_ip_list::parse(const std::string& value, char sep) {
    device_num = split(value, sep);
    s_ip.clear();
    for (const auto& device : device_num) {
        const auto addrs = split(device, ';');
        ser_ip entry;
        if (addrs.size() == 1 || addrs.size() == 2) {
            entry.ipA = address_value(addrs[0]);
        }
        if (addrs.size() == 2) {
            entry.ipB = address_value(addrs[1]);
        }
        s_ip.push_back(entry);
    }
}

void parse_cfg_value(cfg_st& cfg, int index, const std::string& value) {
    if (index < 0 || index >= CFG_KEY_COUNT) {
        return;
    }
    if (const text_field field = text_fields[index]) {
        cfg.*field = value;
        return;
    }
    switch (index) {
    case KEY_SERVERIP:
        cfg.serverip = address_value(value);
        break;
    case KEY_SERADDR_TCP:
        cfg.mser_ip.parse(value, '/');
        break;
    case KEY_SERPORT_TCP:
        cfg.serport_tcp = static_cast<int16_t>(vesk_stoi(value));
        break;
    case KEY_NETWORK_WHITELIST:
        cfg.network_whitelist.parse(value, ';');
        break;
    case KEY_IP_WHITELIST:
        cfg.ip_whitelist.parse(value, ';');
        break;
    case KEY_PORT_WHITELIST:
        cfg.port_whitelist.parse(value, ';');
        break;
    case KEY_PORT_BLACKLIST:
        cfg.port_blacklist.parse(value, ';');
        break;
    case KEY_PORT_INTERVAL:
        cfg.port_interval = interval_value(value);
        break;
    case KEY_NET_INTERVAL:
        cfg.net_interval = interval_value(value);
        break;
    case KEY_CD_INTERVAL:
        cfg.cd_interval = interval_value(value);
        break;
    case KEY_UDP_PORT:
        cfg.uport = static_cast<uint16_t>(vesk_stoi(value));
        break;
    case KEY_MONPATH:
        cfg.monpath.parse(value, ';');
        break;
    case KEY_DANGEROUS_COM:
        cfg.dangerous_com.parse(value, ';');
        break;
    case KEY_PROCESS:
        cfg.process_list.parse(value, ';');
        break;
    case KEY_PTHREAD_OFF:
        cfg.pthread_switch.parse(value, ';');
        break;
    case KEY_OOB_TIMEOUT_TIMES:
        cfg.oob_timeout_times = leading_count(value);
        break;
    default: // SCRIPT_DEBUG and PORT_RANGE are read and ignored
        break;
    }
}

std::vector<std::pair<int, std::string>> cfg_key_lines(const std::vector<std::string>& lines) {
    std::vector<std::pair<int, std::string>> keyed;
    std::array<bool, CFG_KEY_COUNT> seen{};
    for (const auto& line : lines) {
        for (int i = 0; i < CFG_KEY_COUNT; ++i) {
            const std::string key = szconf_tag[i];
            if (line.compare(0, key.size(), key) != 0) {
                continue;
            }
            if (!seen[i]) {
                seen[i] = true;
                keyed.emplace_back(i, line.size() > key.size() + 1 ? line.substr(key.size() + 1)
                                                                   : std::string());
            }
            break; // no key begins another, so the line belongs to this one only
        }
    }
    return keyed;
}

pthread_mutex_t conlock;

global_cfg* global_cfg::g_cfg = nullptr;
global_cfg::garbage_collection global_cfg::gc;

global_cfg::garbage_collection::~garbage_collection() {
    delete g_cfg;
    g_cfg = nullptr;
}

global_cfg* global_cfg::Instance() {
    static std::once_flag made;
    std::call_once(made, [] {
        g_cfg = new global_cfg();
        g_cfg->load_config();
    });
    return g_cfg;
}

global_cfg::global_cfg() {
    // Readers copy often and briefly; preferring the writer keeps a reload from starving.
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rwlock, &attr);
    pthread_rwlockattr_destroy(&attr);
}

global_cfg::~global_cfg() {
    pthread_rwlock_destroy(&rwlock);
}

int global_cfg::load_config() {
    const write_guard lock(rwlock);
    load_locked(false);
    return 0;
}

int global_cfg::clear_config() {
    const write_guard lock(rwlock);
    clear_lists(m_cfg_info);
    return 0;
}

int global_cfg::reload_config() {
    const write_guard lock(rwlock);
    load_locked(true);
    return 0;
}

void global_cfg::apply_lines(const std::vector<std::string>& lines, bool reload) {
    const write_guard lock(rwlock);
    apply_locked(lines, reload);
}

void global_cfg::parse(int index, const std::string& value) {
    const write_guard lock(rwlock);
    parse_cfg_value(m_cfg_info, index, value);
}

// The write lock is held, and conlock is taken inside it while the copy is made and read.
void global_cfg::load_locked(bool reload) {
    std::vector<std::string> lines;
    {
        const mutex_guard plain(conlock);
        read_plain_config(vesk_paths::plain_config, lines);
    }
    apply_locked(lines, reload);
}

// A copy without a single key line is a failed decryption, not an empty configuration: keeping
// the lists then keeps IP_WHITELIST, whose loss would cut every connection of the host.
void global_cfg::apply_locked(const std::vector<std::string>& lines, bool reload) {
    const auto keyed = cfg_key_lines(lines);
    if (!keyed.empty()) {
        if (reload) {
            clear_lists(m_cfg_info);
        }
        for (const auto& [index, value] : keyed) {
            parse_cfg_value(m_cfg_info, index, value);
        }
    }
    ++m_cfg_info.flag;
}

cfg_st global_cfg::get_cfg() const {
    const read_guard lock(rwlock);
    return m_cfg_info;
}

std::vector<std::string> global_cfg::pthread_off() const {
    return read([](const cfg_st& c) { return c.pthread_switch.cfg_switch; });
}

std::string global_cfg::set_0_end_of_str() const {
    return read([](const cfg_st& c) { return c.set_0_end_of_str; });
}

uint8_t global_cfg::load_flag() const {
    return read([](const cfg_st& c) { return c.flag; });
}
