// The event filter: whether the configuration's switches let an event line through.
#pragma once

#include <map>
#include <string>

// The output codes that have a switch, by switch index. Codes 17 and 18 (USB) are judged by the
// USB switches instead; 25, 27 and 34 have no entry and always pass.
inline constexpr int switch_count = 17;
extern const char* const msg_type[switch_count];

class msg_switch {
public:
    // True to send the line, false to drop it.
    bool parse(const std::string& line);
    // The USB rule for a device's interface class ("08" storage, "ff" wireless, anything else).
    bool usb_deal(const std::string& usb_class);

    std::map<int, std::string> switch_map;
};

// Fills the map with the current value of every switch that has an index (all but 5 and 6).
void get_switch(std::map<int, std::string>& switch_map);
