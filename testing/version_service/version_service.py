#!/usr/bin/env python3
"""A stand-in for the local version-check service that the agent asks on a device's
version-management command.

It listens on 127.0.0.1:8125 (or --port), takes one request per connection (the bytes the agent
sends in one call) and then, by --mode:
  answer   answers with --answer (default: "version-ok " followed by the request), after --delay
  silent   accepts and never answers (the connection stays open until the agent closes it)
  close    closes the connection without answering
  file     writes --content into the result directory (--result-dir, default
           /usr/local/quorvex/checkresult/) as a file named by the request, after --delay
           seconds; answers nothing
The first line of standard output is "listening PORT"; then one line "request HEX" per request
and "wrote PATH" for each result file.
"""
import argparse
import os
import socket
import sys
import threading
import time


def serve(conn, args):
    with conn:
        request = conn.recv(65536)
        print("request " + request.hex(), flush=True)
        if args.mode == "answer":
            time.sleep(args.delay)
            answer = args.answer.encode() if args.answer is not None else b"version-ok " + request
            conn.sendall(answer)
            # keep the connection until the agent has read and closed it
            conn.settimeout(35)
            try:
                conn.recv(1)
            except OSError:
                pass
        elif args.mode == "silent":
            conn.settimeout(60)
            try:
                conn.recv(1)
            except OSError:
                pass
        elif args.mode == "file":
            name = request.decode("latin-1")
            if not name or "/" in name or "\0" in name or name in (".", ".."):
                return
            time.sleep(args.delay)
            os.makedirs(args.result_dir, exist_ok=True)
            path = os.path.join(args.result_dir, name)
            tmp = path + ".part"
            with open(tmp, "wb") as f:
                f.write(args.content.encode())
            os.rename(tmp, path)
            print("wrote " + path, flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=8125)
    p.add_argument("--mode", choices=["answer", "silent", "close", "file"], default="answer")
    p.add_argument("--answer")
    p.add_argument("--content", default="")
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--result-dir", default="/usr/local/quorvex/checkresult/")
    args = p.parse_args()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", args.port))
    s.listen(16)
    print("listening %d" % args.port, flush=True)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
