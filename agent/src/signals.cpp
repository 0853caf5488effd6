#include "signals.h"

#include "repeat_limiter.h"
#include "vesk_log.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

const char* stop_line(int sig) {
    switch (sig) {
    case SIGTERM:
        return "Program(vesk-fenwatch) exits normally(stop successfully)\n";
    case SIGINT:
        return "Program(vesk-fenwatch) exits by signal(SIGINT)\n";
    case SIGQUIT:
        return "Program(vesk-fenwatch) exits by signal(SIGQUIT)\n";
    case SIGSEGV:
        return "Program(vesk-fenwatch) exits by signal(SIGSEGV)\n";
    default:
        return nullptr;
    }
}

// The logging library is not async-signal-safe, so the fault ends the process without a line.
void handler(int sig) {
    ::_exit(sig);
}

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    return set;
}

// Logs from an ordinary thread, then ends at once: no worker is stopped and no static clean-up
// runs, so no shared instance is destroyed under a worker that still uses it.
void* wait_for_stop(void*) {
    sigset_t set = stop_signals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) {
            continue;
        }
        if (const char* line = stop_line(sig)) {
            vesk_log::flush_all_repeats(); // no count of a repeated line is lost at the end
            vlog_notice("%s", line);
            ::_exit(sig);
        }
    }
    return nullptr;
}

} // namespace

void install_signal_handling() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction segv {};
    segv.sa_handler = handler;
    sigemptyset(&segv.sa_mask);
    sigaction(SIGSEGV, &segv, nullptr);

    // Without the waiting thread the three signals stay blocked and nothing could stop the
    // agent: it ends at once instead (no worker runs yet).
    pthread_t waiter;
    const int made = pthread_create(&waiter, nullptr, wait_for_stop, nullptr);
    if (made != 0) {
        vlog_error("start signal waiting thread error(%s), exiting\n", std::strerror(made));
        std::exit(EXIT_FAILURE);
    }
    pthread_detach(waiter);
}
