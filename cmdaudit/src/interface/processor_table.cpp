#include "processor_table.h"

#include "dangerous_cmd_processor.h"
#include "echo_processor.h"
#include "ssh_processors.h"

// Built when the library is loaded; each processor is made for its own class, so its own
// destructor runs although the base has no virtual one.
processor_map processor_maps[processor_rows] = {
    {0, std::make_shared<ssh_jump_processor>()},
    {1, std::make_shared<dangerous_cmd_processor>()},
    {5, std::make_shared<ssh_consistent_processor>()},
    {7, std::make_shared<echo_processor>()},
    {8, nullptr},
};
