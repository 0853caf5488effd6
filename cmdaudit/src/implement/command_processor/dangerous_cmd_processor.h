// Flags a line that matches a dangerous-command rule of the session user's rule file in the
// current directory.
#pragma once

#include "cmd_processor.h"
#include "command_rules.h"
#include "vesk_config.h"

#include <memory>

class dangerous_cmd_processor final : public cmd_processor {
public:
    int process(std::string cmd, std::string screen) override;

    bool command_filter(const std::string& cmd, const std::string& screen);
    void get_current_username();
    bool init_warncmd_rule();
    bool judge_path();

private:
    // The session user's rules compiled; rebuilt only when the rule set changes.
    std::unique_ptr<qmt_rules::dangerous_rules> m_compiled;
};
