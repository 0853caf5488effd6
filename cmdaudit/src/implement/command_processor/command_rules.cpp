#include "command_rules.h"

#include "qmt_common.h"
#include "ecma_expression.h"
#include "vesk_log.h"

namespace qmt_rules {


namespace {

const std::string ipv4_tail = "@)?\\d*\\.\\d*\\.\\d*\\.\\d*";

const std::string& member(const std::map<std::string, std::string>& rule, const char* key) {
    static const std::string none;
    const auto it = rule.find(key);
    return it == rule.end() ? none : it->second;
}

const ecma_search& ssh_jump_search() {
    static const ecma_search jump(ssh_jump_expression());
    return jump;
}

} // namespace

std::string ssh_jump_expression() {
    return "ssh\\s*(\\S*" + ipv4_tail;
}

std::string ssh_user_expression(const std::string& user) {
    return "ssh\\s*(" + ecma_escape(user) + ipv4_tail;
}

std::string dir_expression(const std::string& rule_dir) {
    if (rule_dir == "/")
        return ".*";
    if (rule_dir.empty())
        return "";
    return "(\\s)*(" + ecma_escape(rule_dir) + ")(\\s)*";
}

std::string cmd_expression(const std::string& cmd, const std::string& para) {
    const std::string c = ecma_escape(cmd);
    if (para.empty())
        return "(^|.*\\s+|.*&*)(" + c + ")(\\s+.*|$)";
    const std::string p = ecma_escape(para);
    return "((^|.*\\s+|.*&*)(" + c + ")\\s+([^&]*)\\s+[^&]*+.*([" + p +
           "]+.*)(\\s+.*|$))|(^|.*\\s+|.*&*)(" + c + ")\\s+[^&]*+.*([" + p + "]+.*)(\\s+.*|$)";
}

bool is_ssh_jump(const std::string& line) {
    if (!ssh_jump_search().found_in(line))
        return false;
    vlog_info("This is ssh jump--->break!!!\n");
    return true;
}

bool is_ssh_to_other_user(const std::string& line, const std::string& user) {
    if (!ssh_jump_search().found_in(line))
        return false;
    // Depends on the session user: made for the lines that need it only.
    if (ecma_search(ssh_user_expression(user)).found_in(line))
        return false;
    vlog_info("ssh log fail ,because consistent regex fail!!!\n");
    return true;
}

struct dangerous_rules::compiled_rule {
    std::string dir, cmd, para;
    bool cmd_ok = false, para_ok = false;
    std::unique_ptr<ecma_search> dir_search; // null for an empty "dir"
    std::unique_ptr<ecma_search> cmd_search; // null while "cmd" or "para" is malformed

    // The line under this rule once its directory matched.
    bool judge_cmd(const std::string& line) const {
        vlog_info("start judge_cmd op_cmd=%zu bytes original_cmd_rule=%s original_para_rule=%s\n",
                  line.size(), cmd.c_str(), para.c_str());
        if (!cmd_ok) {
            vlog_info("cmd config format error!!!\n");
            return false;
        }
        if (!para_ok) {
            vlog_info("para config error\n");
            return false;
        }
        vlog_info("regex_cmd_rule=%s \n", cmd_search->text().c_str());
        return cmd_search->found_in(line);
    }
};

dangerous_rules::dangerous_rules(const rule_list& rules) : source_(rules) {
    rules_.reserve(rules.size());
    for (const auto& rule : rules) {
        compiled_rule r;
        r.dir = member(rule, "dir");
        r.cmd = member(rule, "cmd");
        r.para = member(rule, "para");
        r.cmd_ok = !r.cmd.empty() && check_str_asci(r.cmd);
        r.para_ok = r.para.empty() || check_str_asci(r.para);
        if (!r.dir.empty())
            r.dir_search = std::make_unique<ecma_search>(dir_expression(r.dir));
        if (r.cmd_ok && r.para_ok)
            r.cmd_search = std::make_unique<ecma_search>(cmd_expression(r.cmd, r.para));
        rules_.push_back(std::move(r));
    }
}

dangerous_rules::~dangerous_rules() = default;
dangerous_rules::dangerous_rules(dangerous_rules&&) noexcept = default;
dangerous_rules& dangerous_rules::operator=(dangerous_rules&&) noexcept = default;

bool dangerous_rules::matches(const std::string& line, const std::string& dir) const {
    for (const compiled_rule& r : rules_) {
        if (!r.dir_search) {
            vlog_info("Invalid path config!!!\n");
            continue;
        }
        vlog_info("op_path=%zu bytes original_path_rule=%s regex_path_rule=%s\n", dir.size(),
                  r.dir.c_str(), r.dir_search->text().c_str());
        if (!r.dir_search->found_in(dir)) {
            vlog_info("path_regex_search fail\n");
            continue;
        }
        vlog_info("path_regex_search succes--->start judge cmd\n");
        if (r.judge_cmd(line)) {
            vlog_info("cmd_regex_search success\n");
            return true;
        }
    }
    return false;
}

} // namespace qmt_rules
