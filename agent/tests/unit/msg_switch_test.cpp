// The event filter: finished event lines against the configuration's switches.
#include "event_sandbox.h"
#include "msg_switch.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace event_sandbox;

class EventFilter : public event_fixture {
protected:
    EventFilter() : event_fixture(false) {}
    static void set(int key, const char* value) { global_cfg::Instance()->parse(key, value); }
    static bool sends(const std::string& line) { return msg_switch().parse(line); }
};

std::string line_of(const std::string& code, const std::string& fields = "10.9.8.7 x") {
    return "<5> 2024-07-01 14:00:00 golden-host SVR 5 " + code + " " + fields;
}

std::string usb_line(const char* code, const std::string& cls) {
    return line_of(code, "1 {1-1}{Cruzer Blade}{SanDisk}{5567}{0781}{<1-1:1.0@" + cls + ">}");
}

// Every code that has a switch, with that switch: "no" drops exactly the lines of its own code.
const std::pair<const char*, int> switched_codes[] = {
    {"12", KEY_INPUT},
    {"13", KEY_ECHO},
    {"14", KEY_LOGFAIL},
    {"15", KEY_LOGIN},
    {"16", KEY_LOGOUT},
    {"19", KEY_SERIAL_OCCUPY},
    {"20", KEY_SERIAL_FREE},
    {"21", KEY_PARALLEL_OCCUPY},
    {"22", KEY_PARALLEL_FREE},
    {"23", KEY_CD_LOAD},
    {"24", KEY_CD_UNLOAD},
    {"26", KEY_CD_EXIST},
    {"28", KEY_IF_UP},
    {"29", KEY_IF_DOWN},
    {"35", KEY_PERMISSION_CHANGE},
};
const char* const unswitched_codes[] = {"25", "27", "34"};

TEST_F(EventFilter, EachSwitchDropsOnlyItsOwnCode) {
    for (const auto& [code, key] : switched_codes) {
        set(key, "no");
        for (const auto& [other, other_key] : switched_codes) {
            (void)other_key;
            EXPECT_EQ(sends(line_of(other)), std::string(other) != code)
                << szconf_tag[key] << "=no, line " << other;
        }
        for (const char* other : unswitched_codes) {
            EXPECT_TRUE(sends(line_of(other))) << szconf_tag[key] << "=no, line " << other;
        }
        EXPECT_TRUE(sends(usb_line("17", "08"))) << szconf_tag[key];
        set(key, "");
    }
}

TEST_F(EventFilter, OnlyTheExactTextNoStops) {
    const std::pair<const char*, bool> values[] = {
        {"no", false}, {"No", true},  {"NO", true}, {"no ", true},
        {"", true},    {"yes", true}, {"0", true},
    };
    for (const auto& [value, sent] : values) {
        set(KEY_INPUT, value);
        EXPECT_EQ(sends(line_of("12")), sent) << "INPUT=" << value;
    }
}

TEST_F(EventFilter, CodesWithoutASwitchAreNeverDropped) {
    for (const auto& [code, key] : switched_codes) {
        (void)code;
        set(key, "no");
    }
    for (int key : {KEY_ALL_USB_ALARM, KEY_OTHER_USB_ALARM, KEY_ONLY_WIRELESS_ALARM,
                    KEY_ONLY_STORAGE_ALARM}) {
        set(key, "no");
    }
    for (const char* code : unswitched_codes) {
        EXPECT_TRUE(sends(line_of(code))) << code;
    }
    // A parallel port is reported as 19 and 20, so its own switches stop nothing that is made.
    reset_switches();
    set(KEY_PARALLEL_OCCUPY, "no");
    set(KEY_PARALLEL_FREE, "no");
    EXPECT_TRUE(sends(line_of("19", "1 lp0")));
    EXPECT_TRUE(sends(line_of("20", "0 lp0")));
}

struct usb_case {
    std::vector<std::pair<int, const char*>> switches;
    std::string line;
    bool sent;
};

TEST_F(EventFilter, UsbLinesByInterfaceClass) {
    const auto all = KEY_ALL_USB_ALARM, other = KEY_OTHER_USB_ALARM,
               wireless = KEY_ONLY_WIRELESS_ALARM, storage = KEY_ONLY_STORAGE_ALARM;
    const usb_case cases[] = {
        {{}, usb_line("17", "08"), true},
        {{{storage, "no"}}, usb_line("17", "08"), false},
        {{{storage, "no"}}, usb_line("18", "08"), false},
        {{{storage, "no"}}, usb_line("17", "ff"), true},
        {{{storage, "no"}}, usb_line("17", "03"), true},
        {{{wireless, "no"}}, usb_line("17", "ff"), false},
        {{{wireless, "no"}}, usb_line("17", "FF"), true}, // not the wireless class: "other"
        {{{wireless, "no"}}, usb_line("17", "08"), true},
        {{{other, "no"}}, usb_line("17", "FF"), false},
        {{{other, "no"}}, usb_line("17", "03"), false},
        {{{other, "no"}}, usb_line("17", ""), false}, // no class read: "other"
        {{{other, "no"}}, usb_line("18", "09"), false},
        {{{other, "no"}}, usb_line("17", "08"), true},
        {{{other, "no"}}, usb_line("17", "ff"), true},
        {{{other, "No"}}, usb_line("17", "03"), true},
        {{{all, "no"}, {storage, "yes"}, {wireless, "yes"}, {other, "yes"}},
         usb_line("17", "08"),
         false},
        {{{all, "no"}}, usb_line("18", "ff"), false},
        {{{all, "no"}}, usb_line("17", "03"), false},
        {{{all, "No"}}, usb_line("17", "03"), true},
        // The class is what follows the last '@' of the last piece, or its first two characters.
        {{{storage, "no"}}, line_of("17", "1 {2-1}{a@b}{c}{1}{2}{<2-1:1.0@08>}"), false},
        {{{storage, "no"}}, line_of("17", "1 {2-1}{x}{y}{1}{2}{<2-1:1.0@0"), true},
        {{{storage, "no"}}, line_of("17", "1 tail 08xyz"), false},
        {{{other, "no"}}, line_of("17", "1 tail x@"), false},
        // The USB switches govern only 17 and 18.
        {{{all, "no"}}, line_of("19", "1 ttyUSB0@08"), true},
    };
    for (const auto& c : cases) {
        reset_switches();
        std::string shown;
        for (const auto& [key, value] : c.switches) {
            set(key, value);
            shown += std::string(szconf_tag[key]) + "=" + value + " ";
        }
        EXPECT_EQ(sends(c.line), c.sent) << shown << c.line;
    }
}

TEST_F(EventFilter, ShortLinesAreDropped) {
    EXPECT_FALSE(sends(""));
    EXPECT_EQ(take_log(), "");
    EXPECT_FALSE(sends("<4> 2024-07-01 14:00:00 golden-host SVR 5 27"));
    EXPECT_TRUE(logged_once("INFO", "v_msg_size error(size=7)\n"));
    // Empty fields count as pieces; a blank at the end makes none.
    EXPECT_TRUE(sends("<4> 2024-07-01 14:00:00 golden-host SVR 5 34  "));
    EXPECT_FALSE(sends("<4> 2024-07-01 14:00:00 golden-host SVR 5 34 "));
    EXPECT_TRUE(logged_once("INFO", "v_msg_size error(size=7)\n"));
}

TEST_F(EventFilter, TheCodeIsTheSeventhPiece) {
    set(KEY_INPUT, "no");
    EXPECT_FALSE(sends("<5> 2024-07-01 14:00:00 h SVR 5 12 a b"));
    // An empty host name still leaves its (empty) piece.
    EXPECT_FALSE(sends("<5> 2024-07-01 14:00:00  SVR 5 12 a b"));
    // An empty time (the clock could not be read) is one piece instead of two: the seventh
    // piece is then the first field.
    EXPECT_TRUE(sends("<5>  h SVR 5 12 a b"));
    // A code that begins with a switched one is judged by it.
    EXPECT_FALSE(sends("<5> 2024-07-01 14:00:00 h SVR 5 120 a b"));
}

} // namespace
