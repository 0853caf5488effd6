#!/bin/bash
# Tells whether a device address answers: one echo request, one second to answer, and ping's
# summary on standard output, whose "N% packet loss" the agent reads ("100" before the '%' means
# unreachable). Nothing at all is printed for a refused argument or when ping cannot run, which
# the agent also counts as unreachable.
# usage: checknet.sh ADDRESS   (a dotted IPv4 quad)
set -u
exec 2>/dev/null

octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
if [ $# -ne 1 ] || ! [[ $1 =~ ^$octet(\.$octet){3}$ ]]; then
    exit 2
fi

LC_ALL=C ping -n -q -c 1 -W 1 -- "$1"
