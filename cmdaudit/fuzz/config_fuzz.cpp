// Fuzz entry over the switch file and the rule files as the library reads them from their fixed
// paths, inside a private mount namespace made once per process (qmt_sandbox.h). The input is a
// switch byte, the switch file's bytes (two length bytes, high first) and a rule file's bytes
// (the rest). Switch byte:
//   bit 0  the rules go into the session user's own file ("fuzz.json"), else into "all.json"
//   bit 1  the rules are loaded for a user name taken from the input (a length-prefixed text
//          after the switch byte), else for the session user
// What is read must hold: every rule has the five members, a switch is never made of anything
// but text; a member that is not text is the configuration error the library throws (caught).
#include "fuzz_input.h"
#include "qmt_paths.h"
#include "qmt_sandbox.h"
#include "vesk_config.h"
#include "vesk_logger.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string session_user = "fuzz";

void set_up() {
    static const bool done = [] {
        const std::string why = qmt_sandbox::enter();
        if (!why.empty())
            fuzz_fail("set-up: " + why);
        // The lines are still formatted, but written nowhere.
        ns_sandbox::write_file(qmt_paths::zlog_conf, "[rules]\nqmt.DEBUG \"/dev/null\"\n");
        vesk_logger::logger_init();
        ::setenv("USER", session_user.c_str(), 1);
        vesk_config::config::instance();
        return true;
    }();
    (void)done;
}

void remove_config_files() {
    for (const std::string name : {"qmt_config.json", "all.json", "fuzz.json"})
        ::unlink((std::string(qmt_paths::config_dir) + name).c_str());
}

void check_rules(const vesk_config::rules& rules) {
    for (const auto& r : rules) {
        if (r.size() != 5)
            fuzz_fail("a rule read with " + std::to_string(r.size()) + " members");
        for (const char* name : vesk_config::user_config_keys)
            if (!r.count(name))
                fuzz_fail(std::string("a rule read without ") + name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up();
    fuzz_input in(data, size);
    const uint8_t switches = in.byte();
    const std::string user = (switches & 2) ? in.text() : session_user;
    const size_t main_size = size_t{in.byte()} << 8 | in.byte();
    const std::string main_file = in.bytes(main_size);
    const std::string rule_file = in.rest();

    remove_config_files();
    qmt_sandbox::write_config_file("qmt_config.json", main_file);
    qmt_sandbox::write_config_file((switches & 1) ? "fuzz.json" : "all.json", rule_file);

    vesk_config::config* config = vesk_config::config::instance();
    try {
        config->load_qmt_configuratons();
    } catch (const std::string&) {
    }
    try {
        config->load_user_configurations(user);
    } catch (const std::string&) {
    }
    check_rules(config->user_configurations(session_user));
    for (int key = vesk_config::ssh_jump; key <= vesk_config::echo_process; ++key)
        get_switch(static_cast<vesk_config::qmt_config_enums>(key));
    return 0;
}
