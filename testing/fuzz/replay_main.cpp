// Runs every file of a seed corpus (or the files and directories given) through a fuzz entry
// once, as an ordinary program (the replay tests of the agent's and the audit library's fuzz
// targets): a crash, a sanitizer report or a broken property (abort) fails the test. With --needs-root first, it skips unless run as root (the entry makes private
// namespaces).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int skipped = 77; // what ctest counts as a skipped test

void collect(const std::filesystem::path& where, std::vector<std::filesystem::path>& files) {
    if (std::filesystem::is_directory(where)) {
        for (const auto& entry : std::filesystem::directory_iterator(where))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    } else {
        files.push_back(where);
    }
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--needs-root") == 0) {
        first = 2;
        if (::geteuid() != 0) {
            std::fprintf(stderr,
                         "skipped: the entry runs in private namespaces, which needs root\n");
            return skipped;
        }
    }
    std::vector<std::filesystem::path> files;
    for (int i = first; i < argc; ++i)
        collect(argv[i], files);
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--needs-root] CORPUS_DIR|FILE...\n", argv[0]);
        return 2;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
