// The lister links the C library and nothing else.
#include "process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace who_test {
namespace {

std::vector<std::string> needed_libraries(const std::string& dynamic_section) {
    std::vector<std::string> needed;
    for (const auto& line : split(dynamic_section, '\n')) {
        if (line.find("(NEEDED)") == std::string::npos) {
            continue;
        }
        const auto open = line.find('[');
        const auto close = line.find(']', open);
        needed.push_back(line.substr(open + 1, close - open - 1));
    }
    return needed;
}

TEST(WhoBinary, needs_only_the_c_library) {
    auto result = run_process({"readelf", "-d", WHO_BINARY}, {"PATH=/usr/bin:/bin", "LC_ALL=C"});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(needed_libraries(result.out), std::vector<std::string>{"libc.so.6"}) << result.out;
}

} // namespace
} // namespace who_test
