// M_IF: the host's network interfaces, listed once by get_if.sh when the worker starts, polled
// for their running flag every 500 ms; each change to running or not running is one record of
// type '4' whose text is the new state's digit followed by the interface name.
#pragma once

#include <string>
#include <vector>

struct if_info {
    std::string device_name;
    int status; // 1 running, 0 not running, -1 its flags could not be read
};
using If_Info = if_info;

// 1 when the interface is running, 0 when it is not, -1 when its flags cannot be read.
int check_nic(const std::string& name);

// The interface named by one line of the interface file (the whole line), with its current state.
if_info fill_if_info_st(const std::string& line);

// Runs get_if.sh into the interface file and makes the list from it, in file order. False, with
// the list empty, when the script failed or its output could not be read.
bool make_if_list(std::vector<if_info>& list);

// One look at every interface of the list: a state that differs from the stored one and is 0 or 1
// is logged, pushed as a record and stored. Returns the number of records made.
int check_if_pass(std::vector<if_info>& list);
