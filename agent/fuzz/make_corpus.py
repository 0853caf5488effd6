#!/usr/bin/env python3
"""Writes the seed corpus of the device-command fuzz target.

usage: make_corpus.py COMMAND_SIGNER [OUT_DIR]

COMMAND_SIGNER is the command_signer program of a build (testing/command_signer/). Every seed is
one switch byte (see excutor_fuzz.cpp) and one block signed with fuzz_device.key, stamped at the
arrival time the fuzz entry uses; the broken ones are changed copies of good ones.
"""
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ARRIVED = 1700000000

# Switch byte bits.
SIGN_OFF, TIME_OFF, REPEAT_OFF, BASELINE_ONCE, OTHER_ONCE, FORMAT_OFF, DEVICE_1 = (
    1, 2, 4, 8, 16, 32, 64)


def signed(signer, type_, para=0, value="", id_="0123456789abcdef", time=ARRIVED):
    args = [signer, "--key", str(HERE / "fuzz_device.key"), "--type", str(type_), "--para",
            str(para), "--id", id_, "--value", value, "--time", str(time)]
    return subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout


def content(frame):
    return frame[8:-2]


def resum(frame):
    f = bytearray(frame)
    f[-2] = sum(content(f)) & 0xFF
    return bytes(f)


def flipped(frame, at, resummed=True):
    f = bytearray(frame)
    f[at] ^= 0x01
    return resum(bytes(f)) if resummed else bytes(f)


def with_length(frame, length):
    return frame[:4] + length.to_bytes(4, "big") + frame[8:]


def main():
    signer = sys.argv[1]
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else HERE / "corpus"
    out.mkdir(parents=True, exist_ok=True)
    seeds = {}

    def add(name, switches, block, outcome=0):
        seeds[f"{name}.{outcome}"] = bytes([switches]) + block

    # Every type with its checks passing.
    for para in (1, 6):
        add(f"ok_view_{para}", 0, signed(signer, 2, para))
    set_values = {1: "tcp,10.0.0.1-10.0.0.9,0-3000\nudp,1.1.1.1,53", 2: "80,1000-2000",
                  3: "/etc/\n/usr/share/nqx/", 4: "30", 5: "60", 6: "rm\nshutdown"}
    for para, value in set_values.items():
        add(f"ok_set_{para}", 0, signed(signer, 3, para, value))
    add("ok_baseline", 0, signed(signer, 4))
    add("ok_net_down", 0, signed(signer, 5))
    add("ok_scan", 0, signed(signer, 6, 65535))
    add("ok_version", 0, signed(signer, 7, 3, "1.2.3"))
    add("ok_feadata", 0, signed(signer, 8, 2, "feature data"))
    add("ok_device_1", DEVICE_1 | BASELINE_ONCE, signed(signer, 4, 0, "", "a-new-request-id"))

    # The switches.
    zeroed = resum(signed(signer, 4)[:-66] + bytes(64) + b"\0\xaa")
    add("sign_off_zero_signature", SIGN_OFF, zeroed)
    add("time_off_old_stamp", TIME_OFF, signed(signer, 5, 0, "", time=ARRIVED - 3600))
    add("format_check_off_monpath", FORMAT_OFF, signed(signer, 3, 3, "/no/such/path"))
    add("repeat_baseline", BASELINE_ONCE, signed(signer, 4, 0, "", "REPEATED-REQUEST"), 129)
    add("repeat_other", OTHER_ONCE, signed(signer, 7, 1, "1.0", "REPEATED-REQUEST"), 129)
    add("repeat_newline_id", OTHER_ONCE, signed(signer, 6, 0, "", "NL\nNL\nNL\nNL\nNL\nN"), 129)
    add("repeat_switched_off", OTHER_ONCE | REPEAT_OFF,
        signed(signer, 5, 0, "", "REPEATED-REQUEST"))

    # Broken blocks.
    good = signed(signer, 4)
    add("short_25", 0, good[:25], "dropped")
    add("length_past_block", 0, with_length(good, len(good) - 9), "dropped")
    add("length_2_32", 0, with_length(good, 0xFFFFFFFF), "dropped")
    add("bad_head", 0, flipped(good, 0), 6)
    add("bad_tail", 0, flipped(good, len(good) - 1, False), 6)
    add("bad_sum", 0, flipped(good, len(good) - 2, False), 10)
    add("type_9", 0, good[:1] + b"\x09" + good[2:], 2)
    add("view_para_7", 0, signed(signer, 2, 7), 3)
    add("version_para_4", 0, signed(signer, 7, 4), 3)
    add("feadata_para_3", 0, signed(signer, 8, 3), 3)
    add("set_ip_bad", 0, signed(signer, 3, 1, "tcp,300.1.1.1,80"), 6)
    add("set_port_bad", 0, signed(signer, 3, 2, "x"), 6)
    add("set_monpath_missing", 0, signed(signer, 3, 3, "/no/such/path"), 6)
    add("set_interval_zero", 0, signed(signer, 3, 4, "0"), 6)
    add("stamp_30_behind", 0, signed(signer, 5, 0, "", time=ARRIVED - 30), 7)
    add("stamp_30_ahead", 0, signed(signer, 5, 0, "", time=ARRIVED + 30), 7)
    add("signed_byte_flipped", 0, flipped(good, 1 + 20), 8)
    add("set_signed_byte_flipped", 0, flipped(signed(signer, 3, 4, "45"), 1 + 30), 8)
    add("zero_signature", 0, zeroed, 8)
    add("signature_short", 0, resum(with_length(good[:40] + good[-2:], 32)), 8)
    # A set-configuration block whose content ends before a whole signature.
    view_all = signed(signer, 4, 6)
    short = resum(with_length(view_all[:70] + view_all[-2:], 62))
    add("set_content_short", 0, short[:1] + b"\x03" + short[2:], 8)

    for old in out.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (out / name).write_bytes(data)
    print(f"{len(seeds)} seeds in {out}")


if __name__ == "__main__":
    main()
