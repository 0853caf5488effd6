#!/bin/bash
# The tool's Debian package: built with packaging/build-probe-manager-deb, installed and removed
# with the real dpkg inside a private mount namespace (overlays over /usr, /etc and
# /var/lib/dpkg; tmpfs over /run, /tmp and /var/log), so the host's package database and files
# stay as they are.
#
# usage: package_test.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir=$(readlink -f "$1")

if [ -z "${MANAGER_PACKAGE_TEST_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "package test: needs root for its namespace; skipped"; exit 77; }
    command -v dpkg-shlibdeps >/dev/null || { echo "package test: dpkg-dev missing; skipped"; exit 77; }
    out=$build_dir/manager/package_test
    rm -rf "$out"
    deb=$("$here/../../packaging/build-probe-manager-deb" --build "$build_dir" --version 1.2.3 --out "$out")
    export MANAGER_PACKAGE_TEST_INSIDE=1
    exec unshare --mount --pid --fork --mount-proc --kill-child "$0" "$build_dir" "$deb"
fi
deb=$2

fail() { echo "package test: $*" >&2; exit 1; }

mount --make-rprivate /
mount -t tmpfs -o mode=0755 tmpfs /run
for d in /usr /etc /var/lib/dpkg; do
    state=/run/.package_test/${d//\//_}
    mkdir -p "$state/upper" "$state/work"
    mount -t overlay overlay -o "lowerdir=$d,upperdir=$state/upper,workdir=$state/work" "$d"
done
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=0755 tmpfs /var/log

# Lintian finds no error in it (warnings, such as the missing manual page, are allowed).
if command -v lintian >/dev/null; then
    errors=$(lintian "$deb" 2>/dev/null | grep '^E:' || true)
    [ -z "$errors" ] || fail "lintian: $errors"
fi

# The package's fields.
[ "$(dpkg-deb -f "$deb" Package)" = probe-manager ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "no Qt dependency: $(dpkg-deb -f "$deb" Depends)"

dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
[ "$(dpkg-query -W -f='${Status} ${Version}' probe-manager)" = "install ok installed 1.2.3" ] ||
    fail "not installed: $(dpkg-query -W -f='${Status} ${Version}' probe-manager)"
[ -x /usr/bin/probe_manager ] || fail "/usr/bin/probe_manager missing"
[ -s /usr/share/icons/hicolor/128x128/apps/probe-manager.png ] || fail "icon missing"
[ -s /usr/share/doc/probe-manager/copyright ] || fail "copyright file missing"

# The desktop entry starts the installed program by a name on the path, with the icon shipped.
entry=/usr/share/applications/probe-manager.desktop
grep -qx 'Type=Application' "$entry" || fail "desktop entry type"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
[ "$(command -v "${exec_line%% *}")" = /usr/bin/probe_manager ] || fail "Exec=$exec_line"
[ -e "/usr/share/icons/hicolor/128x128/apps/$icon.png" ] || fail "Icon=$icon"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop entry does not validate"
fi

# The tool counts the package lines that hold "vesk-fen": its own package is not one of them.
! dpkg -l | grep -q vesk-fen || fail "a package line holds vesk-fen"

# The installed program starts and keeps running (it has no window system here but offscreen).
QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/probe_manager >/dev/null 2>&1 && status=0 || status=$?
[ $status = 124 ] || fail "installed probe_manager ended with status $status instead of running"

dpkg -r probe-manager >/dev/null || fail "dpkg -r failed"
[ ! -e /usr/bin/probe_manager ] && [ ! -e "$entry" ] || fail "files left after removal"
echo "package test: passed"
