#!/bin/bash
# Lists the host's listening TCP sockets and bound UDP sockets into the file OUTPUT, one line
# each:
#   NetPortListen: PROTO ADDRESS PORT STATE RECV-Q SEND-Q PID NAME
# PROTO is tcp, udp, tcp6 or udp6; NAME is the kernel's name of the first process holding the
# socket (at most 15 characters, possibly with blanks) and PID its id, both "-" when no process
# holds it. The list is written whole under a fresh name and renamed over the old one, so a reader
# never sees half a list; a failure leaves the old file and exits non-zero.
#
# Usage: cycle_send.sh OUTPUT (the agent's process.log in its private scratch directory; the
# fresh name is made beside it).
set -u

[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: cycle_send.sh OUTPUT" >&2; exit 2; }
out=$1
tmp=$(mktemp "$out.XXXXXX") || exit 1
trap 'rm -f "$tmp"' EXIT

list() { # list FAMILY SUFFIX
    local sockets netid state recvq sendq laddr peer users pid name
    sockets=$(ss -H -l -n -t -u -p -f "$1") || return 1
    while read -r netid state recvq sendq laddr peer users; do
        [ -n "$laddr" ] || continue
        pid=-
        name=-
        case ${users:-} in
        *pid=*)
            pid=${users#*pid=}
            pid=${pid%%,*}
            ;;
        esac
        case $pid in
        '' | *[!0-9]*) pid=- ;;
        *) IFS= read -r name <"/proc/$pid/comm" 2>/dev/null || name=- ;;
        esac
        printf 'NetPortListen: %s%s %s %s %s %s %s %s %s\n' "$netid" "$2" "${laddr%:*}" \
            "${laddr##*:}" "$state" "$recvq" "$sendq" "$pid" "${name:--}"
    done <<<"$sockets"
}

{ list inet "" && list inet6 6; } >"$tmp" || exit 1
mv -fT "$tmp" "$out" || exit 1
trap - EXIT
