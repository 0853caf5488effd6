// The command processors' common base: gathering the fields of an audit record from the line,
// the session's environment and the screen, and sending the record to the agent.
#pragma once

#include <cstdint>
#include <map>
#include <string>

using msg_fields = std::map<std::string, std::string>;

// The processors are owned through shared pointers made for their own class, so the base needs
// no virtual destructor; the derived classes are final for the same reason.
class cmd_processor {
public:
    // 0: the line passes; -1: it is flagged.
    virtual int process(std::string cmd, std::string screen) = 0;
    virtual msg_fields get_send_result(std::string& cmd, std::string screen);

    void fill_send_info(std::string& cmd, std::string& screen);
    // Sends one command record; returns 1 whether or not anything was sent.
    static int send(msg_fields fields);

protected:
    ~cmd_processor() = default;

    msg_fields m_send_info;
};

// The keys of a record's fields.
namespace msg_key {
extern const std::string result, log_type, dst_ip, src_ip, src_port, pid, pts, dir, username;
}

// Type byte of a command record (0x95, 0x92, 0x9b) and of an output record (0x9d, 0x9c, 0x9e)
// by the session's log-in kind.
uint8_t cmd_type_byte(const std::string& log_type);
uint8_t echo_type_byte(const std::string& log_type);

enum class record_kind { command, output };

// Builds the datagram of one record and sends it to the agent with its kind's type byte; nothing
// is sent while a field is empty (the first empty key is logged). Returns 1.
int send_record(const msg_fields& fields, record_kind kind);
