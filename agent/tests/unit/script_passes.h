// What the tests of the script-driven device monitors share: passes as tables of lines and the
// records they make, and whole passes of the real script in steps, each step reported as
// "name=pass ok:records;" so that one comparison shows every step that went otherwise.
#pragma once

#include "../host_ns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace script_passes {

// The records, each followed by ";".
inline std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& e : v) {
        s += e + ";";
    }
    return s;
}

// Each row: the lines of one pass and the records they make.
struct pass_row {
    std::vector<std::string> lines;
    std::vector<std::string> records;
};

// Replaces the installed script at `path` by `text`.
inline void replace_script(const std::string& path, const std::string& text) {
    ::unlink(path.c_str());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// One step of a whole-pass test: what is done before the pass, whether the pass succeeds and the
// records it makes.
struct script_step {
    const char* name;
    std::function<void()> action;
    bool pass_ok;
    std::vector<std::string> records;
};

// Runs each step's action, then `pass`; the report of every step.
inline std::string run_steps(const std::vector<script_step>& steps,
                             const std::function<bool()>& pass) {
    std::ostringstream out;
    for (const auto& s : steps) {
        s.action();
        const bool ok = pass();
        out << s.name << "=" << ok << ":" << joined(host_ns::take_records()) << "\n";
    }
    return out.str();
}

// The report of run_steps when every step goes as its row says.
inline std::string expected_report(const std::vector<script_step>& steps) {
    std::string want;
    for (const auto& s : steps) {
        want +=
            std::string(s.name) + "=" + (s.pass_ok ? "1" : "0") + ":" + joined(s.records) + "\n";
    }
    return want;
}

} // namespace script_passes
