#!/bin/sh
# Prints the network interfaces of the caller's network namespace, one name per line, all but
# the loopback. /proc/net/dev is read rather than /sys/class/net, which shows the interfaces of
# the namespace that mounted sysfs. Fails when the list cannot be read.
set -u

exec awk 'NR > 2 {
    colon = index($0, ":")
    if (colon == 0) next
    name = substr($0, 1, colon - 1)
    gsub(/[ \t]/, "", name)
    if (name != "" && name != "lo") print name
}' /proc/net/dev
