#!/bin/sh
# Runs the lister against a chosen record file placed at the real path /var/run/utmp, inside a
# private mount namespace with a fresh tmpfs over /run, so the host's own file is never touched.
#
# usage: run_in_namespace.sh FIXTURE MODE RUN_AS WHO_BINARY [ARG...]
#   FIXTURE  file copied to /var/run/utmp, or "none" to leave it missing
#   MODE     permission bits of the placed file (e.g. 0644)
#   RUN_AS   "root", or "nobody" to run the lister without privileges
# Exits with the lister's status; 125 when the namespace could not be set up.

die() {
    echo "run_in_namespace: $*" >&2
    exit 125
}

if [ "${WHO_TEST_IN_NAMESPACE:-}" != 1 ]; then
    WHO_TEST_IN_NAMESPACE=1 exec unshare --mount --fork -- /bin/sh "$0" "$@"
fi

[ $# -ge 4 ] || die "usage: $0 FIXTURE MODE RUN_AS WHO_BINARY [ARG...]"
fixture=$1
mode=$2
run_as=$3
binary=$4
shift 4

# Keep the inputs open: they may live below the mount points covered next.
exec 3<"$binary" || die "cannot open $binary"
if [ "$fixture" != none ]; then
    exec 4<"$fixture" || die "cannot open $fixture"
fi

mount --make-rprivate / || die "cannot make / private"
mount -t tmpfs -o mode=0755 tmpfs /run || die "cannot mount tmpfs on /run"
if [ ! -L /var/run ]; then
    mount -t tmpfs -o mode=0755 tmpfs /var/run || die "cannot mount tmpfs on /var/run"
fi

if [ "$fixture" != none ]; then
    cat <&4 >/var/run/utmp || die "cannot write /var/run/utmp"
    chmod "$mode" /var/run/utmp || die "cannot set the mode of /var/run/utmp"
fi

case $run_as in
root)
    exec 3<&- 4<&-
    exec "$binary" "$@"
    ;;
nobody)
    # The build tree may not be reachable by nobody: run a copy from the private tmpfs.
    mkdir -m 0755 /run/who-test || die "cannot make /run/who-test"
    cat <&3 >/run/who-test/who || die "cannot copy the lister"
    chmod 0755 /run/who-test/who || die "cannot make the copy executable"
    exec 3<&- 4<&-
    exec setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups -- \
        /run/who-test/who "$@"
    ;;
esac
die "unknown RUN_AS: $run_as"
