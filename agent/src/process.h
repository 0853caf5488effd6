// Event lines: the formatter table and the dispatch that picks the formatter of an event.
#pragma once

#include "base_info.h"
#include "main.h"
#include "record.h"

#include <string>

// The event being formatted and the line made from it. One Process serves every event in turn;
// `buf` changes only when a formatter makes a line.
class Process {
public:
    Process_Base_Info base_info;
    std::string buf;
};

class process_ptr {
public:
    // One row: a session formatter with its kind predicate, or a device formatter with its type.
    struct process_pd {
        int (*processFun0)(Process&, Record&, msg_st);
        int (*recordPd)(msg_st);
        int (*processFun1)(Process&);
        char type; // 0 ends the table
    };
    static constexpr int ary_len = 32;
    static const process_pd ary[ary_len];
};

// 0 with the event line in process.buf, or -1 when the event yields no line (buf untouched).
int judge_and_exe(Process& process, Record& record, msg_st msg);

// Session formatters: each returns 0 after writing buf, -1 when it writes nothing.
int process_login(Process& process, Record& record, msg_st msg);    // 15
int process_logout(Process& process, Record& record, msg_st msg);   // 16
int process_logfail(Process& process, Record& record, msg_st msg);  // 14
int process_operator(Process& process, Record& record, msg_st msg); // 12
int process_echo(Process& process, Record& record, msg_st msg);     // 13

// Device formatters.
int process_usb(Process& process);             // 17, 18
int process_cdrom_modify(Process& process);    // 23, 24
int process_cdrom_add(Process& process);       // 26
int process_network_if(Process& process);      // 28, 29
int process_monpath(Process& process);         // 34
int process_serial(Process& process);          // 19, 20
int process_network_traffic(Process& process); // 25
int process_port(Process& process);            // 27
int process_user_modify(Process& process);     // 35
