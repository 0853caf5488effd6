// The two ssh processors: a jump out of an ssh session to another host, and an ssh log-in
// under a name other than the session user's.
#pragma once

#include "cmd_processor.h"

class ssh_jump_processor final : public cmd_processor {
public:
    int process(std::string cmd, std::string screen) override;

private:
    std::string m_regex = "ssh\\s*(\\S*@)?\\d*\\.\\d*\\.\\d*\\.\\d*";
};

class ssh_consistent_processor final : public cmd_processor {
public:
    int process(std::string cmd, std::string screen) override;
};
