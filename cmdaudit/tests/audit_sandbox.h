// Runs a body against the built audit library inside private namespaces: the library's own paths
// (qmt_sandbox.h) with its configuration written there, a network namespace of its own with
// loopback up and a UDP receiver where the agent would listen, the session's environment set, and
// only then the library loaded, as a session program loads it. The body's text comes back to the
// parent, which makes the assertions.
#pragma once

#include "common/qmt_sandbox.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace audit_sandbox {

using monitor_cmd_fn = int (*)(const char*, unsigned int, const char*, int);

struct setup {
    std::map<std::string, std::string> config_files; // name under /usr/share/qmt/config/ -> text
    std::map<std::string, std::string> env;          // set before the library is loaded
    std::string prompt_file;                         // /tmp/hostname_<suffix>.txt, when not empty
    int udp_port = 9999;
};

// The agent's side of the datagrams.
class receiver {
public:
    explicit receiver(int port) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int big = 16 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~receiver() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }

    // Every datagram that arrives within `wait_ms` of the last one.
    std::vector<std::string> take(int wait_ms = 100) {
        std::vector<std::string> out;
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, wait_ms) > 0) {
            std::string buf(70000, '\0');
            const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
            if (n < 0)
                break;
            buf.resize(static_cast<size_t>(n));
            out.push_back(std::move(buf));
        }
        return out;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

struct context {
    monitor_cmd_fn monitor_cmd = nullptr;
    receiver* udp = nullptr;
};

// The library's mount namespace (qmt_sandbox), then a network namespace with loopback up, the
// configuration files, the session's environment and its prompt file.
inline std::string enter(const setup& s) {
    const std::string why = qmt_sandbox::enter();
    if (!why.empty())
        return why;
    if (::unshare(CLONE_NEWNET) != 0)
        return "cannot make a network namespace";
    if (::system("ip link set lo up") != 0)
        return "cannot bring lo up";
    for (const auto& [name, text] : s.config_files)
        qmt_sandbox::write_config_file(name, text);
    for (const auto& [name, value] : s.env)
        ::setenv(name.c_str(), value.c_str(), 1);
    ::mkdir("/tmp/home", 0700); // the sessions' HOME: no history of the host is read
    if (!s.prompt_file.empty()) {
        const std::string tty = s.env.count("OLD_PTS") ? s.env.at("OLD_PTS") : "";
        ns_sandbox::write_file("/tmp/hostname_" + tty.substr(tty.rfind('/') + 1) + ".txt",
                               s.prompt_file);
    }
    return "";
}

// Runs `body` in a forked child; a setup failure comes back as "setup: ...".
inline ns_sandbox::child_report run(const setup& s,
                                    const std::function<std::string(context&)>& body) {
    return ns_sandbox::fork_and_report([&](std::string& text) {
        ::alarm(qmt_sandbox::hang_seconds);
        const std::string why = enter(s);
        if (!why.empty()) {
            text = "setup: " + why;
            return 1;
        }
        receiver udp(s.udp_port);
        void* lib = ::dlopen(QMTAUDIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!udp.ok() || lib == nullptr) {
            text = std::string("setup: ") + (lib ? "cannot bind the receiver" : ::dlerror());
            return 1;
        }
        context c;
        c.monitor_cmd = reinterpret_cast<monitor_cmd_fn>(::dlsym(lib, "monitor_cmd"));
        c.udp = &udp;
        text = c.monitor_cmd ? body(c) : "setup: no monitor_cmd";
        return 0;
    });
}

// The environment of a local log-in on /dev/pts/7.
inline std::map<std::string, std::string> local_session_env() {
    return {{"USER", "root"},          {"HOME", "/tmp/home"},
            {"OLD_PTS", "/dev/pts/7"}, {"LOG_TYPE", "LOCAL_LOGIN"},
            {"LOGINPID", "4242"},      {"LANG", "C.UTF-8"}};
}

} // namespace audit_sandbox

#include <json/json.h>

namespace audit_sandbox {

// "qmt_config.json" holding these string members.
inline std::string switches(const std::map<std::string, std::string>& values) {
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : values)
        object[key] = value;
    return Json::writeString(Json::StreamWriterBuilder(), object);
}

// A rule file holding these rules.
inline std::string rule_file(const std::vector<std::map<std::string, std::string>>& rules) {
    Json::Value object(Json::objectValue);
    Json::Value list(Json::arrayValue);
    for (const auto& rule : rules) {
        Json::Value r(Json::objectValue);
        for (const auto& [key, value] : rule)
            r[key] = value;
        list.append(r);
    }
    object["user_config"] = list;
    return Json::writeString(Json::StreamWriterBuilder(), object);
}

// One datagram as the agent reads it: the type byte and the members of the JSON object.
struct datagram {
    int type = -1;
    std::map<std::string, std::string> members;
    std::string json; // the JSON text as sent
};

inline datagram decode(const std::string& bytes) {
    datagram d;
    if (bytes.empty())
        return d;
    d.type = static_cast<unsigned char>(bytes[0]);
    d.json = bytes.substr(1);
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (reader->parse(d.json.data(), d.json.data() + d.json.size(), &value, &errors) &&
        value.isObject())
        for (const auto& name : value.getMemberNames())
            d.members[name] = value[name].asString();
    return d;
}

inline std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// What a body reports: the result of each call and every datagram received after it, as one
// JSON text that the parent reads back with `calls`.
struct call {
    int result = 0;
    std::vector<datagram> sent;
};

class recorder {
public:
    explicit recorder(context& c) : m_c(c) {}
    int typed(const std::string& keys, const std::string& screen) {
        return record(
            m_c.monitor_cmd(keys.data(), static_cast<unsigned>(keys.size()), screen.c_str(), 1));
    }
    int printed(const std::string& text, const std::string& screen, int mode = 2) {
        return record(m_c.monitor_cmd(text.c_str(), 0, screen.c_str(), mode));
    }
    std::string report() const { return Json::writeString(Json::StreamWriterBuilder(), m_out); }

private:
    int record(int result) {
        Json::Value entry(Json::objectValue);
        entry["result"] = result;
        Json::Value sent(Json::arrayValue);
        for (const std::string& d : m_c.udp->take(30))
            sent.append(to_hex(d)); // raw bytes survive the report whatever their coding
        entry["sent"] = sent;
        m_out.append(entry);
        return result;
    }
    context& m_c;
    Json::Value m_out{Json::arrayValue};
};

inline std::vector<call> calls(const std::string& report) {
    std::vector<call> out;
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(report.data(), report.data() + report.size(), &value, &errors))
        return out;
    for (const auto& entry : value) {
        call c;
        c.result = entry["result"].asInt();
        for (const auto& d : entry["sent"])
            c.sent.push_back(decode(from_hex(d.asString())));
        out.push_back(c);
    }
    return out;
}

} // namespace audit_sandbox
