#pragma once

#include <string>
#include <vector>

namespace who_test {

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal number
    std::string out; // standard output (empty when it went to a file)
};

// Runs argv[0] (searched in PATH) with the given environment, standard input from stdin_path and
// standard output captured, or written to stdout_path when that is not empty. No shell is involved.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& stdin_path = "/dev/null",
                          const std::string& stdout_path = "");

// A fresh directory under the test temporary directory, removed with its files on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);

std::vector<std::string> split(const std::string& text, char separator);

} // namespace who_test
