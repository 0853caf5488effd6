#include "ssh_processors.h"

#include "qmt_common.h"
#include "rule_match.h"
#include "vesk_log.h"

int ssh_jump_processor::process(std::string cmd, std::string /*screen*/) {
    vlog_info("starting ssh jump!!!\n");
    const std::string connection = qmt_getenv("SSH_CONNECTION");
    if (connection.empty())
        return 0;
    vlog_info("ssh_connection=%s\n", connection.c_str());
    if (!qmt_rules::is_ssh_jump(cmd))
        return 0;
    vlog_info("This is ssh jump--->break!!!\n");
    return -1;
}

int ssh_consistent_processor::process(std::string cmd, std::string /*screen*/) {
    vlog_info("start ssh_consistent_processor!!!!!!!!!!!\n");
    if (!qmt_rules::is_ssh_to_other_user(cmd, get_session_user()))
        return 0;
    vlog_info("ssh log fail ,because consistent regex fail!!!\n");
    return -1;
}
