// Runs every file of the seed corpus (or the files and directories given) through the fuzz
// entry once, as an ordinary program: a crash or a sanitizer report fails the test. A seed
// whose name ends in ".dropped" or ".<code>" must have that outcome; others (inputs the fuzzer
// found) only have to run.
#include "excutor_fuzz.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// What ctest counts as a skipped test.
constexpr int skipped = 77;

void collect(const std::filesystem::path& where, std::vector<std::filesystem::path>& files) {
    if (std::filesystem::is_directory(where)) {
        for (const auto& entry : std::filesystem::directory_iterator(where)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    } else {
        files.push_back(where);
    }
}

std::optional<int> expected_outcome(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".dropped") {
        return fuzz_dropped;
    }
    if (ext.size() > 1 && std::all_of(ext.begin() + 1, ext.end(), ::isdigit)) {
        return std::stoi(ext.substr(1));
    }
    return std::nullopt;
}

std::string outcome_text(int outcome) {
    return outcome == fuzz_dropped ? "dropped" : "code " + std::to_string(outcome);
}

} // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "skipped: the checks run in a private mount namespace, which needs root\n");
        return skipped;
    }
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        collect(argv[i], files);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR|FILE...\n", argv[0]);
        return 2;
    }
    std::sort(files.begin(), files.end());
    int wrong = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        const int outcome =
            fuzz_outcome(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        const auto want = expected_outcome(file);
        if (want && *want != outcome) {
            std::fprintf(stderr, "%s: %s, expected %s\n", file.filename().c_str(),
                         outcome_text(outcome).c_str(), outcome_text(*want).c_str());
            ++wrong;
        }
    }
    std::printf("%zu inputs replayed, %d with another outcome than expected\n", files.size(),
                wrong);
    return wrong == 0 ? 0 : 1;
}
