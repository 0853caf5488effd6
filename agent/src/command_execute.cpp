// A checked command carried out (do_execute) and its reply queued (send_results).
#include "excutor.h"

#include "command_actions.h"
#include "msg_queue.h"
#include "vesk_log.h"

int excutor::do_execute() {
    resulte.sock_index = command.index;
    resulte.type = command.type;
    resulte.para = command.para;
    resulte.flag = command.flag;
    resulte.resulte_buf.clear();
    int code = command.ret;
    if (code == result_code::ok) {
        vlog_info("start execute cmd!!!\n");
        vlog_notice("start execute cmd!!!\n");
        std::string& text = resulte.resulte_buf;
        switch (command.type) {
        case command_type::view_config:
            text = do_check_config(command.para);
            fit_result(text, resulte.flag.size());
            if (text.empty()) {
                vlog_notice("******view configuration error!!!because the configuartion is "
                            "empty!*****\n");
            } else {
                vlog_notice("*******Complete view configuration command successful!!!,"
                            "result=%s********\n",
                            text.c_str());
            }
            break;
        case command_type::set_config:
            if (!do_set_config(command.para, command.set_content)) {
                code = result_code::no_result;
            }
            break;
        case command_type::baseline:
            text = do_baseline_check();
            fit_result(text, resulte.flag.size());
            if (text.empty()) {
                vlog_error("execute:do_baseline_check error\n");
                vlog_notice(
                    "*******Complete baseline verification failed(result is empty)!!!*******\n");
                code = result_code::no_result;
            } else {
                vlog_notice(
                    "*******Complete baseline verification successful!!!,result=%s*******\n",
                    text.c_str());
            }
            break;
        case command_type::net_down:
            do_net_down();
            break;
        case command_type::vulnerability_scan:
            text = do_vulnerability_scan();
            vlog_notice("**********Complete vulnerability scan successful!!!,result=%s\n"
                        "*********",
                        text.c_str());
            break;
        case command_type::version_manage: {
            std::string result;
            if (do_version_manage(command.para, command.set_content, command.flag, result) > 0) {
                text = result;
                fit_result(text, resulte.flag.size());
                vlog_notice("**********Complete version verification successful!!!,result=%s\n"
                            "********",
                            text.c_str());
            } else {
                vlog_error("execute:do_version_manage\n");
                code = result_code::no_result;
            }
            break;
        }
        case command_type::feadata_update:
            do_feadata_update(command.para, command.set_content);
            vlog_notice("***********Complete value update successful!!!*********\n");
            break;
        default:
            break;
        }
    }
    if (code != result_code::ok) {
        vlog_info("exe cmd error!!!\n");
        vlog_notice("*************exe cmd error!!!**************\n");
    } else {
        vlog_info("exe cmd success!!!\n");
        vlog_notice("*************exe cmd success!!!**************\n");
    }
    resulte.ret = static_cast<uint16_t>(code);
    return code;
}

int excutor::send_results() {
    vlog_info("start send_results to msg queue\n");
    dst_msg reply;
    reply.type = resulte.type;
    reply.ret = resulte.ret;
    reply.sock_index = resulte.sock_index;
    reply.buf = resulte.flag + resulte.resulte_buf;
    reply.len = static_cast<uint32_t>(reply.buf.size());
    // A network-down command that passed its checks is never answered.
    if (!(resulte.type == command_type::net_down && resulte.ret == result_code::ok)) {
        msg_queue::instance()->dest_push(reply);
    }
    command.set_content.clear();
    resulte.resulte_buf.clear();
    vlog_info("send_results to msg queue success\n");
    return 0;
}
