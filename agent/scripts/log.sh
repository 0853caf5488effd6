#!/bin/bash
# Prints the open log-in sessions of the host, read from its utmp, one line each:
#   kind#user#terminal#log-in time#address
#   kind     SSH (a session from a remote host), X11 (an X display: a terminal that begins
#            with ":" or a host of the form [name]:display[.screen]), LOCAL (no remote host)
#   time     "%Y-%m-%d %H:%M:%S", local time
#   address  the peer's IPv4 address (an IPv4-mapped IPv6 address as IPv4, any other IPv6
#            address as 0.0.0.0); for a session without a peer address, SERVER_IP
# Usage: log.sh SERVER_IP (the agent's own dotted address). Fails when utmp cannot be read.
# Text fields are printed with '#' and control characters replaced by '?'.
set -u -o pipefail
. /usr/share/nqx/utmp_records.sh || exit 1

utmp=/var/run/utmp
[ $# -eq 1 ] || { echo "usage: log.sh SERVER_IP" >&2; exit 2; }
server_ip=$1
check_server_ip log.sh "$server_ip"
[ -r "$utmp" ] || { echo "log.sh: cannot read $utmp" >&2; exit 1; }

utmp_hex_records "$utmp" | awk -v server_ip="$server_ip" "$utmp_awk"'
NF == 384 && int32(0) == 7 {
    line = text(8, 32); user = text(44, 32); host = text(76, 256)
    if (line == "" || user == "")
        next
    if (line ~ /^:/ || host ~ /^[^:]*:[0-9]+(\.[0-9]+)?$/)
        kind = "X11"
    else if (host == "")
        kind = "LOCAL"
    else
        kind = "SSH"
    addr = peer_address()
    if (addr == "0.0.0.0" && kind != "SSH")
        addr = server_ip
    print kind "#" user "#" line "#" strftime("%Y-%m-%d %H:%M:%S", int32(340)) "#" addr
}'
