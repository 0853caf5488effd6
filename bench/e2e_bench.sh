#!/bin/bash
# The agent's main road end to end: the real agent on the demo configuration (its device list
# replaced) inside a private namespace (testing/nsrun), beside the device simulator; an SSH session
# in utmp; audit command datagrams (type 0x92, a 100-byte command text carrying a sequence
# number) sent to its UDP port at a set rate; the event lines counted and decoded at every device.
#   - steps of rising rates, each held for --hold seconds, then a pause until the lines stop
#     coming: lines sent, received per device (none lost, none twice, in order), the agent's CPU
#     (its own and its children's) per 1,000 lines, its peak resident memory (VmHWM);
#   - at 1,000 lines a second: p50, p99 and maximum latency, datagram sent -> line decoded;
#   - a flood at --flood lines a second: resident memory, what arrived, the ERROR lines about
#     drops in the agent's log.
#
# usage: bench/e2e_bench.sh [--build DIR] [--devices N] [--hold SECONDS] [--rates R,R,...]
#                           [--flood RATE]
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$top/build
devices=1
hold=5
rates=2500,5000,10000,20000,40000
flood=100000
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$(readlink -f "$2"); shift 2 ;;
    --devices) devices=$2; shift 2 ;;
    --hold) hold=$2; shift 2 ;;
    --rates) rates=$2; shift 2 ;;
    --flood) flood=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    *) echo "e2e_bench: unknown option $1" >&2; exit 2 ;;
    esac
done

if [ -z "${inside:-}" ]; then
    for f in agent/vesk-fenwatch testing/device_sim/device_sim agent/cfgcrypt/vesk-cfgcrypt; do
        [ -x "$build/$f" ] || { echo "e2e_bench: $build/$f is missing; build first" >&2; exit 2; }
    done
    addresses=$(seq -s/ -f "127.0.0.%g" 2 $((devices + 1)))
    config=$(mktemp /run/e2e_bench.XXXXXX)
    trap 'rm -f "$config"' EXIT
    sed "s#^SERADDR_TCP=.*#SERADDR_TCP=$addresses#" "$top/packaging/demo/vesk_config.plain" >"$config"
    "$top/testing/nsrun" --build "$build" --hostname probe-demo --config "$config" -- \
        "$0" --inside --build "$build" --devices "$devices" --hold "$hold" --rates "$rates" \
        --flood "$flood"
    exit
fi

# ---- inside the namespace from here on
work=/run/e2e_bench
mkdir -p "$work"
cat >"$work/driver.py" <<'EOF'
import json, os, re, socket, struct, subprocess, sys, threading, time

build, ndev, hold, rates, flood = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), \
    [int(r) for r in sys.argv[4].split(",")], int(sys.argv[5])
TICK = os.sysconf("SC_CLK_TCK")
addresses = [f"127.0.0.{2 + i}" for i in range(ndev)]
LINE = re.compile(rb"^(\S+) event .* e2e (\d+) ")

def write_utmp():
    """One SSH session on pts/1, so that the audit datagrams find their session."""
    rec = struct.pack("<hxxi32s4s32s256shhiii16s20s", 7, os.getpid(), b"pts/1", b"ts/1",
                      b"root", b"127.0.0.1", 0, 0, 0, int(time.time()), 0,
                      socket.inet_aton("127.0.0.1") + bytes(12), bytes(20))
    assert len(rec) == 384
    with open("/run/utmp", "wb") as f:
        f.write(rec)

class Devices:
    """Reads what the simulator prints: per address, the sequence numbers in arrival order."""
    def __init__(self, proc, n):
        self.proc, self.lock = proc, threading.Lock()
        self.seen = {a: [] for a in addresses}
        self.arrival = {}          # sequence number -> first arrival (monotonic ns)
        self.accepted, self.other = set(), 0
        threading.Thread(target=self.read, daemon=True).start()
    def read(self):
        for line in self.proc.stdout:
            m = LINE.match(line)
            if m:
                now = time.monotonic_ns()
                a, n = m.group(1).decode(), int(m.group(2))
                with self.lock:
                    self.seen[a].append(n)
                    self.arrival.setdefault(n, now)
            elif b" accepted " in line:
                self.accepted.add(line.split()[0].decode())
            elif b" event " in line or b" malformed " in line:
                self.other += 1
    def counts(self):
        with self.lock:
            return [len(self.seen[a]) for a in addresses]

class Agent:
    def __init__(self, pid):
        self.pid = pid
    def cpu(self):
        with open(f"/proc/{self.pid}/stat") as f:
            s = f.read()
        v = s[s.rindex(")") + 2:].split()
        return sum(int(x) for x in v[11:15]) / TICK   # utime stime cutime cstime
    def status(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024
        return 0

members = {"dir": "/root", "dst_ip": "127.0.0.1", "pid": "1234", "pts": "pts/1",
           "src_ip": "0", "src_port": "0", "username": "root"}

def datagram(n):
    m = dict(members, result=f"e2e {n} " + "x" * 80)
    return b"\x92" + json.dumps(m).encode()

def send(sock, first, count, rate, sent_at):
    """Sends `count` datagrams at `rate` a second; returns the rate reached."""
    t0 = time.monotonic_ns()
    for i in range(count):
        due = t0 + i * 1_000_000_000 // rate
        while True:
            now = time.monotonic_ns()
            if now >= due:
                break
            if due - now > 200_000:
                time.sleep((due - now) / 2e9)
        sent_at[first + i] = time.monotonic_ns()
        sock.sendto(datagram(first + i), ("127.0.0.1", 9999))
    return count / ((time.monotonic_ns() - t0) / 1e9)

def settle(devs, total, limit=30.0):
    """Waits until every device has `total` lines or nothing has come for two seconds."""
    last, quiet_since, t0 = None, time.monotonic(), time.monotonic()
    while time.monotonic() - t0 < limit:
        c = devs.counts()
        if all(x >= total for x in c):
            return
        if c != last:
            last, quiet_since = c, time.monotonic()
        elif time.monotonic() - quiet_since > 2:
            return
        time.sleep(0.05)

def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * (len(v) - 1)))] if v else float("nan")

def main():
    write_utmp()
    sim = subprocess.Popen([f"{build}/testing/device_sim/device_sim", "--port", "10000"] + addresses,
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    devs = Devices(sim, ndev)
    time.sleep(0.5)
    proc = subprocess.Popen([f"{build}/agent/vesk-fenwatch"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    agent = Agent(proc.pid)
    t0 = time.monotonic()
    while len(devs.accepted) < ndev and time.monotonic() - t0 < 30:
        time.sleep(0.1)
    time.sleep(6)   # start-up: M_LOGIN reads utmp, the first passes of the monitors
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent_at, seq = {}, 0
    print(f"devices {ndev}: {' '.join(addresses)}; each step {hold:g} s")
    print(f"{'rate/s':>8} {'reached':>8} {'sent':>7} " + " ".join(f"{'dev' + str(i):>7}" for i in range(ndev)) +
          f" {'lost':>6} {'order':>5} {'CPU ms/1000':>11} {'RSS MB':>6} {'peak MB':>7}")

    def step(rate, count, show=True):
        nonlocal seq
        before = devs.counts()
        c0 = agent.cpu()
        first = seq
        reached = send(sock, first, count, rate, sent_at)
        seq += count
        settle(devs, before[0] + count) if ndev == 1 else settle(devs, max(before) + count)
        c1 = agent.cpu()
        got = [a - b for a, b in zip(devs.counts(), before)]
        with devs.lock:
            orders = all(all(x < y for x, y in zip(s[b:], s[b + 1:]))
                         for s, b in ((devs.seen[a], before[i]) for i, a in enumerate(addresses)))
        lost = count - min(got)
        if show:
            print(f"{rate:>8} {reached:>8.0f} {count:>7} " + " ".join(f"{g:>7}" for g in got) +
                  f" {lost:>6} {'yes' if orders else 'NO':>5} {(c1 - c0) / count * 1e6:>11.1f}"
                  f" {agent.status('VmRSS'):>6.1f} {agent.status('VmHWM'):>7.1f}", flush=True)
        return lost, first, count

    # Latency at 1,000 lines a second.
    _, first, count = step(1000, int(1000 * max(hold, 10)))
    with devs.lock:
        lat = [(devs.arrival[n] - sent_at[n]) / 1e6 for n in range(first, first + count)
               if n in devs.arrival]
    print(f"latency at 1000/s: p50 {pct(lat, 0.5):.2f} ms, p99 {pct(lat, 0.99):.2f} ms, "
          f"max {pct(lat, 1.0):.2f} ms ({len(lat)} lines)", flush=True)
    best = 0
    for r in rates:
        lost, _, _ = step(r, int(r * hold))
        if lost == 0:
            best = max(best, r)
    print(f"highest step with 0 loss: {best}/s", flush=True)
    if flood > 0:
        log0 = os.path.getsize("/var/log/vesk_nqx.log")
        print(f"flood at {flood}/s for {hold:g} s:")
        step(flood, int(flood * hold))
        time.sleep(11)   # the agent reports drops at most every 10 s
        with open("/var/log/vesk_nqx.log", "rb") as f:
            f.seek(log0)
            drops = [l.decode(errors="replace").rstrip() for l in f if b"dropped since the last report" in l]
        print(f"ERROR lines about drops: {len(drops)}")
        for l in drops[:5]:
            print("  " + l)
    print(f"frames other than the benchmark's events: {devs.other}")
    proc.terminate()
    proc.wait()
    sim.stdin.write(b"quit\n")
    sim.stdin.flush()
    sim.wait()

main()
EOF
exec python3 "$work/driver.py" "$build" "$devices" "$hold" "$rates" "$flood"
