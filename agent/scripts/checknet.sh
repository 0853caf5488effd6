#!/bin/sh
# Tells whether a device address answers: one echo request, one second to answer, and ping's
# summary on standard output, whose "N% packet loss" the agent reads ("100" before the '%' means
# unreachable). Nothing at all is printed for a refused argument or when no echo can be sent,
# which the agent also counts as unreachable. The probe runs several times a second, so the echo
# is sent by a program of ours beside this script rather than by bash and ping.
# usage: checknet.sh ADDRESS   (a dotted IPv4 quad)
exec /usr/share/nqx/vesk-ping "$@" 2>/dev/null
