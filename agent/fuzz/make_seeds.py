#!/usr/bin/env python3
"""Writes the seed corpora of the agent's parser fuzz targets (seeds/<target>/) from the forms
the unit tests use. The command-frame seeds reuse the signed blocks of corpus/ (the device-command
target's seeds, without their switch byte).

usage: make_seeds.py [OUT_DIR]
"""
import json
import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
T = "2026-12-19 10:00"


def text(b):
    """One length-prefixed field of the fuzz input."""
    b = b.encode() if isinstance(b, str) else b
    return bytes([len(b)]) + b[:255]


def audit(type_, **members):
    return bytes([type_]) + json.dumps(members, ensure_ascii=False).encode()


def passwd(kind=b"1", username=b"bob", dir_=b"/home/bob", pid=77, srcip=16777343):
    rec = bytearray(648)
    rec[0] = ord("5")
    struct.pack_into("<I", rec, 4, pid)
    struct.pack_into("<I", rec, 32, srcip)
    rec[64:64 + len(dir_)] = dir_
    struct.pack_into("<I", rec, 320, 100)
    rec[324:324 + len(kind)] = kind
    rec[580:580 + len(username)] = username
    rec[612:612 + 5] = b"pts/1"
    return bytes(rec[:647])


def uevent(action, devpath, subsystem="usb", extra=()):
    parts = [f"{action}@{devpath}", f"ACTION={action}", f"DEVPATH={devpath}"]
    if subsystem is not None:
        parts.append(f"SUBSYSTEM={subsystem}")
    parts += list(extra)
    return "\0".join(parts).encode() + b"\0"


def seeds():
    s = {}
    members = dict(dir="/root", dst_ip="127.0.0.1", pid="1234", pts="pts/1", result="ls -l",
                   src_ip="0", src_port="0", username="root")
    s["udp_intake_fuzz"] = {
        "command": audit(0x95, **members),
        "output": audit(0x9d, **dict(members, result="total 0\n")),
        "ssh": audit(0x92, **dict(members, src_ip="10.0.0.9", src_port="40000")),
        "empty_members": audit(0x9b, pts="", result="id", username="u", src_port=""),
        "chinese": audit(0x95, **dict(members, result="中文")),
        "pid_number": b"\x95" + b'{"pid":1234,"result":"ls"}',
        "array_member": b"\x95" + b'{"pts":["pts/1"],"result":"ls"}',
        "bool_null": b"\x95" + b'{"result":true,"username":"root","pid":"7","pts":null}',
        "nul_inside": bytes.fromhex("957b22726573756c74223a2261227d007b"),
        "not_json": b"\x9c" + b"ls -l",
        "deep": b"\x95" + b"[" * 1200,
        "first_byte_01": bytes.fromhex("01020304"),
        "passwd": passwd(),
        "passwd_delete": passwd(b"2", b"alice", b"/home/alice"),
    }
    s["user_change_fuzz"] = {
        f"kind_{k}_code_{c}": bytes([c]) + passwd(str(k).encode())
        for k in (1, 2, 3, 4, 9) for c in (0, 2, 3)
    }
    s["user_change_fuzz"]["long_names"] = b"\x01" + passwd(b"3", b"u" * 40, b"/" + b"d" * 300)[:647]
    usb_add = uevent("add", "/devices/pci0000:00/0000:00:14.0/usb1/1-1")
    usb_remove = uevent("remove", "/devices/pci0000:00/0000:00:14.0/usb1/1-1")
    s["usb_uevent_fuzz"] = {
        "add_remove": b"\x00" + text(usb_add) + text(usb_remove),
        "hub_port": b"\x00" + text(uevent("add", "/devices/pci0000:00/usb2/2-1/2-1.4")),
        "interface": b"\x00" + text(uevent("add", "/devices/pci0000:00/usb1/1-1/1-1:1.0")),
        "no_subsystem": b"\x00" + text(uevent("add", "/devices/usb1/1-2", None)),
        "i2c": b"\x00" + text(uevent("add", "/devices/i2c-0/0-0050", "i2c")),
        "bind": b"\x00" + text(uevent("bind", "/devices/usb1/1-1")),
        "remove_unknown": b"\x00" + text(usb_remove),
        "notice": b"\x01" + b"".join(text(f) for f in
                                     ("1-1.4", "USB Flash Disk", "SanDisk", "5567", "0781", "08")),
        "notice_long": b"\x01" + b"".join(text(f) for f in
                                          ("2-1", "产品" * 40, "M" * 200, "abcd", "1234", "ff")),
    }
    cfg_lines = "\n".join([
        "SIGN_SM2=no", "TIME_CHECK=yes", "CD_INTERVAL=30s", "UDP_PORT=9998", "SERPORT_TCP=40000",
        "OOB_TIMEOUT_TIMES=7x", "PORT_WHITELIST=22,sshd;1024,x;1024-65535;80",
        "PORT_BLACKLIST=80-", "IP_WHITELIST=tcp,10.0.0.1-10.0.1.255,100-200;udp,1.2.3.4,53",
        "NETWORK_WHITELIST=10.0.0.0/8;192.168.1.0/24", "SERADDR_TCP=10.0.0.1;10.0.0.2/10.0.0.3",
        "MONPATH=/etc/;/tmp/x", "DANGEROUS_COM=rm;dd", "PROCESS=sshd;nginx",
        "PTHREAD_OFF=1;0;1", "PLATFORM_CODE=GBK", "ECHO=no", "NET_INTERVAL=abc", "SERVERIP=10.0.0.1", "[SERVER]", "sign_sm2=no"])
    s["config_fuzz"] = {
        "store_lines": b"\x00" + cfg_lines.encode(),
        "store_cr": b"\x00" + b"TIME_CHECK=no\r\nCD_INTERVAL=-5\r\n",
        "list_semicolon": b"\x01;" + b"tcp,10.0.0.1-10.0.1.255,0;22,ssh;10.0.0.0/8;1,10.0.0.1",
        "list_newline": b"\x01\n" + b"tcp,10.0.0.9,5000\n22,sshd\n1024-65535",
        "list_devices": b"\x01/" + b"10.0.0.1;10.0.0.2/10.0.0.3//1;2;3",
        "list_malformed": b"\x01;" + b"22,;1-2-3;a,b,c;tcp,,80;1.2.3/99",
        "set_ip": b"\x02\x01" + b"tcp,10.0.0.9,5000\nudp,1.1.1.1-1.1.1.9,1-9",
        "set_port": b"\x02\x02" + b"22,sshd\n1000-2000",
        "set_monpath": b"\x02\x03" + b"/etc/\n/etc/hosts",
        "set_cd_interval": b"\x02\x04" + b"30",
        "set_port_interval": b"\x02\x05" + b"0",
        "set_dangerous": b"\x02\x06" + b"rm -rf\ndd",
        "set_gbk_path": b"\x02\x03" + "/etc/中文/".encode("gbk"),
        "checks": b"\x03" + b"tcp,10.0.0.1-10.0.0.9,1-65535",
    }
    frames = []
    for f in sorted((HERE / "corpus").iterdir()):
        frames.append(f.read_bytes()[1:])
    s["command_frames_fuzz"] = {
        f"one_{f.name.split('.')[0]}": b"\x00" + frames[i] for i, f in
        enumerate(sorted((HERE / "corpus").iterdir())) if i % 4 == 0
    }
    s["command_frames_fuzz"]["three_cut"] = b"\x03\x05\x40\xff" + frames[0] + frames[1] + frames[2]
    s["command_frames_fuzz"]["junk_between"] = b"\x02\x01\x09" + b"xx\x55\x01" + frames[3] + b"\xaa\x55" + frames[4]
    s["command_frames_fuzz"]["long_length"] = b"\x01\x04" + b"\x55\x02\x00\x00\xff\xff\xff\xff" + frames[5]
    login = [f"SSH#root#pts/0#{T}#10.0.0.5", f"LOCAL#alice#tty1#{T}#10.9.8.7",
             f"X11#carol#:0#{T}#10.9.8.7", f"SSH#x#pts/4#{T}", f"SSH#y#pts/5#{T}#nonsense",
             f"X11#carol#:0#{T}#10.9.8.7#extra", f"SSH#{'u' * 40}#pts/9#{T}#1.2.3.4"]
    s["script_lines_fuzz"] = {
        "login": b"\x00" + "\n".join(login).encode(),
        "logfail": b"\x01" + b"nosuch#192.168.1.5\nroot#10.0.0.1#more\n" + b"u" * 40 + b"#0.0.0.0",
        "interface": b"\x02" + b"lo\neth0\n" + b"x" * 20 + b"\n",
        "cdrom_change": b"\x03" + b"1#sr0#mount\n2#sr1#unmount\n#sr0#mount\n1#" + b"n" * 300 + b"#mount",
        "cdrom_exist": b"\x04" + b"1#sr0#mount\n2#sr1#unmount\nbad",
        "serial": b"\x05" + b"lp0#77\nbad line\n#\nttyS0#NULL\nttyS1#12 13\nlp0#78",
        "connection": b"\x06" + b"tcp:10.0.0.2:22:10.0.0.9:5000:1/x\ntcp:127.0.0.1:22:10.0.0.9:5000:1/x\nudp:10.0.0.2:22:10.0.0.9:5000:-",
        "port": b"\x07" + b"tcp 0.0.0.0 22 LISTEN 0 128 7 sshd\nudp6 :: 25 UNCONN 0 0 7 x\ntcp 0.0.0.0 http LISTEN 0 128 7 Web Content",
    }
    s["text_coding_fuzz"] = {
        "ascii": b"\x00\x01" + b"plain text",
        "utf8": b"\x01\x02" + "中文字符 and text".encode(),
        "gbk": b"\x02\x01" + "中文字符".encode("gbk"),
        "gb18030": b"\x03\x01" + "€中文".encode("gb18030"),
        "bad_utf8": b"\x01\x02" + b"\xe4\xb8\x41\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",
        "latin1": b"\x04\x01" + "café".encode("latin-1"),
        "cut_utf8": b"\x01\x02" + "中文".encode()[:-1],
    }
    return s


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE / "seeds"
    for target, files in seeds().items():
        d = out / target
        d.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (d / name).write_bytes(data)


if __name__ == "__main__":
    main()
