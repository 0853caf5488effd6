#!/bin/sh
# Takes the host off the network on a management device's command: every network interface but
# the loopback is set down ("down"), or up again ("up", for the operator who restores it).
# One line per interface changed; the exit status is 1 when one of them could not be changed.
# usage: net_down.sh down|up
set -u

case "${1:-}" in
down | up) state=$1 ;;
*)
    echo "net_down.sh: usage: net_down.sh down|up" >&2
    exit 2
    ;;
esac

status=0
# "2: eth0: <...>" or "5: va@vb: <...>": the name is the second field, without its peer
for name in $(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }'); do
    [ "$name" = lo ] && continue
    if ip link set dev "$name" "$state"; then
        echo "$name $state"
    else
        echo "$name could not be set $state" >&2
        status=1
    fi
done
exit $status
