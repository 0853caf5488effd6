# Sourced by log.sh and get_logfail.sh (from /usr/share/nqx): what both need to read utmp-format
# records (struct utmp of x86-64 glibc, 384 bytes each).

# Fails with "NAME: bad address" unless ADDR is a dotted IPv4 address.
# Usage: check_server_ip NAME ADDR
check_server_ip() {
    local octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
    [[ $2 =~ ^$octet\.$octet\.$octet\.$octet$ ]] || { echo "$1: bad address" >&2; exit 2; }
}

# One record per line, as hex bytes: the form the awk functions below read.
utmp_hex_records() {
    od -An -v -tx1 -w384 "$@"
}

# Awk functions over one record of utmp_hex_records ($1 is byte 0): text(off, len) a text field
# with '#' and control characters replaced by '?', zero(from, to) whether bytes from..to-1 are
# all zero, dotted(off) four bytes as a dotted address, peer_address() ut_addr_v6 at 348 (IPv4 in
# its first word, an IPv4-mapped IPv6 address as IPv4, any other IPv6 address as 0.0.0.0).
# shellcheck disable=SC2034
utmp_awk='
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
function peer_address() {
    if (zero(352, 364))
        return dotted(348)
    if (zero(348, 358) && $359 == "ff" && $360 == "ff")
        return dotted(360)
    return "0.0.0.0"
}
'
