// The processor table: which processor judges a line, under which switch, in which order.
#pragma once

#include "cmd_processor.h"

#include <memory>

struct processor_map {
    int key; // a vesk_config::qmt_config_enums value; 8 ends the table
    std::shared_ptr<cmd_processor> processor;
};

constexpr int processor_rows = 5;
extern processor_map processor_maps[processor_rows];
