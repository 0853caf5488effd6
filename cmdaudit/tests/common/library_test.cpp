// The built libqmtaudit.so: it exports its entry and prompt string and nothing else (its helpers
// must never interpose on the host program's names), it can start no process, and its entry,
// loaded as the session program loads it, logs and answers.
#include "ns_sandbox.h"
#include "qmt_sandbox.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string library = QMT_LIBRARY_FILE;

// The symbol names nm prints for the library with these options.
std::set<std::string> dynamic_symbols(const std::string& options) {
    FILE* pipe = ::popen(("nm -D " + options + " '" + library + "'").c_str(), "r");
    std::set<std::string> names;
    if (!pipe)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string field, last;
        while (fields >> field)
            last = field;
        names.insert(last.substr(0, last.find('@')));
    }
    ::pclose(pipe);
    return names;
}

TEST(LibraryTest, ExportsOnlyTheEntryAndThePrompt) {
    EXPECT_EQ(dynamic_symbols("--defined-only"),
              (std::set<std::string>{"monitor_cmd", "vesk_prompt"}));
}

TEST(LibraryTest, CanStartNoProcess) {
    const std::set<std::string> imported = dynamic_symbols("--undefined-only");
    ASSERT_FALSE(imported.empty());
    for (const std::string& name : imported) {
        const bool spawns = name == "fork" || name == "vfork" || name == "_Fork" ||
                            name == "clone" || name == "clone3" || name == "system" ||
                            name == "popen" || name.rfind("exec", 0) == 0 ||
                            name.rfind("fexecve", 0) == 0 || name.rfind("posix_spawn", 0) == 0;
        EXPECT_FALSE(spawns) << name;
    }
}

using entry = int (*)(const char*, unsigned int, const char*, int);

// Loads the library in a private namespace with the given switch file and calls the entry once.
ns_sandbox::child_report call_entry(const std::string& switches) {
    return qmt_sandbox::run([&] {
        if (!switches.empty())
            qmt_sandbox::write_config_file("qmt_config.json", switches);
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return std::string("setup: dlopen: ") + ::dlerror();
        const auto monitor_cmd = reinterpret_cast<entry>(::dlsym(handle, "monitor_cmd"));
        const auto prompt = static_cast<const char* const*>(::dlsym(handle, "vesk_prompt"));
        if (!monitor_cmd || !prompt)
            return std::string("setup: dlsym failed");
        const int result = monitor_cmd("ls\r", 3, "u@h:~$ ", 3);
        return std::string(*prompt) + "|" + std::to_string(result) + "\n" +
               ns_sandbox::read_file(qmt_sandbox::log_file);
    });
}

TEST(LibraryTest, EntryLogsItsStartAndAnswers) {
    SKIP_UNLESS_ROOT();
    const auto r = call_entry("");
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text.substr(0, r.text.find('\n')), "vesk_test|0");
    EXPECT_NE(r.text.find(" INFO ["), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("] build time="), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("] start monitor_cmd!!!!!!!!!!!\n"), std::string::npos) << r.text;
}

TEST(LibraryTest, EntryDoesNothingWhileTurnedOff) {
    SKIP_UNLESS_ROOT();
    const auto r = call_entry(R"({"qmt_open":"none"})");
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text.substr(0, r.text.find('\n')), "vesk_test|0");
    EXPECT_NE(r.text.find("] QMT is not turned on, if you want to turn on qmt, please set "
                          "qmt_open=yes in qmt_config.jsonand then restart the terminal.\n"),
              std::string::npos)
        << r.text;
    EXPECT_EQ(r.text.find("start monitor_cmd"), std::string::npos) << r.text;
}

} // namespace
