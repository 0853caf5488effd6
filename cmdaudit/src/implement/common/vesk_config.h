// The library's switches ("qmt_config.json", read once per process) and the per-user rules of
// dangerous commands ("<user>.json", or "all.json"), under qmt_paths::config_dir.
#pragma once

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk_config {

enum qmt_config_enums {
    ssh_jump = 0,
    dangerous_cmd,
    udp_send_port,
    udp_send_ip,
    qmt_open,
    ssh_consistent,
    dangerous_send,
    echo_process
};

// The members of a rule; user_config_keys holds their names in this order.
enum class user_config_enums { cmd = 0, dir, NO, username, para };
extern const char* const user_config_keys[5];

using rule = std::map<std::string, std::string>; // "cmd","dir","NO","username","para"
using rules = std::vector<rule>;

// One switch: its key, its member name in the file, its value (empty until the file is read).
struct qmt_config_map {
    int key;
    std::string name;
    std::shared_ptr<std::string> value;
};

class config {
public:
    static config* instance();

    std::string get_qmt_configuration(qmt_config_enums key);
    // The rules, reloaded first for the session's user when `op_user` is not the user loaded.
    rules get_user_configurations(const std::string& op_user);
    // The same rules without a copy, valid until the next call: what is judged on every line.
    const rules& user_configurations(const std::string& op_user);
    // Loads the rules of the session's user (get_session_user), "unknow_username" when unknown.
    void load_user_configurations();
    // Loads the rules of `user`: its own file when it has one, else "all.json".
    void load_user_configurations(const std::string& user);
    // Reads the switch file again (the switches are read once, when the instance is made; the
    // fuzz target reads new file bytes per input). Throws, as the first reading does, for a
    // member that is not text.
    void load_qmt_configuratons();

    config(const config&) = delete;
    config& operator=(const config&) = delete;

private:
    config();

    std::string m_current_user;
    std::string m_rule_dir;
    std::string m_rule_suffix;
    std::string m_main_file;
    rules m_rules;
};

// The parsed file, or a null value (logged) when it cannot be opened; on a syntax error (logged)
// whatever was read before it.
Json::Value read_json_file(const std::string& path);

} // namespace vesk_config

std::string get_switch(vesk_config::qmt_config_enums key);
