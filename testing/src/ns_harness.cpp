#include "ns_harness.h"

#include <cstdio>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk_testing {

bool can_make_namespaces() {
    return ::geteuid() == 0;
}

namespace {

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

} // namespace

ns_result run_in_namespace(const std::string& script, const ns_options& options) {
    std::string env = "AGENT=" + quoted(VESK_AGENT_BINARY) +
                      " SOURCE_DIR=" + quoted(VESK_SOURCE_DIR) +
                      " BUILD_DIR=" + quoted(VESK_BUILD_DIR);
    std::string command = env + " " + quoted(std::string(VESK_SOURCE_DIR) + "/testing/nsrun") +
                          " --build " + quoted(VESK_BUILD_DIR) + " --hostname " +
                          quoted(options.hostname);
    if (!options.plain_config.empty()) {
        command += " --config " + quoted(options.plain_config);
    }
    if (options.package_host) {
        command += " --package-host";
    }
    command += " -- bash -c " + quoted(script);

    ns_result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        result.output.append(buf, n);
    }
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace vesk_testing
