#include "vesk_config.h"

#include "qmt_common.h"
#include "qmt_paths.h"
#include "vesk_log.h"

#include <json/reader.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vesk_config {

const char* const user_config_keys[5] = {"cmd", "dir", "NO", "username", "para"};

namespace {

// Built at load; the values are filled once, by the first instance().
qmt_config_map m_qmt_configuration_maps[] = {
    {ssh_jump, "ssh_jump", std::make_shared<std::string>()},
    {dangerous_cmd, "dangerous_cmd", std::make_shared<std::string>()},
    {udp_send_port, "udp_send_port", std::make_shared<std::string>()},
    {udp_send_ip, "udp_send_ip", std::make_shared<std::string>()},
    {qmt_open, "qmt_open", std::make_shared<std::string>()},
    {ssh_consistent, "ssh_consistent", std::make_shared<std::string>()},
    {dangerous_send, "dangerous_send", std::make_shared<std::string>()},
    {echo_process, "echo_process", std::make_shared<std::string>()},
};

// A member taken as text: strings as they are, true and false as words, null as empty. Numbers,
// arrays and objects are a configuration error (thrown), as they always were for this library.
std::string member_text(const Json::Value& value, const std::string& name) {
    switch (value.type()) {
    case Json::nullValue:
        return "";
    case Json::stringValue:
        return value.asString();
    case Json::booleanValue:
        return value.asBool() ? "true" : "false";
    default:
        throw string_format("member %s is not a string", name.c_str());
    }
}

// True when a file's top level is an object; anything else but a missing file is logged.
bool is_object_file(const Json::Value& root, const std::string& path) {
    if (root.isObject())
        return true;
    if (!root.isNull())
        vlog_error("json_file(%s) error:top level is not an object\n", path.c_str());
    return false;
}

bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

} // namespace

config* config::instance() {
    static config the_config;
    return &the_config;
}

config::config()
    : m_rule_dir(qmt_paths::config_dir), m_rule_suffix(qmt_paths::rule_suffix),
      m_main_file(qmt_paths::main_config) {
    try {
        load_qmt_configuratons();
        load_user_configurations();
    } catch (...) {
        vlog_info("config error\n");
    }
}

void config::load_qmt_configuratons() {
    const Json::Value root = read_json_file(m_main_file);
    if (!is_object_file(root, m_main_file))
        return;
    for (auto& row : m_qmt_configuration_maps)
        if (root.isMember(row.name))
            *row.value = member_text(root[row.name], row.name);
}

std::string config::get_qmt_configuration(qmt_config_enums key) {
    for (const auto& row : m_qmt_configuration_maps)
        if (row.key == key)
            return *row.value;
    return "";
}

rules config::get_user_configurations(const std::string& op_user) {
    return user_configurations(op_user);
}

const rules& config::user_configurations(const std::string& op_user) {
    if (op_user != m_current_user) {
        vlog_info("op_user=%s m_current_user=%s--->load_user_configurations\n",
                  log_safe(op_user).c_str(), log_safe(m_current_user).c_str());
        load_user_configurations();
    }
    return m_rules;
}

void config::load_user_configurations() {
    std::string user = get_session_user();
    vlog_info("username(%s)\n", log_safe(user).c_str());
    if (user.empty()) {
        vlog_error("warning!! getenv user fail\n");
        user = "unknow_username";
    }
    m_current_user = user;
    load_user_configurations(user);
}

void config::load_user_configurations(const std::string& user) {
    std::string path = m_rule_dir + user + m_rule_suffix;
    if (!is_plain_file_name(user) || !file_exist(path))
        path = m_rule_dir + qmt_paths::common_rule_user + m_rule_suffix;
    m_rules.clear();
    const Json::Value root = read_json_file(path);
    if (!is_object_file(root, path) || !root.isMember("user_config"))
        return;
    const Json::Value& list = root["user_config"];
    if (!list.isArray()) {
        vlog_error("json_file(%s) error:user_config is not an array\n", path.c_str());
        return;
    }
    for (const Json::Value& element : list) {
        if (!element.isObject()) {
            vlog_error("json_file(%s) error:a rule is not an object\n", path.c_str());
            continue;
        }
        rule r;
        for (const char* name : user_config_keys)
            r[name] = member_text(element.get(name, Json::Value()), name);
        m_rules.push_back(std::move(r));
    }
}

Json::Value read_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        vlog_error("open(%s) error:%s\n", path.c_str(), std::strerror(errno));
        return Json::Value();
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        vlog_error("read json_file(%s) error:%s", path.c_str(), std::strerror(errno));
    return root;
}

} // namespace vesk_config

std::string get_switch(vesk_config::qmt_config_enums key) {
    return vesk_config::config::instance()->get_qmt_configuration(key);
}
