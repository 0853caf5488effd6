#include "user_change.h"

#include "common.h"
#include "global_cfg.h"
#include "msg_queue.h"
#include "repeat_limiter.h"
#include "vesk_log.h"

#include <array>
#include <cstring>

namespace {

const std::array<before_code_conversion, 4> info = {{
    {'1', "新增用户"},
    {'2', "删除用户"},
    {'3', "修改用户密码信息"},
    {'4', "修改用户所属的组为root组"},
}};

const std::string* kind_text(char kind) {
    for (const auto& row : info) {
        if (row.type == kind) {
            return &row.no_conversion;
        }
    }
    return nullptr;
}

} // namespace

std::string result_format_conversion(char kind) {
    const std::string to_code =
        global_cfg::Instance()->read([](const cfg_st& c) { return c.platform_code; });
    vlog_info_limited("to_code=%s\n", to_code.c_str());
    if (to_code == "NUM") {
        return std::string(1, kind);
    }
    const std::string* text = kind_text(kind);
    if (text == nullptr) {
        return "";
    }
    if (to_code.empty() || to_code == "UTF-8") {
        return *text;
    }
    const std::string converted = try_coding_conversion(*text, to_code, "UTF-8");
    return converted.empty() ? *text : converted;
}

monitor_user::monitor_user(const passwd_st& pw) {
    std::memset(&msg, 0, sizeof msg);
    passwd_to_msg(pw);
}

void monitor_user::passwd_to_msg(const passwd_st& pw) {
    vlog_info_limited("user event type:%s\n", log_safe(std::string(1, pw.type)).c_str());
    const std::string text = result_format_conversion(pw.operation_result[0]);
    msg.type = EV_USER_ACCOUNT;
    msg.pid = pw.pid;
    msg.prior_srcip = pw.prior_srcip;
    msg.prior_srcport = pw.prior_srcport;
    msg.prior_desip = pw.prior_desip;
    msg.prior_usec = pw.prior_usec;
    msg.srcip = pw.srcip;
    msg.srcport = pw.srcport;
    msg.desip = pw.desip;
    msg.usec = pw.usec;
    msg.operation_time = pw.operation_time;
    msg.operation_len = pw.operation_len;
    msg.desport = pw.desport;
    copy_text(msg.operation_dir, pw.operation_dir);
    copy_text(msg.username, pw.username);
    copy_text(msg.userpts, pw.userpts);
    vesk_strncpy(msg.operation_result, sizeof msg.operation_result, text.c_str(), text.size());
}

int monitor_user::send_stat_info() {
    if (msg_queue::instance()->org_push(msg) != 0) {
        vlog_error_limited("push origin msg error\n");
        return -1;
    }
    return 0;
}
