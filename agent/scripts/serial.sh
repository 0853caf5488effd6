#!/usr/share/nqx/vesk-serial-ports --as-script
# Prints the host's serial and parallel ports, one line each: name#pids
#   name  the device's name under /dev (ttyS0, ttyUSB0, ttyACM0, ttyAMA0, lp0, parport0)
#   pids  the processes that hold the device open, joined by ',', or NULL when none does
# The processes come from one scan of the open descriptors of /proc, by a program of ours beside
# this script, named above as its interpreter (it runs every 500 ms: a run is that one process,
# with no shell before it). Fails when /dev or /proc cannot be read.
