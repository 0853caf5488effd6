# Shell helpers of the package tests, sourced inside a namespace made by `nsrun --package-host`.
# They expect $BUILD_DIR (set by the test harness).

# As a host booted by sysvinit: a run level in utmp (invoke-rc.d starts services only in a known
# one) and no container policy that forbids starting services.
booted_host() {
    printf '[1] [%05d] [~~  ] [runlevel] [~           ] [6.1.0] [0.0.0.0] [%s]\n' \
        $((50 + 78 * 256)) "$(date -u +%Y-%m-%dT%H:%M:%S,000000+00:00)" |
        utmpdump -r >/run/utmp 2>/dev/null
    rm -f /usr/sbin/policy-rc.d
}

# A management device at ADDRESS:PORT (the default configuration's device: 127.0.0.1:10000);
# what it receives goes to /run/device.out.
start_device() {
    local address=${1:-127.0.0.1} port=${2:-10000}
    mkfifo /run/device.ctl
    "$BUILD_DIR/testing/device_sim/device_sim" --port "$port" "$address" \
        </run/device.ctl >/run/device.out &
    exec 9>/run/device.ctl
    until grep -q listening /run/device.out 2>/dev/null; do sleep 0.01; done
}

event_count() {
    grep -c ' event ' /run/device.out || true
}

# Waits until the device has received more than COUNT event lines, at most SECONDS.
wait_for_events_beyond() {
    local count=$1 seconds=${2:-30} tries
    tries=$((seconds * 100))
    while [ "$(event_count)" -le "$count" ]; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.01
    done
}

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

service_status() {
    /etc/init.d/vesk_nqxd status 2>/dev/null
}

# The installed version as the desktop tool asks the package database for it.
package_query() {
    dpkg -l | grep vesk-fen | awk '{print $1"#"$3}'
}

# md5 sums of the files that installs, upgrades and re-installs must keep.
kept_files_sums() {
    md5sum /etc/vesk_nqx/config.key /usr/share/nqx/vesk_config.en /usr/share/nqx/logfail.pos
}
