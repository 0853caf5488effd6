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
. /usr/share/nqx/utmp_records.sh || exit 1

record=384
[ $# -eq 5 ] || { echo "usage: get_logfail.sh SERVER_IP FILE INODE START COUNT" >&2; exit 2; }
server_ip=$1 file=$2 inode=$3 start=$4 count=$5
check_server_ip get_logfail.sh "$server_ip"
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
    utmp_hex_records | awk -v server_ip="$server_ip" "$utmp_awk"'
# No peer address at all: SERVER_IP.
function address() {
    return zero(348, 364) ? server_ip : peer_address()
}
# Every record but an empty slot (type 0) is one failed attempt.
NF == 384 && !zero(0, 4) {
    print text(44, 32) "#" address()
}'
