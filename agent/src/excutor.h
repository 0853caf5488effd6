// A device's command block taken apart and checked: the frame marks, type, sum and parameter,
// the replay check against the device's flag file, the time window and the SM2 signature. The
// result code is left in `excutor::command.ret`; the actions and the reply build on it.
//
// Only the SERVICE_AGENT thread uses the singleton, one block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Command types.
namespace command_type {
inline constexpr uint8_t view_config = 2;
inline constexpr uint8_t set_config = 3;
inline constexpr uint8_t baseline = 4;
inline constexpr uint8_t net_down = 5;
inline constexpr uint8_t vulnerability_scan = 6;
inline constexpr uint8_t version_manage = 7;
inline constexpr uint8_t feadata_update = 8;
} // namespace command_type

// Result codes carried in the reply.
namespace result_code {
inline constexpr int ok = 0;
inline constexpr int type = 2;
inline constexpr int para = 3;
inline constexpr int format = 6;
inline constexpr int time = 7;
inline constexpr int sign = 8;
inline constexpr int no_result = 9;
inline constexpr int sum = 10;
inline constexpr int repeat = 129;
} // namespace result_code

// The content of a command: request id, [set content,] time stamp, 2 bytes, signature.
namespace command_layout {
inline constexpr size_t flag_len = 16;
inline constexpr size_t time_len = 4;
inline constexpr size_t sign_len = 64;
inline constexpr size_t fixed_len = 86; // everything but the set content
// Frame bytes 1 .. 29 + S are signed: type, parameter, length, id, set content, time, 2 bytes.
inline constexpr size_t signed_first = 1;
inline constexpr size_t signed_base_len = 29;
} // namespace command_layout

// The parsed command.
struct command_st {
    uint8_t head = 0;
    uint8_t type = 0;
    uint16_t para = 0;
    uint32_t content_len = 0;
    uint8_t check = 0; // the received sum byte
    uint8_t tail = 0;
    std::string content;
    std::string flag; // the request id
    std::string set_content;
    int64_t time = 0;
    std::string sign;
    int set_len = 0;
    int index = -1; // the device index
    int ret = 0;

    void clear();
};
using Command = command_st;

// The reply in the making.
struct resulte_st {
    uint8_t type = 0;
    uint16_t ret = 0;
    uint16_t para = 0;
    int sock_index = -1;
    std::string flag;
    std::string resulte_buf;
};
using Resulte = resulte_st;

// Parameter 1..6 to its configuration key, equals sign included. Row 0 is never selected.
inline constexpr int field_rows = 7;
extern const char field[field_rows][64];

// The replay store: one line per request id.
// 0 when a line of the file holds exactly this id, -1 when none does or the file cannot be read.
int find_string(const std::string& path, const std::string& flag);
// Appends the id's line; nothing when the file cannot be opened.
void store_string(const std::string& path, const std::string& flag);
// The line that records an id: the id itself, or, for an id with a newline byte, a form that
// no raw id line can equal.
std::string flag_line(const std::string& flag);

// 0 when the stamp lies within 29 seconds of `now` either way, else -1.
int time_check(long time, long now);
// The same against the current time.
int time_check(long time);

class excutor {
public:
    static excutor* instance();

    // Parses and checks one received block from device `index`, which arrived at `arrived`
    // (seconds since the epoch; the time window is measured against it). True: `command` holds
    // a result code and is to be executed (when 0) and answered. False: dropped, no reply.
    bool analysis(const std::string& buf, int index, int64_t arrived);
    bool analysis(const std::string& buf, int index);

    // The length checks.
    bool pre_judge(const std::string& buf);
    // Fills `command` from the block; false only when the length checks fail.
    bool parse_cmd(std::string buf, int index);
    // Runs the checks in order and leaves the first failing one's code in `command.ret`.
    void judge_cmd(const std::string& buf);

    // The actions and the reply (defined with the actions).
    int do_execute();
    int send_results();

    Command command;
    Resulte resulte;

private:
    excutor() = default;

    int64_t arrived_ = 0;

    // Deletes the instance when main returns.
    class garbage_collect {
    public:
        ~garbage_collect();
    };
    static excutor* instance_;
    static garbage_collect gc_;
};
