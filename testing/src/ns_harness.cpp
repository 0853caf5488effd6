#include "ns_harness.h"

#include <filesystem>
#include <fstream>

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

// The plain configuration handed to nsrun: a file in a folder of this process's own (mkdtemp,
// 0700), removed when the run ends.
class private_config {
public:
    explicit private_config(const std::string& text) {
        std::string dir =
            (std::filesystem::temp_directory_path() / "vesk_ns_config.XXXXXX").string();
        if (text.empty() || ::mkdtemp(dir.data()) == nullptr) {
            return;
        }
        dir_ = dir;
        path_ = dir_ + "/plain";
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~private_config() {
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }
    private_config(const private_config&) = delete;
    private_config& operator=(const private_config&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

} // namespace

ns_result run_in_namespace(const std::string& script, const ns_options& options) {
    std::string env = "AGENT=" + quoted(VESK_AGENT_BINARY) +
                      " SOURCE_DIR=" + quoted(VESK_SOURCE_DIR) +
                      " BUILD_DIR=" + quoted(VESK_BUILD_DIR);
    std::string command = env + " " + quoted(std::string(VESK_SOURCE_DIR) + "/testing/nsrun") +
                          " --build " + quoted(VESK_BUILD_DIR) + " --hostname " +
                          quoted(options.hostname);
    const private_config config(options.plain_config);
    if (!config.path().empty()) {
        command += " --config " + quoted(config.path());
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
