#include "ssh_processors.h"

#include "command_rules.h"
#include "qmt_common.h"
#include "vesk_log.h"

int ssh_jump_processor::process(std::string cmd, std::string /*screen*/) {
    vlog_info("starting ssh jump!!!\n");
    const std::string connection = qmt_getenv("SSH_CONNECTION");
    if (connection.empty())
        return 0;
    vlog_info("ssh_connection=%s\n", connection.c_str());
    return qmt_rules::is_ssh_jump(cmd) ? -1 : 0; // the match logs the verdict
}

int ssh_consistent_processor::process(std::string cmd, std::string /*screen*/) {
    vlog_info("start ssh_consistent_processor!!!!!!!!!!!\n");
    return qmt_rules::is_ssh_to_other_user(cmd, get_session_user()) ? -1 : 0;
}
