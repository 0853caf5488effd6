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

utmp=/var/run/utmp
[ $# -eq 1 ] || { echo "usage: log.sh SERVER_IP" >&2; exit 2; }
server_ip=$1
octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
[[ $server_ip =~ ^$octet\.$octet\.$octet\.$octet$ ]] || { echo "log.sh: bad address" >&2; exit 2; }
[ -r "$utmp" ] || { echo "log.sh: cannot read $utmp" >&2; exit 1; }

# One record of 384 bytes per line, as hex bytes (struct utmp of x86-64 glibc).
od -An -v -tx1 -w384 "$utmp" | awk -v server_ip="$server_ip" '
BEGIN {
    for (i = 0; i < 256; i++) {
        h = sprintf("%02x", i)
        num[h] = i
        ch[h] = (i < 32 || i == 127 || i == 35) ? "?" : sprintf("%c", i)
    }
}
function text(off, len,    s, i) {
    s = ""
    for (i = off + 1; i <= off + len && $i != "00"; i++)
        s = s ch[$i]
    return s
}
function int32(off) {
    return num[$(off + 1)] + 256 * num[$(off + 2)] + 65536 * num[$(off + 3)] + 16777216 * num[$(off + 4)]
}
function zero(from, to,    i) {
    for (i = from + 1; i <= to; i++)
        if ($i != "00")
            return 0
    return 1
}
function dotted(off) {
    return num[$(off + 1)] "." num[$(off + 2)] "." num[$(off + 3)] "." num[$(off + 4)]
}
# ut_addr_v6 at 348: IPv4 in its first word, or an IPv4-mapped IPv6 address, or other IPv6.
function address() {
    if (zero(352, 364))
        return dotted(348)
    if (zero(348, 358) && $359 == "ff" && $360 == "ff")
        return dotted(360)
    return "0.0.0.0"
}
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
    addr = address()
    if (addr == "0.0.0.0" && kind != "SSH")
        addr = server_ip
    print kind "#" user "#" line "#" strftime("%Y-%m-%d %H:%M:%S", int32(340)) "#" addr
}'
