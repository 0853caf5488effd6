#!/bin/bash
# Prints failed log-ins recorded in the host's btmp, one line each: user#address
#   user     the name given at the attempt ('#' and control characters replaced by '?')
#   address  the peer's IPv4 address (an IPv4-mapped IPv6 address as IPv4, any other IPv6
#            address as 0.0.0.0); for an attempt without a peer address, SERVER_IP
# Usage: get_logfail.sh SERVER_IP FILE INODE START COUNT
#   prints the records in bytes START .. START+COUNT of FILE (/var/log/btmp or its rotated
#   /var/log/btmp.1), whole 384-byte records, and fails unless the file opened has inode INODE
#   (it was rotated meanwhile). The file is only read.
set -u -o pipefail

record=384
[ $# -eq 5 ] || { echo "usage: get_logfail.sh SERVER_IP FILE INODE START COUNT" >&2; exit 2; }
server_ip=$1 file=$2 inode=$3 start=$4 count=$5
octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
[[ $server_ip =~ ^$octet\.$octet\.$octet\.$octet$ ]] || { echo "get_logfail.sh: bad address" >&2; exit 2; }
case $file in
/var/log/btmp | /var/log/btmp.1) ;;
*) echo "get_logfail.sh: bad file" >&2; exit 2 ;;
esac
for n in "$inode" "$start" "$count"; do
    [[ $n =~ ^[0-9]{1,18}$ ]] || { echo "get_logfail.sh: bad number" >&2; exit 2; }
done
((start % record == 0 && count % record == 0)) || { echo "get_logfail.sh: not whole records" >&2; exit 2; }

# One descriptor for the inode check and the read: a rotation in between cannot mix two files.
exec 3<"$file" || exit 1
[ "$(stat -L -c %i /dev/fd/3)" = "$((10#$inode))" ] || { echo "get_logfail.sh: $file was replaced" >&2; exit 3; }
((count > 0)) || exit 0

dd bs=$record skip=$((10#$start / record)) count=$((10#$count / record)) iflag=fullblock status=none <&3 |
    od -An -v -tx1 -w$record | awk -v server_ip="$server_ip" '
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
function zero(from, to,    i) {
    for (i = from + 1; i <= to; i++)
        if ($i != "00")
            return 0
    return 1
}
function dotted(off) {
    return num[$(off + 1)] "." num[$(off + 2)] "." num[$(off + 3)] "." num[$(off + 4)]
}
function address() {
    if (zero(352, 364))
        return zero(348, 352) ? server_ip : dotted(348)
    if (zero(348, 358) && $359 == "ff" && $360 == "ff")
        return dotted(360)
    return "0.0.0.0"
}
# Every record but an empty slot (type 0) is one failed attempt.
NF == 384 && !zero(0, 4) {
    print text(44, 32) "#" address()
}'
