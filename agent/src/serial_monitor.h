// M_SERIAL: serial and parallel ports and the processes holding them, sampled by serial.sh every
// 500 ms ("name#pids" per port, the pids "NULL" for a free port). A port newly held is occupied
// ("1 name", type '3'); a remembered port whose holders changed or went is freed ("0 name").
#pragma once

#include "main.h"

#include <string>
#include <vector>

struct serial_info {
    std::string ser_name;
    std::string pid; // the holders as the script printed them
};
using Serial_Info = serial_info;

// One line of the port script against the ports last seen occupied. Names and holder texts are
// compared whole. 0 when it filled `msg` with an event (and updated the list), -1 otherwise.
int parse_serial_info(std::vector<serial_info>& list, const std::string& line, msg_st& msg);

// One pass: runs the script and pushes a record for every event. False when the script failed:
// the pass is skipped and the list left as it was.
bool serial_pass(std::vector<serial_info>& list);
