// The agent's configuration: the parsed record, its 48 keys, and the store that loads it from the
// plain copy of the encrypted file.
#pragma once

#include "lock_guards.h"

#include <netinet/in.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Key indices, in the fixed order of `szconf_tag`.
enum cfg_key : int {
    KEY_SIGN_SM2,
    KEY_SCRIPT_DEBUG,
    KEY_SERVERIP,
    KEY_SERADDR_TCP,
    KEY_SERPORT_TCP,
    KEY_NETWORK_WHITELIST,
    KEY_IP_WHITELIST,
    KEY_PORT_WHITELIST,
    KEY_PORT_RANGE,
    KEY_PORT_BLACKLIST,
    KEY_PORT_INTERVAL,
    KEY_NET_INTERVAL,
    KEY_CD_INTERVAL,
    KEY_UDP_PORT,
    KEY_MONPATH,
    KEY_INPUT,
    KEY_ECHO,
    KEY_DANGEROUS_COM,
    KEY_TIME_CHECK,
    KEY_ILL_CON_PERMIT,
    KEY_PROCESS,
    KEY_BASELINE_ONLY_FLAG,
    KEY_OTHER_ONLY_FLAG,
    KEY_ONLY_FLAG_REPEAT,
    KEY_TCP_INIT_FIRST,
    KEY_PTHREAD_OFF,
    KEY_CHECKNET_PING,
    KEY_FORMAT_CHECK,
    KEY_PLATFORM_CODE,
    KEY_SET_0_END_OF_STR,
    KEY_ALL_USB_ALARM,
    KEY_OTHER_USB_ALARM,
    KEY_ONLY_WIRELESS_ALARM,
    KEY_ONLY_STORAGE_ALARM,
    KEY_LOGFAIL,
    KEY_LOGIN,
    KEY_LOGOUT,
    KEY_SERIAL_OCCUPY,
    KEY_SERIAL_FREE,
    KEY_PARALLEL_OCCUPY,
    KEY_PARALLEL_FREE,
    KEY_CD_LOAD,
    KEY_CD_UNLOAD,
    KEY_CD_EXIST,
    KEY_IF_UP,
    KEY_IF_DOWN,
    KEY_PERMISSION_CHANGE,
    KEY_OOB_TIMEOUT_TIMES,
    CFG_KEY_COUNT
};

extern const std::array<const char*, CFG_KEY_COUNT> szconf_tag;

// Inclusive; neither ordered nor limited to 0..65535 (an unparsable end is -1).
struct port_range {
    int port_start = 0;
    int port_end = 0;
};

struct network_segment {
    int net_mask = 0;
    in_addr_t net_segment = 0; // network byte order
};

// Addresses ipa..ipb and ports porta..portb; both ports 0 admit every port.
struct network_ip_segment {
    std::string protocol;
    in_addr_t ipa = 0;
    int porta = 0;
    in_addr_t ipb = 0;
    int portb = 0;
};

// One device: its first and optional second address (0 when absent), network byte order. A
// device text that names no address or more than two keeps its slot with both addresses 0.
struct ser_ip {
    in_addr_t ipA = 0;
    in_addr_t ipB = 0;
};

// Text list: replaced by each parse.
class cfg_str_list {
public:
    void parse(const std::string& value, char sep);
    std::vector<std::string> m_strList;
};

// Port list: appended to by each parse.
class cfg_int_list {
public:
    void parse(const std::string& value, char sep);
    std::vector<port_range> m_intList;
};

// Network list "a.b.c.d/mask": appended to by each parse.
class cfg_network_segment_list {
public:
    void parse(const std::string& value, char sep);
    std::vector<network_segment> m_segList;
};

// Address-port list "proto,ipa[-ipb],porta[-portb]": appended to by each parse.
class cfg_ip_segment_list {
public:
    void parse(const std::string& value, char sep);
    std::vector<network_ip_segment> m_ipList;
};

// Device list: both lists rebuilt by each parse; entry i of each is device index i.
class ser_ip_list {
public:
    void parse(const std::string& value, char sep);
    std::vector<std::string> device_num;
    std::vector<ser_ip> s_ip;
};

class cfg_process_list {
public:
    void parse(const std::string& value, char sep);
    std::vector<std::string> proc_list;
};

class cfg_pthread {
public:
    void parse(const std::string& value, char sep);
    std::vector<std::string> cfg_switch;
};

// Around every use of the plain configuration copy (plain_config.h): the load here and the
// single-key access of config_file.h. Initialised by start-up before anything reads the
// configuration.
extern pthread_mutex_t conlock;

struct cfg_st {
    std::string sign_sm2, time_check, baseline_only_flag, other_only_flag, all_only_flag, echo,
        tcp_init_first, checknet_ping, format_check, platform_code, set_0_end_of_str, input,
        all_usb_alarm, other_usb_alarm, only_wireless_alarm, only_storage_alarm, login, logfail,
        logout, usb_in_storage, usb_out_storage, serial_occupy, serial_free, parallel_occupy,
        parallel_free, cd_load, cd_unload, cd_exist, if_up, if_down, permission_change;
    uint32_t cd_interval = 60;
    uint32_t net_interval = 60;
    uint32_t port_interval = 60;
    uint32_t oob_timeout_times = 20;
    uint8_t flag = 0;
    in_addr_t serverip = 0;
    in_addr_t seraddr_tcpa = 0;
    in_addr_t seraddr_tcpb = 0;
    uint16_t uport = 9999;
    // Kept in 16 signed bits like the file's other readers expect; use device_port() for the port.
    int16_t serport_tcp = 0;
    std::string illcon_per;
    cfg_str_list monpath;
    cfg_str_list dangerous_com;
    cfg_int_list port_blacklist;
    cfg_int_list port_whitelist;
    cfg_network_segment_list network_whitelist;
    cfg_ip_segment_list ip_whitelist;
    ser_ip_list mser_ip;
    cfg_process_list process_list;
    cfg_pthread pthread_switch;

    // The devices' TCP port: through the unsigned value, so 40000 stays 40000 (and -1, the value
    // of an unparsable text, is 65535).
    uint16_t device_port() const { return static_cast<uint16_t>(serport_tcp); }
};

// Stores one key's value into the record (what a key line does during a load).
void parse_cfg_value(cfg_st& cfg, int index, const std::string& value);

// The key lines of a plain configuration, in file order: the first line of each key, as
// (key index, value). The value starts one character after the key, which is not looked at.
std::vector<std::pair<int, std::string>> cfg_key_lines(const std::vector<std::string>& lines);

class global_cfg {
public:
    // The first call makes the store with its defaults and loads it; start-up makes that call
    // before any worker exists.
    static global_cfg* Instance();

    global_cfg(); // defaults only, nothing loaded
    ~global_cfg();
    global_cfg(const global_cfg&) = delete;
    global_cfg& operator=(const global_cfg&) = delete;

    // Loads the plain copy into the record (write lock, then conlock). Always 0.
    int load_config();
    // Empties the six lists (write lock). Always 0. Only reload_config() keeps this invisible to
    // readers; use that.
    int clear_config();
    // The reload after a set-configuration command: clear and load under one hold of the write
    // lock. A copy without a single key line changes nothing but the load counter. Always 0.
    int reload_config();

    // Applies the lines of a plain copy as a load does (the caller holds no lock). `reload`
    // empties the six lists first, unless no line holds a key.
    void apply_lines(const std::vector<std::string>& lines, bool reload);

    // Stores one key's value (write lock).
    void parse(int index, const std::string& value);

    // Copies under the read lock.
    cfg_st get_cfg() const;
    std::vector<std::string> pthread_off() const;
    std::string set_0_end_of_str() const;
    uint8_t load_flag() const;

    // Runs f on the record under the read lock and returns what it returns; f must copy.
    template <class F> auto read(F&& f) const {
        read_guard g(rwlock);
        return f(static_cast<const cfg_st&>(m_cfg_info));
    }

private:
    void apply_locked(const std::vector<std::string>& lines, bool reload);
    void load_locked(bool reload);

    // Deletes the instance when the process returns from main, after every worker ended.
    class garbage_collection {
    public:
        ~garbage_collection();
    };

    mutable pthread_rwlock_t rwlock;
    cfg_st m_cfg_info;

    static global_cfg* g_cfg;
    static garbage_collection gc;
};
