#!/usr/share/nqx/vesk-ping --as-script
# Tells whether a device address answers: one echo request, one second to answer, and ping's
# summary on standard output, whose "N% packet loss" the agent reads ("100" before the '%' means
# unreachable). Nothing at all is printed for a refused argument or when no echo can be sent,
# which the agent also counts as unreachable; standard error is not written.
# The probe runs several times a second, so the echo is sent by a program of ours beside this
# script, named above as its interpreter: a run is that one process, with no shell before it.
# usage: checknet.sh ADDRESS   (a dotted IPv4 quad)
