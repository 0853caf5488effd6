#include "dangerous_cmd_processor.h"

#include "qmt_common.h"
#include "session_dir.h"
#include "vesk_log.h"

int dangerous_cmd_processor::process(std::string cmd, std::string screen) {
    vlog_info("start dangerous_cmd_processor!!!!!!!!!!!\n");
    try {
        return command_filter(cmd, screen) ? -1 : 0;
    } catch (const std::string& text) {
        vlog_info("dangerous_cmd_processor::process error:%s\n", text.c_str());
        return 0;
    } catch (...) {
        // A rule set that cannot be read flags the line rather than letting it pass unjudged.
        vlog_info("dangerous_cmd_processor::process error\n");
        return -1;
    }
}

bool dangerous_cmd_processor::command_filter(const std::string& cmd, const std::string& screen) {
    vlog_info("dangerous_cmd_processor::command_filter op_cmd=%zu bytes op_path==%zu bytes \n",
              cmd.size(), screen.size());
    m_send_info[msg_key::result] = cmd;
    m_send_info[msg_key::dir] = session_dir::instance().current(screen, cmd);
    vlog_info("real_path==%zu bytes\n", m_send_info[msg_key::dir].size());
    get_current_username();
    return init_warncmd_rule();
}

void dangerous_cmd_processor::get_current_username() {
    std::string name = get_session_user();
    if (name.empty())
        name = "all";
    vlog_info("current_username=%s \n", name.c_str());
    m_send_info[msg_key::username] = name;
}

bool dangerous_cmd_processor::init_warncmd_rule() {
    const vesk_config::rules& rules =
        vesk_config::config::instance()->user_configurations(m_send_info[msg_key::username]);
    if (!m_compiled || !m_compiled->built_from(rules))
        m_compiled = std::make_unique<qmt_rules::dangerous_rules>(rules);
    return judge_path();
}

bool dangerous_cmd_processor::judge_path() {
    return m_compiled->matches(m_send_info[msg_key::result], m_send_info[msg_key::dir]);
}
