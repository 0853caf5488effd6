// Runs shell text inside a private namespace made by testing/nsrun, as the integration tests do.
#pragma once

#include <string>
#include <vector>

namespace vesk_testing {

struct ns_result {
    int status = -1;    // exit status of the shell text; 77 when the runner could not start
    std::string output; // its standard output (standard error passes through)
};

struct ns_options {
    std::string hostname = "probe-test";
    std::string plain_config; // a plain configuration file to store encrypted, if any
};

// True when this process may make namespaces; tests call GTEST_SKIP otherwise.
bool can_make_namespaces();

// Runs `script` with bash -c inside the namespace. The shell sees $AGENT (the agent binary),
// $SOURCE_DIR and $BUILD_DIR.
ns_result run_in_namespace(const std::string& script, const ns_options& options = {});

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text);

} // namespace vesk_testing

#define SKIP_UNLESS_NAMESPACES()                                                                   \
    do {                                                                                           \
        if (!::vesk_testing::can_make_namespaces())                                                \
            GTEST_SKIP() << "needs root to make private namespaces";                               \
    } while (0)
