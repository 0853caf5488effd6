#!/usr/bin/env python3
"""Sends the agent's local UDP datagrams, written independently of the agent's code.

usage: udp_datagram_sender.py PORT SPEC_FILE
SPEC_FILE holds one JSON object per line, each one datagram (or a flood of them) sent in order
to 127.0.0.1:PORT:
  {"kind": "audit", "type": 149, "members": {...}, "encoding": "gbk"}
      the type byte, then the members rendered as the audit library renders them (3-blank
      indent, sorted names, " : "), encoded in `encoding` (default utf-8)
  {"kind": "text", "type": 149, "text": "..."}   the type byte, then the text as UTF-8
  {"kind": "hex", "hex": "..."}                   the bytes as given
  {"kind": "passwd", "change": "3", "username": "...", "dir": "...", "srcip": 0, "pid": 0,
   "length": 648, "first": 53}
      a user-change record of the agent's 648-byte layout (little-endian, natural alignment),
      cut to `length` bytes; `first` is its first byte ('5' by default)
  {"kind": "flood", "count": N, "size": 1024, "type": 149, "rate": 0}
      N audit datagrams whose "result" holds `size` bytes; `rate` datagrams per second (0: as
      fast as possible). Prints "sent N in S seconds".
  {"kind": "mix", "seconds": 10, "datagrams": [SPEC, ...]}
      the datagrams of the specs in turn, as fast as possible, for whole rounds until `seconds`
      have passed. Prints "sent R rounds of K in S seconds".
"""
import json
import socket
import struct
import sys
import time

PASSWD_FORMAT = "<B3xIIH2xI4xQIH2xI4xQQ256sI256s32s32sH2x"
assert struct.calcsize(PASSWD_FORMAT) == 648


def styled(members):
    names = sorted(members)
    lines = ["{"]
    for i, name in enumerate(names):
        comma = "," if i + 1 < len(names) else ""
        value = json.dumps(members[name], ensure_ascii=False)
        lines.append('   %s : %s%s' % (json.dumps(name), value, comma))
    lines.append("}")
    return "\n".join(lines) + "\n"


def passwd(spec):
    change = spec.get("change", "1").encode()
    record = struct.pack(
        PASSWD_FORMAT, spec.get("first", 0x35), spec.get("pid", 0), spec.get("prior_srcip", 0),
        spec.get("prior_srcport", 0), spec.get("prior_desip", 0), spec.get("prior_usec", 0),
        spec.get("srcip", 0), spec.get("srcport", 0), spec.get("desip", 0), spec.get("usec", 0),
        spec.get("operation_time", 0), spec.get("dir", "").encode(), spec.get("operation_len", 0),
        change, spec.get("username", "").encode(), spec.get("userpts", "").encode(),
        spec.get("desport", 0))
    return record[: spec.get("length", 648)]


def datagram(spec):
    kind = spec["kind"]
    if kind == "audit":
        return bytes([spec["type"]]) + styled(spec["members"]).encode(spec.get("encoding", "utf-8"))
    if kind == "text":
        return bytes([spec["type"]]) + spec["text"].encode()
    if kind == "hex":
        return bytes.fromhex(spec["hex"])
    if kind == "passwd":
        return passwd(spec)
    raise ValueError("unknown kind " + kind)


def flood(sock, address, spec):
    count, rate = spec["count"], spec.get("rate", 0)
    members = {"dir": "/root", "dst_ip": "127.0.0.1", "pid": "1234", "pts": "pts/1",
               "result": "x" * spec.get("size", 1024), "src_ip": "10.0.0.9",
               "src_port": "40000", "username": "root"}
    payload = bytes([spec.get("type", 0x92)]) + styled(members).encode()
    start = time.monotonic()
    for i in range(count):
        if rate:
            delay = start + i / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        sock.sendto(payload, address)
    print("sent %d in %.3f seconds" % (count, time.monotonic() - start))


def mix(sock, address, spec):
    payloads = [datagram(d) for d in spec["datagrams"]]
    start = time.monotonic()
    end, rounds = start + spec["seconds"], 0
    while time.monotonic() < end:
        for payload in payloads:
            sock.sendto(payload, address)
        rounds += 1
    print("sent %d rounds of %d in %.3f seconds" % (rounds, len(payloads),
                                                    time.monotonic() - start))


def main():
    port, spec_file = int(sys.argv[1]), sys.argv[2]
    address = ("127.0.0.1", port)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    with open(spec_file, encoding="utf-8") as specs:
        for line in specs:
            if not line.strip():
                continue
            spec = json.loads(line)
            if spec["kind"] == "flood":
                flood(sock, address, spec)
            elif spec["kind"] == "mix":
                mix(sock, address, spec)
            else:
                sock.sendto(datagram(spec), address)
    return 0


if __name__ == "__main__":
    sys.exit(main())
