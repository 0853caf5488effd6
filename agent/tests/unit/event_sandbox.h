// The setting of the event-line tests: the configuration sandbox (real scripts and cipher on the
// real paths), a host name of the test's own (a private UTS namespace for this thread), a zone
// with daylight saving, and raw records built field by field.
#pragma once

#include "../config_sandbox.h"
#include "common.h"
#include "global_cfg.h"
#include "log_capture.h"
#include "main.h"
#include "msg_queue.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace event_sandbox {

inline constexpr const char* host_name = "golden-host";
inline constexpr const char* server_ip = "10.9.8.7";
inline constexpr const char* zone = "Europe/Berlin";

// "" when the setting stands, else why it could not be made. The zone is set on every call:
// other tests of the same process set their own.
inline std::string enter() {
    static const std::string why = [] {
        std::string w = config_sandbox::enter_once();
        if (!w.empty()) {
            return w;
        }
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(host_name, std::strlen(host_name)) != 0) {
            return std::string("cannot make a UTS namespace: ") + std::strerror(errno);
        }
        return std::string();
    }();
    ::setenv("TZ", zone, 1);
    ::tzset();
    return why;
}

inline std::string config_with_server_ip() {
    return std::string("[SERVER]\nSERVERIP=") + server_ip + "\n";
}

// Every switch of the filter back to its absent value.
inline void reset_switches() {
    for (int key :
         {KEY_INPUT, KEY_ECHO, KEY_LOGFAIL, KEY_LOGIN, KEY_LOGOUT, KEY_SERIAL_OCCUPY,
          KEY_SERIAL_FREE, KEY_PARALLEL_OCCUPY, KEY_PARALLEL_FREE, KEY_CD_LOAD, KEY_CD_UNLOAD,
          KEY_CD_EXIST, KEY_IF_UP, KEY_IF_DOWN, KEY_PERMISSION_CHANGE, KEY_ALL_USB_ALARM,
          KEY_OTHER_USB_ALARM, KEY_ONLY_WIRELESS_ALARM, KEY_ONLY_STORAGE_ALARM}) {
        global_cfg::Instance()->parse(key, "");
    }
}

inline std::vector<dst_msg> drain_destination() {
    std::vector<dst_msg> out;
    for (dst_msg d = msg_queue::instance()->dest_pop(); d.type != EV_QUEUE_EMPTY;
         d = msg_queue::instance()->dest_pop()) {
        out.push_back(d);
    }
    return out;
}

// The fixture of the event-line tests: the setting entered (or the test skipped), the log
// captured, every switch reset before and after. With `with_destination`, also the agent's
// address in the stored configuration and the destination list emptied before and after.
class event_fixture : public log_capture {
protected:
    explicit event_fixture(bool with_destination = true) : with_destination_(with_destination) {}

    void SetUp() override {
        const std::string why = enter();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        log_capture::SetUp();
        if (with_destination_) {
            ASSERT_EQ(config_sandbox::store_config(config_with_server_ip()), 0);
        }
        reset_switches();
        if (with_destination_) {
            drain_destination();
        }
    }
    void TearDown() override {
        if (IsSkipped()) {
            return;
        }
        reset_switches();
        if (with_destination_) {
            drain_destination();
        }
        log_capture::TearDown();
    }

private:
    bool with_destination_;
};

inline uint32_t addr(const char* dotted) {
    struct in_addr a = {};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// A cleared raw record, filled by the setters.
struct ev {
    explicit ev(uint8_t type) {
        std::memset(&m, 0, sizeof m);
        m.type = type;
    }
    ev& src(const char* ip, uint16_t port = 0) {
        m.srcip = addr(ip);
        m.srcport = port;
        return *this;
    }
    ev& dst(const char* ip, uint16_t port) {
        m.desip = addr(ip);
        m.desport = port;
        return *this;
    }
    ev& at(uint64_t usec) {
        m.usec = usec;
        return *this;
    }
    ev& op_at(uint64_t t) {
        m.operation_time = t;
        return *this;
    }
    ev& user(const char* name) {
        vesk_strncpy(m.username, sizeof m.username, name, std::strlen(name));
        return *this;
    }
    ev& pts(const char* p) {
        vesk_strncpy(m.userpts, sizeof m.userpts, p, std::strlen(p));
        return *this;
    }
    ev& dir(const char* d) {
        vesk_strncpy(m.operation_dir, sizeof m.operation_dir, d, std::strlen(d));
        return *this;
    }
    ev& result(const std::string& r) {
        vesk_strncpy(m.operation_result, sizeof m.operation_result, r.c_str(), r.size());
        return *this;
    }
    operator msg_st() const { return m; }
    msg_st m;
};

} // namespace event_sandbox
