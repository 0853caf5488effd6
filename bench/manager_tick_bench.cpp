// The desktop tool's timer work on the GUI thread: how long one service-status tick blocks it
// with a service script that answers at once, and what one follow-window tick costs in time and
// memory after bursts of log lines. Needs root: runs in a private mount namespace (tmpfs over
// /run, /tmp and /var/log, an overlay over /etc), so the fixed paths are its own.
//
// usage: manager_tick_bench [status ticks (default 200)]
#include "dbg.h"
#include "manager_paths.h"
#include "ns_sandbox.h"
#include "taillog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextEdit>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool enter_private_host() {
    return ::unshare(CLONE_NEWNS) == 0 && ns_sandbox::make_mounts_private() &&
           ns_sandbox::mount_tmpfs("/run", "mode=0755") &&
           ns_sandbox::cover_tmp_keeping({ns_sandbox::build_dir()}) &&
           ns_sandbox::mount_tmpfs("/var/log", "mode=0755") &&
           ns_sandbox::mount_overlay("/etc", "/run/.manager_bench/etc");
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            return value;
        status.ignore(4096, '\n');
    }
    return -1;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void status_ticks(int ticks) {
    ::mkdir("/etc/init.d", 0755);
    ns_sandbox::write_file(manager_paths::service_script,
                           "#!/bin/sh\necho \"vesk_nqxd is running\"\n");
    ::chmod(manager_paths::service_script, 0755);
    Dbg window;
    std::vector<double> ms;
    for (int i = 0; i < ticks; ++i) {
        QElapsedTimer clock;
        clock.start();
        window.show_status();
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("status tick (prompt /bin/sh script), %d ticks: median %.2f ms, p95 %.2f ms, "
                "max %.2f ms\n",
                ticks, percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0));
}

void append_lines(int from, int count) {
    std::ofstream log(manager_paths::agent_log, std::ios::app);
    for (int n = from; n < from + count; ++n)
        log << "2026-12-19 09:30:00 INFO [4242:tcp_send.cpp:run_tcp_send:118] sent event line " << n
            << " to device 0, 96 bytes\n";
}

void follow_ticks() {
    ns_sandbox::write_file(manager_paths::agent_log, "");
    taillog window;
    window.show();
    window.tailf();
    auto tick = [&](const char* what) {
        const long before = rss_kib();
        QElapsedTimer clock;
        clock.start();
        window.show_log_info();
        QApplication::processEvents(); // the view lays the new text out
        const double ms = clock.nsecsElapsed() / 1e6;
        std::printf("follow tick, %s: %.1f ms, RSS %ld -> %ld KiB\n", what, ms, before, rss_kib());
    };
    tick("no new lines");
    append_lines(0, 10000);
    tick("10,000 new lines");
    tick("no new lines after them");
    append_lines(10000, 100000);
    tick("100,000 new lines");
    tick("no new lines after them");
    std::printf("view holds %d paragraphs\n",
                window.findChild<QTextEdit*>("textEdit")->document()->blockCount());
}

} // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0 || !enter_private_host()) {
        std::fprintf(stderr, "manager_tick_bench: needs root for its private mount namespace\n");
        return 77;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 200;
    status_ticks(ticks);
    follow_ticks();
    return 0;
}
