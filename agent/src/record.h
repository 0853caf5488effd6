// The log-in session table, and the predicates that sort raw events by kind.
#pragma once

#include "base_info.h"
#include "main.h"

#include <list>

// The sessions in log-in order: ssh sessions are known by their terminal, local and other (X11)
// sessions by their user name. An entry leaves only by a matching log-out.
class Record {
public:
    std::list<Link_Base_Info> x11_list;
    std::list<Link_Base_Info> ssh_list;
    std::list<Link_Base_Info> local_list;
    Link_Base_Info tmp_info; // the session found by the last successful lookup
};

// Kind predicates: 0 for yes, -1 for no. Each kind also takes the type without a session class
// (33 to 36), which no session list keeps.
int is_login(msg_st msg);     // 16, 19, 25, 33
int is_logout(msg_st msg);    // 17, 20, 26, 34
int is_logfail(msg_st msg);   // 22, 23, 24, 32
int is_user_op(msg_st msg);   // 18, 21, 27, 35
int is_user_echo(msg_st msg); // 28, 29, 30, 36

Link_Base_Info fill_link_base_info(msg_st msg);
// Appends the session of an ssh, local or X11 log-in to its list; other types are not kept.
void add_link_base_info(Record& record, msg_st msg);
// Removes the first session that the log-out matches; other types remove nothing.
void del_link_base_info(Record& record, msg_st msg);
// Looks the event's session up by its class; 0 with the session in tmp_info, or -1.
int find_link_base_info(Record& record, msg_st msg);
