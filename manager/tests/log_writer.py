#!/usr/bin/env python3
"""Writes to a log file the way the agent and logrotate do, for the follow window's tests.

usage: log_writer.py PATH append PREFIX COUNT    COUNT whole lines "PREFIX <n>"
       log_writer.py PATH partial TEXT           TEXT without a line break
       log_writer.py PATH truncate               cut to 0 bytes, as logrotate's copytruncate
       log_writer.py PATH rotate                 rename to PATH.1, create an empty PATH
       log_writer.py PATH stream PREFIX COUNT    COUNT lines, one write each, as fast as it can
"""
import os
import sys


def append(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


def main():
    path, action, *args = sys.argv[1:]
    if action == "append":
        prefix, count = args[0], int(args[1])
        append(path, "".join(f"{prefix} {n}\n" for n in range(count)).encode())
    elif action == "partial":
        append(path, args[0].encode())
    elif action == "truncate":
        os.truncate(path, 0)
    elif action == "rotate":
        os.rename(path, path + ".1")
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    elif action == "stream":
        prefix, count = args[0], int(args[1])
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
        for n in range(count):
            os.write(fd, f"{prefix} {n}\n".encode())
        os.close(fd)
    else:
        sys.exit(f"log_writer: unknown action {action}")


if __name__ == "__main__":
    main()
