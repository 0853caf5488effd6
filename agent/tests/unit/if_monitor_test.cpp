// M_IF against real interfaces: a veth pair and a dummy interface in the test's own network
// namespace, listed by the real get_if.sh and polled through SIOCGIFFLAGS.
#include "../host_ns.h"
#include "if_monitor.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

using host_ns::run;
using host_ns::take_records;

struct if_step {
    const char* name;
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> records; // in any order
};

// Passes until `want` records came (the kernel settles a carrier change asynchronously), then
// one more pass that must add nothing.
std::vector<std::string> records_of_passes(std::vector<if_info>& list, size_t want) {
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
        check_if_pass(list);
        for (auto& r : take_records()) {
            got.push_back(r);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    check_if_pass(list);
    for (auto& r : take_records()) {
        got.push_back(r);
    }
    std::sort(got.begin(), got.end());
    return got;
}

std::string joined(std::vector<std::string> v) {
    std::string s;
    for (auto& e : v) {
        s += e + ";";
    }
    return s;
}

TEST(InterfaceMonitor, VethLinkDownAndUpGiveOneRecordPerChange) {
    SKIP_UNLESS_ROOT();
    const std::vector<if_step> steps = {
        {"va down", {{"ip", "link", "set", "va", "down"}}, {"4:0va", "4:0vb"}},
        {"nothing changed", {}, {}},
        {"va up", {{"ip", "link", "set", "va", "up"}}, {"4:1va", "4:1vb"}},
        // vc was listed while it did not exist (-1); appearing down it is reported as down.
        {"vc appears down",
         {{"ip", "link", "add", "vc", "type", "veth", "peer", "name", "vd"}},
         {"4:0vc"}},
        {"vc up",
         {{"ip", "link", "set", "vd", "up"}, {"ip", "link", "set", "vc", "up"}},
         {"4:1vc"}},
        // A vanished interface keeps its state and is not reported.
        {"vc deleted", {{"ip", "link", "del", "vc"}}, {}},
    };
    const auto r = host_ns::run_in_isolation([&] {
        std::ostringstream out;
        run({"ip", "link", "add", "va", "type", "veth", "peer", "name", "vb"});
        run({"ip", "link", "set", "va", "up"});
        run({"ip", "link", "set", "vb", "up"});
        for (int i = 0; i < 100 && (check_nic("va") != 1 || check_nic("vb") != 1); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        std::vector<if_info> list;
        out << "listed=" << make_if_list(list) << "\n";
        std::vector<std::string> names;
        for (auto& i : list) {
            names.push_back(i.device_name + "=" + std::to_string(i.status));
        }
        std::sort(names.begin(), names.end());
        out << "list=" << joined(names) << "\n";
        list.push_back(fill_if_info_st("vc"));
        out << "vc=" << list.back().status << "\n";
        for (const auto& s : steps) {
            for (const auto& c : s.commands) {
                run(c);
            }
            out << s.name << "=" << joined(records_of_passes(list, s.records.size())) << "\n";
        }
        return out.str();
    });
    ASSERT_EQ(r.status, 0) << r.output;
    std::string want = "listed=1\nlist=va=1;vb=1;\nvc=-1\n";
    for (const auto& s : steps) {
        auto rec = s.records;
        std::sort(rec.begin(), rec.end());
        want += std::string(s.name) + "=" + joined(rec) + "\n";
    }
    EXPECT_EQ(r.output, want);
}

TEST(InterfaceMonitor, CheckNicReadsRunningFlag) {
    SKIP_UNLESS_ROOT();
    const auto r = host_ns::run_in_isolation([] {
        std::ostringstream out;
        out << "lo-down=" << check_nic("lo") << "\n";
        run({"ip", "link", "set", "lo", "up"});
        out << "lo-up=" << check_nic("lo") << "\n";
        out << "missing=" << check_nic("nosuchif0") << "\n";
        out << "blank=" << check_nic("lo ") << "\n"; // the line is looked up as it is
        out << "long=" << check_nic("lo_and_a_name_longer_than_ifnamsiz") << "\n";
        return out.str();
    });
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "lo-down=0\nlo-up=1\nmissing=-1\nblank=-1\nlong=-1\n");
}

} // namespace
