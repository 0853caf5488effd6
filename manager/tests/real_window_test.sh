#!/bin/bash
# The tool's real window: probe_manager under Xvfb inside a private namespace (testing/nsrun),
# found by its title, measured, clicked with xdotool; screenshots of the main window and of the
# status and log window are kept in SCREENSHOT_DIR for a person to look at.
#
# usage: real_window_test.sh PROBE_MANAGER SCREENSHOT_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$(readlink -f "$1")
shots=$2

if [ -z "${MANAGER_WINDOW_TEST_INSIDE:-}" ]; then
    for tool in xvfb-run xdotool import; do
        command -v $tool >/dev/null || { echo "real window test: $tool missing; skipped"; exit 77; }
    done
    [ "$(id -u)" -eq 0 ] || { echo "real window test: needs root for its namespace; skipped"; exit 77; }
    mkdir -p "$shots"
    shots=$(readlink -f "$shots")
    export MANAGER_WINDOW_TEST_INSIDE=1
    # xvfb-run waits for a signal from the X server, which the namespace's first process does
    # not get: it runs under a shell.
    exec "$here/../../testing/nsrun" --no-install --build "$(dirname "$(dirname "$program")")" -- \
        bash -c 'xvfb-run -a -s "-screen 0 1024x768x24" "$@"; exit $?' xvfb "$0" "$program" "$shots"
fi

fail() { echo "real window test: $*" >&2; exit 1; }

# geometry WINDOW: "X Y WIDTH HEIGHT" as the X server has it.
geometry() {
    local WINDOW X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y $WIDTH $HEIGHT"
}
find_window() { timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -1; }

# The service script says the agent runs; the status window shows it within a second.
mkdir -p /etc/init.d
printf '#!/bin/sh\necho "vesk_nqxd is running"\n' >/etc/init.d/vesk_nqxd
chmod 0755 /etc/init.d/vesk_nqxd

"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

main=$(find_window "Vesk探针管理") || fail "main window did not appear"
[ -n "$main" ] || fail "main window did not appear"
# Fixed at 400 x 300, in the middle of the 1024 x 768 screen.
[ "$(geometry "$main")" = "312 234 400 300" ] || fail "main window at $(geometry "$main")"
sleep 0.5
import -window root "$shots/main_window.png"

# The log and debugging button (the middle round button) opens the status and log window and
# hides the main window.
xdotool mousemove --window "$main" 195 220 click 1
dbg=$(find_window "Vesk探针日志相关") || fail "status and log window did not appear"
[ -n "$dbg" ] || fail "status and log window did not appear"
[ "$(geometry "$dbg")" = "347 259 330 250" ] || fail "status and log window at $(geometry "$dbg")"
[ -z "$(xdotool search --onlyvisible --name '^Vesk探针管理$' || true)" ] || fail "main window still shown"
sleep 1.5
import -window root "$shots/status_window.png"

# "返回" closes it and brings the main window back.
xdotool mousemove --window "$dbg" 243 210 click 1
main=$(find_window "Vesk探针管理") || fail "main window did not come back"
[ -n "$main" ] || fail "main window did not come back"

# The exit button ends the program with status 0.
xdotool mousemove --window "$main" 338 220 click 1
for _ in $(seq 50); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
kill -0 $pid 2>/dev/null && fail "exit button did not end the program"
trap - EXIT
wait $pid || fail "probe_manager ended with status $?"
echo "real window test: passed; screenshots in $shots"
