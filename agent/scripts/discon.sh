#!/bin/bash
# Cuts every connection of this host whose peer is ADDRESS, a dotted IPv4 quad: the sockets are
# destroyed through the kernel's socket diagnostics (CONFIG_INET_DIAG_DESTROY, set in Debian's
# kernels), both ends learn of it at once. Dual-stack sockets hold such a peer as ::ffff:ADDRESS.
# usage: discon.sh ADDRESS
set -u

octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
if [ $# -ne 1 ] || ! [[ $1 =~ ^$octet(\.$octet){3}$ ]]; then
    echo "discon.sh: usage: discon.sh DOTTED-IPV4-ADDRESS" >&2
    exit 2
fi
addr=$1

status=0
ss -K -n -t -f inet dst "$addr" >/dev/null || status=1
ss -K -n -t -f inet6 dst "[::ffff:$addr]" >/dev/null || status=1
exit $status
