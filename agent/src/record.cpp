#include "record.h"

#include "common.h"
#include "vesk_log.h"

#include <cstring>
#include <initializer_list>

namespace {

enum class session_class { none, ssh, local, x11 };

int is_one_of(const msg_st& msg, std::initializer_list<int> types) {
    for (int t : types) {
        if (msg.type == t) {
            return 0;
        }
    }
    return -1;
}

session_class class_of(uint8_t type) {
    switch (type) {
    case EV_SSH_LOGIN:
    case EV_SSH_LOGOUT:
    case EV_SSH_COMMAND:
    case EV_SSH_OUTPUT:
        return session_class::ssh;
    case EV_LOCAL_LOGIN:
    case EV_LOCAL_LOGOUT:
    case EV_LOCAL_COMMAND:
    case EV_LOCAL_OUTPUT:
        return session_class::local;
    case EV_X11_LOGIN:
    case EV_X11_LOGOUT:
    case EV_X11_COMMAND:
    case EV_X11_OUTPUT:
        return session_class::x11;
    default:
        return session_class::none;
    }
}

// The list of a session class and the key its entries are found by.
std::list<Link_Base_Info>* list_of(Record& record, session_class c) {
    switch (c) {
    case session_class::ssh:
        return &record.ssh_list;
    case session_class::local:
        return &record.local_list;
    case session_class::x11:
        return &record.x11_list;
    default:
        return nullptr;
    }
}

bool matches(session_class c, const Link_Base_Info& entry, const msg_st& msg) {
    return c == session_class::ssh ? entry.pty == msg_text(msg.userpts)
                                   : entry.username == msg_text(msg.username);
}

} // namespace

int is_login(msg_st msg) {
    return is_one_of(msg, {EV_SSH_LOGIN, EV_LOCAL_LOGIN, EV_X11_LOGIN, 33});
}

int is_logout(msg_st msg) {
    return is_one_of(msg, {EV_SSH_LOGOUT, EV_LOCAL_LOGOUT, EV_X11_LOGOUT, 34});
}

int is_logfail(msg_st msg) {
    return is_one_of(msg, {22, 23, 24, EV_LOGIN_FAILED});
}

int is_user_op(msg_st msg) {
    return is_one_of(msg, {EV_SSH_COMMAND, EV_LOCAL_COMMAND, EV_X11_COMMAND, 35});
}

int is_user_echo(msg_st msg) {
    return is_one_of(msg, {EV_SSH_OUTPUT, EV_LOCAL_OUTPUT, EV_X11_OUTPUT, 36});
}

Link_Base_Info fill_link_base_info(msg_st msg) {
    Link_Base_Info info;
    info.pid = msg.pid;
    info.srcip = msg.srcip;
    info.srcport = msg.srcport;
    info.dstip = msg.desip;
    info.usec = msg.usec;
    info.pty = msg_text(msg.userpts);
    info.username = msg_text(msg.username);
    return info;
}

void add_link_base_info(Record& record, msg_st msg) {
    if (is_login(msg) != 0) {
        return;
    }
    if (auto* list = list_of(record, class_of(msg.type))) {
        list->push_back(fill_link_base_info(msg));
    }
}

void del_link_base_info(Record& record, msg_st msg) {
    if (is_logout(msg) != 0) {
        return;
    }
    const session_class c = class_of(msg.type);
    auto* list = list_of(record, c);
    if (list == nullptr) {
        return;
    }
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (matches(c, *it, msg)) {
            list->erase(it);
            return;
        }
    }
}

int find_link_base_info(Record& record, msg_st msg) {
    const session_class c = class_of(msg.type);
    // The keys come from datagrams.
    const std::string user = log_safe(msg_text(msg.username), log_text::utf8);
    switch (c) {
    case session_class::local:
        vlog_info("start find local loginfo by username(%s)\n", user.c_str());
        break;
    case session_class::ssh:
        vlog_info("start find ssh loginfo by pts(%s)\n",
                  log_safe(msg_text(msg.userpts), log_text::utf8).c_str());
        break;
    case session_class::x11:
        vlog_info("start find x11 loginfo by username(%s)\n", user.c_str());
        break;
    case session_class::none:
        break;
    }
    if (const auto* list = list_of(record, c)) {
        for (const auto& entry : *list) {
            if (matches(c, entry, msg)) {
                record.tmp_info = entry;
                vlog_info("find it!!!\n");
                return 0;
            }
        }
    }
    vlog_info("donnt find!!!\n");
    return -1;
}
