// The Debian packages installed, run, upgraded, removed and purged in private namespaces with
// overlays over /usr, /etc and /var: the host's own package database is never touched.
#include "ns_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>

namespace {

using vesk_testing::lines_of;
using vesk_testing::ns_options;
using vesk_testing::run_in_namespace;

const std::string agent_deb =
    std::string(VESK_PACKAGE_DIR) + "/vesk-fenwatch_" + VESK_VERSION + "_amd64.deb";
const std::string library_deb =
    std::string(VESK_PACKAGE_DIR) + "/libqmtaudit_" + VESK_VERSION + "_amd64.deb";
const std::string tool_deb =
    std::string(VESK_PACKAGE_DIR) + "/probe-manager_" + VESK_VERSION + "_amd64.deb";

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The output of a shell command run here (outside any namespace).
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    ::pclose(pipe);
    return out;
}

// Runs `script` on a fresh package host with the helpers of package_host.sh and $AGENT_DEB,
// $LIBRARY_DEB, $TOOL_DEB and $VERSION set; its "name=value" lines come back as a map (the first
// line of each name counts).
struct host_run {
    int status = -1;
    std::string output;
    std::map<std::string, std::string> values;
};

host_run on_package_host(const std::string& script) {
    const std::string prelude = "set -u\n"
                                "source \"$SOURCE_DIR/packaging/tests/package_host.sh\"\n"
                                "AGENT_DEB='" +
                                agent_deb + "' LIBRARY_DEB='" + library_deb + "' TOOL_DEB='" +
                                tool_deb + "' VERSION='" + VESK_VERSION + "'\n";
    ns_options options;
    options.package_host = true;
    const auto r = run_in_namespace(prelude + script, options);
    host_run run{r.status, r.output, {}};
    for (const auto& line : lines_of(r.output)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && eq > 0) {
            run.values.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return run;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_UNLESS_NAMESPACES();
        ASSERT_TRUE(exists(agent_deb)) << agent_deb << " was not built (ctest runs "
                                       << "packages_build first)";
    }
};

// The whole life of the agent's package on a sysvinit host, as an administrator and the desktop
// tool see it.
TEST_F(Package, InstallRunsTheAgentThenServiceScriptRemoveAndPurge) {
    const auto run = on_package_host(R"sh(
        booted_host
        start_device 127.0.0.1 10000
        t0=$(now_ms)
        dpkg -i "$AGENT_DEB" >/run/dpkg.out 2>&1 || { cat /run/dpkg.out; exit 1; }
        echo "dpkg_ms=$(($(now_ms) - t0))"
        wait_for_events_beyond 0 30 && echo "first_event_ms=$(($(now_ms) - t0))"
        echo "query=$(package_query | tr '\n' '|')"
        echo "key=$(stat -c '%U %a' /etc/vesk_nqx/config.key)"
        /usr/share/nqx/de.sh /run/plain && cmp -s /run/plain /usr/share/nqx/vesk_config.default &&
            echo "stored=default"
        echo "stored_mode=$(stat -c '%a' /usr/share/nqx/vesk_config.en)"
        echo "status_installed=$(service_status)"
        echo "banner=$(grep -c -F '**********vesk-fenwatch is running**********' /var/log/vesk_nqxd.out)"

        /etc/init.d/vesk_nqxd stop >/dev/null
        echo "status_stopped=$(service_status)"
        # An agent that ended may stay a zombie for a moment, until this namespace's first
        # process reaps it: only live ones count.
        live_agents() { ps -C vesk-fenwatch -o stat= | grep -vc '^Z' || true; }
        gone() { ! ps -o stat= -p "$1" | grep -qv '^Z'; }
        echo "agents_after_stop=$(live_agents)"

        before=$(event_count)
        /etc/init.d/vesk_nqxd start >/dev/null
        echo "status_started=$(service_status)"
        wait_for_events_beyond "$before" 30 && echo "event_after_start=yes"
        pid=$(cat /run/vesk_nqxd.pid)
        /etc/init.d/vesk_nqxd restart >/dev/null
        new_pid=$(cat /run/vesk_nqxd.pid)
        [ "$new_pid" != "$pid" ] && kill -0 "$new_pid" && gone "$pid" &&
            echo "restart=new pid"
        echo "agents_after_restart=$(live_agents)"

        dpkg -r vesk-fenwatch >/dev/null 2>&1
        echo "status_removed=[$(service_status)]"
        echo "agents_after_remove=$(live_agents)"
        echo "query_removed=$(package_query | tr '\n' '|')"
        ls /etc/vesk_nqx/config.key /usr/share/nqx/vesk_config.en >/dev/null && echo "remove_kept=yes"
        dpkg --purge vesk-fenwatch >/dev/null 2>&1
        echo "purge_left=[$(ls -A /etc/vesk_nqx /usr/share/nqx /etc/init.d/vesk_nqxd 2>/dev/null)]"
        echo "query_purged=[$(package_query)]"
        echo "logs_purged=[$(ls /var/log/ | grep vesk)]"
    )sh");
    ASSERT_EQ(run.status, 0) << run.output;
    const auto& v = run.values;
    auto value = [&](const char* name) { return v.count(name) ? v.at(name) : "(none)"; };

    ASSERT_TRUE(v.count("first_event_ms")) << "no event line reached the device\n" << run.output;
    std::printf("first event line %s ms after dpkg -i began (dpkg -i itself took %s ms)\n",
                value("first_event_ms").c_str(), value("dpkg_ms").c_str());
    EXPECT_EQ(value("query"), "ii#" VESK_VERSION "|");
    EXPECT_EQ(value("key"), "root 600");
    EXPECT_EQ(value("stored"), "default");
    EXPECT_EQ(value("stored_mode"), "600");
    EXPECT_EQ(value("banner"), "1") << "the banners go to the script's own output file";

    for (const char* running : {"status_installed", "status_started"}) {
        EXPECT_NE(value(running).find("running"), std::string::npos) << running;
        EXPECT_EQ(value(running).find("not"), std::string::npos)
            << running << ": " << value(running);
    }
    EXPECT_NE(value("status_stopped").find("not"), std::string::npos) << value("status_stopped");
    EXPECT_EQ(value("agents_after_stop"), "0");
    EXPECT_EQ(value("event_after_start"), "yes");
    EXPECT_EQ(value("restart"), "new pid");
    EXPECT_EQ(value("agents_after_restart"), "1");

    EXPECT_EQ(value("status_removed"), "[]") << "the desktop tool reads empty as not installed";
    EXPECT_EQ(value("agents_after_remove"), "0");
    EXPECT_EQ(value("query_removed").rfind("rc#", 0), 0u) << value("query_removed");
    EXPECT_EQ(value("remove_kept"), "yes");
    EXPECT_EQ(value("purge_left"), "[]");
    EXPECT_EQ(value("query_purged"), "[]");
    EXPECT_EQ(value("logs_purged"), "[]");
}

// An upgrade (the same tree packaged with a higher version) and a re-install keep the key, the
// stored configuration (as edited on the host) and the failed-log-in position byte for byte.
TEST_F(Package, UpgradeAndReinstallKeepKeyConfigurationAndLoginPosition) {
    const auto run = on_package_host(R"sh(
        booted_host
        dpkg -i "$AGENT_DEB" >/dev/null 2>&1
        /usr/share/nqx/de.sh /run/plain
        sed -i 's|^MONPATH=.*|MONPATH=/etc/;/usr/local/|' /run/plain
        /usr/share/nqx/en.sh /run/plain && rm /run/plain
        /etc/init.d/vesk_nqxd restart >/dev/null
        for i in $(seq 300); do [ -s /usr/share/nqx/logfail.pos ] && break; sleep 0.01; done
        kept_files_sums >/run/before

        "$SOURCE_DIR/packaging/make-packages" --build "$BUILD_DIR" --version "$VERSION+1" \
            --out /run/upgrade >/dev/null
        dpkg -i /run/upgrade/vesk-fenwatch_"$VERSION"+1_amd64.deb >/dev/null 2>&1
        echo "query_upgraded=$(package_query | tr '\n' '|')"
        echo "status_upgraded=$(service_status)"
        kept_files_sums | cmp -s /run/before - && echo "upgrade_kept=yes"

        dpkg -i /run/upgrade/vesk-fenwatch_"$VERSION"+1_amd64.deb >/dev/null 2>&1
        kept_files_sums | cmp -s /run/before - && echo "reinstall_kept=yes"
        /usr/share/nqx/de.sh /run/plain && grep '^MONPATH=' /run/plain
    )sh");
    ASSERT_EQ(run.status, 0) << run.output;
    const auto& v = run.values;
    auto value = [&](const char* name) { return v.count(name) ? v.at(name) : "(none)"; };
    EXPECT_EQ(value("query_upgraded"), "ii#" VESK_VERSION "+1|");
    EXPECT_EQ(value("status_upgraded").find("not"), std::string::npos) << value("status_upgraded");
    EXPECT_EQ(value("upgrade_kept"), "yes") << run.output;
    EXPECT_EQ(value("reinstall_kept"), "yes") << run.output;
    EXPECT_EQ(value("MONPATH"), "/etc/;/usr/local/");
}

// The shipped rotation, run against the installed agent: rotated by day (forced here) and by size,
// compressed one turn later, and the agent writes on into the new file.
TEST_F(Package, LogRotationByDayAndSizeAndTheAgentFollows) {
    const auto run = on_package_host(R"sh(
        booted_host
        start_device 127.0.0.1 10000
        dpkg -i "$AGENT_DEB" >/dev/null 2>&1
        wait_for_events_beyond 0 30
        logrotate --force --state /run/lr.status /etc/logrotate.d/vesk_nqx
        echo "rotated=$(stat -c %a /var/log/vesk_nqx.log.1 /var/log/vesk_nqx.log | tr '\n' ' ')"
        for i in $(seq 100); do
            echo x >/etc/rotation_probe_$i # an event under the watched /etc/, so a log line
            grep -q ' event \| INFO ' /var/log/vesk_nqx.log && break
            sleep 0.1
        done
        grep -q ' INFO ' /var/log/vesk_nqx.log && echo "follows=yes"
        truncate -s +101M /var/log/vesk_nqx.log
        /etc/cron.hourly/vesk_nqx
        echo "by_size=$(ls /var/log | grep '^vesk_nqx\.log' | tr '\n' ' ')"
        echo "big_rotated=$(($(stat -c %s /var/log/vesk_nqx.log.1) > 100 * 1024 * 1024))"
    )sh");
    ASSERT_EQ(run.status, 0) << run.output;
    const auto& v = run.values;
    auto value = [&](const char* name) { return v.count(name) ? v.at(name) : "(none)"; };
    EXPECT_EQ(value("rotated"), "600 600 ");
    EXPECT_EQ(value("follows"), "yes") << run.output;
    EXPECT_EQ(value("by_size"), "vesk_nqx.log vesk_nqx.log.1 vesk_nqx.log.2.gz ");
    EXPECT_EQ(value("big_rotated"), "1");
}

// What the package carries: no key, the conffiles, the empty certificate folder.
TEST_F(Package, CarriesConffilesAndNoKey) {
    const std::string contents = output_of("dpkg-deb -c '" + agent_deb + "'");
    for (const char* path : {"./usr/sbin/vesk-fenwatch", "./etc/init.d/vesk_nqxd",
                             "./lib/systemd/system/vesk_nqxd.service", "./etc/logrotate.d/vesk_nqx",
                             "./usr/share/nqx/de.sh", "./usr/share/nqx/baseline_md5.txt",
                             "./usr/share/nqx/vesk_config.default", "./usr/share/nqx/certs/"}) {
        EXPECT_NE(contents.find(std::string(path) + "\n"), std::string::npos) << path;
    }
    EXPECT_EQ(contents.find("config.key"), std::string::npos);
    EXPECT_EQ(contents.find("vesk_config.en"), std::string::npos);
    EXPECT_EQ(output_of("dpkg-deb --ctrl-tarfile '" + agent_deb + "' | tar -xOf - ./conffiles"),
              "/etc/cron.hourly/vesk_nqx\n/etc/init.d/vesk_nqxd\n/etc/logrotate.d/vesk_nqx\n"
              "/etc/vesk_zlog.conf\n");
}

TEST_F(Package, LintianFindsNothing) {
    if (output_of("command -v lintian").empty()) {
        GTEST_SKIP() << "lintian is not installed (dev/setup installs it)";
    }
    std::string debs = "'" + agent_deb + "'";
    for (const auto& deb : {library_deb, tool_deb}) {
        if (exists(deb)) {
            debs += " '" + deb + "'";
        }
    }
    EXPECT_EQ(output_of("lintian --pedantic " + debs + " 2>/dev/null"), "");
}

// The audit library's package, alone and beside the agent's (and the tool's): one "vesk-fen" line
// either way.
TEST_F(Package, AuditLibraryInstallsAloneAndBesideTheAgent) {
    if (!exists(library_deb)) {
        GTEST_SKIP() << "the audit library is not built yet (no build/cmdaudit/libqmtaudit.so), "
                        "so there is no libqmtaudit package";
    }
    const auto run = on_package_host(R"sh(
        booted_host
        dpkg -i "$LIBRARY_DEB" >/dev/null 2>&1 && echo "alone=installed"
        echo "query_alone=[$(package_query)]"
        ls /usr/share/qmt/lib/libqmtaudit.so /usr/share/qmt/config/qmt_config.json \
            /usr/bin/qmt-session >/dev/null && echo "files=yes"
        dpkg -i "$AGENT_DEB" >/dev/null 2>&1 && echo "beside=installed"
        [ ! -e "$TOOL_DEB" ] || dpkg -i "$TOOL_DEB" >/dev/null 2>&1 || echo "tool=not installed"
        echo "query_beside=$(package_query | tr '\n' '|')"
        dpkg --purge vesk-fenwatch >/dev/null 2>&1
        ls /usr/share/qmt/lib/libqmtaudit.so >/dev/null && echo "library_stays=yes"
    )sh");
    ASSERT_EQ(run.status, 0) << run.output;
    const auto& v = run.values;
    auto value = [&](const char* name) { return v.count(name) ? v.at(name) : "(none)"; };
    EXPECT_EQ(value("alone"), "installed") << run.output;
    EXPECT_EQ(value("query_alone"), "[]");
    EXPECT_EQ(value("files"), "yes");
    EXPECT_EQ(value("beside"), "installed");
    EXPECT_EQ(value("query_beside"), "ii#" VESK_VERSION "|");
    EXPECT_EQ(value("tool"), "(none)") << run.output;
    EXPECT_EQ(value("library_stays"), "yes");
    const std::string conffiles =
        output_of("dpkg-deb --ctrl-tarfile '" + library_deb + "' | tar -xOf - ./conffiles");
    EXPECT_NE(conffiles.find("/etc/qmt/qmt_config.json\n"), std::string::npos) << conffiles;
}

} // namespace
