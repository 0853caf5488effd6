// How the agent stops: without its signal-waiting thread it could never be stopped, so it ends.
#include "log_capture.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

using signals_log = log_capture;

// The address space this process uses now, in bytes.
rlim_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(signals_log, WithoutTheWaitingThreadTheAgentEndsWithAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes cannot live under the address-space limit that "
                    "makes thread creation fail";
#endif
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Room for the log line, none for a thread stack.
        const rlim_t limit = address_space_in_use() + 2 * 1024 * 1024;
        const rlimit as{limit, limit};
        if (::setrlimit(RLIMIT_AS, &as) != 0) {
            ::_exit(99);
        }
        install_signal_handling();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), EXIT_FAILURE);
    const std::string log = take_log();
    EXPECT_NE(log.find(" ERROR ["), std::string::npos) << log;
    EXPECT_NE(log.find("start signal waiting thread error("), std::string::npos) << log;
}

} // namespace
