// What the tests of the device link share: a body run in a child with a network namespace of its
// own, whose checks come back to the parent, and a connection table that has made its
// connections to the real device simulator on 127.0.0.x.
#pragma once

#include "global_cfg.h"
#include "isolated_child.h"
#include "tcp_device_sim.h"
#include "tcp_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace device_link {

constexpr int port = 10000;

using settings = std::vector<std::pair<int, std::string>>;

// Collects what went wrong inside the child, for the parent to show.
struct checks {
    std::string failed;
    void operator()(bool ok, const std::string& what) {
        if (!ok) {
            failed += what + "\n";
        }
    }
};

// Runs `body` in an isolated child and expects that none of its checks failed.
inline void expect_checks_pass(const std::function<void(checks&)>& body) {
    const auto r = isolated::run([&] {
        checks check;
        body(check);
        return check.failed;
    });
    EXPECT_EQ(r.text, "");
}

// Points the configuration at `devices` on the simulator's port, with further settings.
inline void configure(const std::string& devices, const settings& more = {}) {
    global_cfg* cfg = global_cfg::Instance();
    cfg->parse(KEY_SERADDR_TCP, devices);
    cfg->parse(KEY_SERPORT_TCP, std::to_string(port));
    for (const auto& [key, value] : more) {
        cfg->parse(key, value);
    }
}

// The configuration is in place before the table reads it.
struct configured {
    configured(const std::string& devices, const settings& more) { configure(devices, more); }
};

// The simulator listening at `listening`, and a table over `devices` that has connected.
struct connected_link : configured {
    device_sim sim;
    Tcp_Info table;

    connected_link(const std::vector<std::string>& listening, const std::string& devices,
                   const std::vector<std::string>& sim_options = {}, const settings& more = {})
        : configured(devices, more), sim(port, listening, sim_options) {
        table.init_sd();
    }
};

// Waits until the simulator reports a connection accepted at `address`.
inline bool accepted(device_sim& sim, const std::string& address) {
    const std::string prefix = address + " accepted";
    return sim.wait_for([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

} // namespace device_link
