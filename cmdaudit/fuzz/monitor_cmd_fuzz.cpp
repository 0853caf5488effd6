// Fuzz entry over the audit library's exported entry as a session program drives it: the built
// libqmtaudit.so is loaded once per process inside private mount and network namespaces
// (audit_sandbox.h) with every switch on, a few rules and a UDP receiver where the agent listens.
// An input is a sequence of calls, each:
//   op byte   bit 0: mode 1 (typed) or 2 (printed); bits 1-3: the screen (7: a screen of its
//             own follows as a length-prefixed text); bit 4: an unknown mode (0 or 3) instead
//   data      a length-prefixed text (a printed chunk ends at its first NUL, as a C string)
// After the sequence every datagram sent is read back: each must be a type byte and a JSON
// object, which is all the agent's intake takes. The library keeps its line and history from
// one input to the next, as it does across a session; each input ends with the keys that leave
// a paste and discard the line, so that little carries over.
#include "audit_sandbox.h"
#include "fuzz_input.h"

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

const char* const screens[7] = {
    "root@probe-host:/etc# ",
    "root@probe-host:~$ ",
    "",
    "\x1b[?2004h\x1b]0;root@probe-host: /tmp\x07root@probe-host:/tmp# ",
    "root@probe-host:/usr/share/qmt# ls\r\nconfig  lib\r\nroot@probe-host:/usr/share/qmt# ",
    "no prompt at all",
    "root@probe-host:/etc# \r\n\x1b[01;34mroot@probe-host\x1b[00m:~# ",
};
const std::string leave_paste_and_discard = "\x1b[201~\x07\x03";

audit_sandbox::setup session() {
    audit_sandbox::setup s;
    s.config_files["qmt_config.json"] = audit_sandbox::switches({{"ssh_jump", "yes"},
                                                                 {"dangerous_cmd", "yes"},
                                                                 {"qmt_open", "yes"},
                                                                 {"ssh_consistent", "yes"},
                                                                 {"dangerous_send", "yes"},
                                                                 {"echo_process", "yes"}});
    s.config_files["all.json"] = audit_sandbox::rule_file({
        {{"cmd", "rm"}, {"dir", "/"}, {"para", "rf"}},
        {{"cmd", "mkfs"}, {"dir", "/etc"}, {"para", ""}},
        {{"cmd", "shutdown"}, {"dir", ""}, {"para", ""}},
    });
    s.env = audit_sandbox::local_session_env();
    s.prompt_file = "root@probe-host\n";
    return s;
}

struct loaded {
    audit_sandbox::monitor_cmd_fn monitor_cmd = nullptr;
    std::unique_ptr<audit_sandbox::receiver> udp;
};

loaded& library() {
    static loaded lib = [] {
        const std::string why = audit_sandbox::enter(session());
        if (!why.empty())
            fuzz_fail("set-up: " + why);
        // The lines are still formatted, but written nowhere.
        ns_sandbox::write_file(qmt_paths::zlog_conf, "[rules]\nqmt.DEBUG \"/dev/null\"\n");
        loaded l;
        l.udp = std::make_unique<audit_sandbox::receiver>(9999);
        void* handle = ::dlopen(QMTAUDIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!l.udp->ok() || handle == nullptr)
            fuzz_fail(std::string("set-up: ") +
                      (handle ? "cannot bind the receiver" : ::dlerror()));
        l.monitor_cmd =
            reinterpret_cast<audit_sandbox::monitor_cmd_fn>(::dlsym(handle, "monitor_cmd"));
        if (!l.monitor_cmd)
            fuzz_fail("set-up: no monitor_cmd");
        return l;
    }();
    return lib;
}

void check_datagram(const std::string& bytes) {
    if (bytes.size() < 2)
        fuzz_fail("a datagram of " + std::to_string(bytes.size()) + " bytes");
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(bytes.data() + 1, bytes.data() + bytes.size(), &value, &errors) ||
        !value.isObject())
        fuzz_fail("a datagram the agent cannot read: [" + fuzz_printable(bytes) + "] " + errors);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    loaded& lib = library();
    fuzz_input in(data, size);
    while (!in.empty()) {
        const uint8_t op = in.byte();
        const unsigned screen_index = (op >> 1) & 7;
        const std::string screen = screen_index == 7 ? in.text() : screens[screen_index];
        const std::string chunk = in.text();
        int mode = (op & 1) ? 2 : 1;
        if (op & 0x10)
            mode = (op & 1) ? 3 : 0;
        const int result = lib.monitor_cmd(chunk.data(), static_cast<unsigned>(chunk.size()),
                                           screen.c_str(), mode);
        if (result != 0 && result != -1)
            fuzz_fail("monitor_cmd returned " + std::to_string(result));
    }
    lib.monitor_cmd(leave_paste_and_discard.data(),
                    static_cast<unsigned>(leave_paste_and_discard.size()), screens[0], 1);
    for (const std::string& d : lib.udp->take(0))
        check_datagram(d);
    return 0;
}
