#!/bin/sh
# Runs the lister against a chosen record file placed at the real path /var/run/utmp, inside the
# private namespaces of testing/nsrun (a fresh tmpfs over /run), so the host's own file is never
# touched. Only the lister's words are translated here; the namespaces are nsrun's.
#
# usage: run_in_namespace.sh FIXTURE MODE RUN_AS WHO_BINARY [ARG...]
#   FIXTURE  file copied to /var/run/utmp, or "none" to leave it missing
#   MODE     permission bits of the placed file (e.g. 0644)
#   RUN_AS   "root", or "nobody" to run the lister without privileges
# Exits with the lister's status; 125 on wrong usage.

die() {
    echo "run_in_namespace: $*" >&2
    exit 125
}

[ $# -ge 4 ] || die "usage: $0 FIXTURE MODE RUN_AS WHO_BINARY [ARG...]"
fixture=$1
mode=$2
run_as=$3
binary=$4
shift 4

case $run_as in
root) as="" ;;
nobody) as="--as nobody" ;;
*) die "unknown RUN_AS: $run_as" ;;
esac

nsrun=$(dirname "$0")/../../../testing/nsrun
# $as is one option and its word, or nothing.
# shellcheck disable=SC2086
exec /bin/bash "$nsrun" --no-install --place "$fixture" /var/run/utmp "$mode" $as -- \
    "$binary" "$@"
