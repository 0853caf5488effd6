#!/bin/bash
# The agent's idle cost: the real agent on the demo configuration beside the device simulator in a
# private namespace (testing/nsrun), every worker running and every host script installed.
# After a settling pause it measures, over a window of SECONDS:
#   - CPU of the agent itself (utime+stime) and of the processes it started and reaped
#     (cutime+cstime: the scripts and everything they ran), per second and as % of one core;
#   - CPU per thread (schedstat run time), each thread named by the worker function on its stack;
#   - resident memory (VmRSS, sampled every second: mean and peak);
#   - bytes and lines the agent wrote to its log, by level;
#   - the processes the agent started, from the kernel's process accounting of the namespace:
#     each direct child named by its command and what it ran (e.g. "sh>netstat,grep,awk");
# then does the same with 1,000 established loopback connections held open by a helper, and last
# reruns each periodic script by itself to give its cost per run in both states.
#
# usage: bench/idle_cost.sh [--build DIR] [--settle SECONDS] [--window SECONDS] [--runs N]
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$top/build
settle=10
window=60
runs=40
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$(readlink -f "$2"); shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    *) echo "idle_cost: unknown option $1" >&2; exit 2 ;;
    esac
done

if [ -z "${inside:-}" ]; then
    for f in agent/vesk-fenwatch testing/device_sim/device_sim agent/cfgcrypt/vesk-cfgcrypt \
        agent/helpers/vesk-serial-ports agent/helpers/vesk-ping; do
        [ -x "$build/$f" ] || { echo "idle_cost: $build/$f is missing; build first" >&2; exit 2; }
    done
    exec "$top/testing/nsrun" --build "$build" --hostname probe-demo \
        --config "$top/packaging/demo/vesk_config.plain" -- \
        "$0" --inside --build "$build" --settle "$settle" --window "$window" --runs "$runs"
fi

# ---- inside the namespace from here on
work=/run/idle_cost
mkdir -p "$work"
agent=$build/agent/vesk-fenwatch
sim=$build/testing/device_sim/device_sim

cat >"$work/probe.py" <<'EOF'
import ctypes, json, os, re, resource, socket, struct, subprocess, sys, time

TICK = os.sysconf("SC_CLK_TCK")

def stat_fields(path):
    with open(path) as f:
        s = f.read()
    return s[s.rindex(")") + 2:].split()   # fields from 3 (state) on

def cpu(pid):
    f = stat_fields(f"/proc/{pid}/stat")
    # utime stime cutime cstime are fields 14..17
    return [int(x) / TICK for x in f[11:15]]

def threads(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[int(tid)] = int(f.read().split()[0]) / 1e9
        except OSError:
            pass
    return out

def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def log_levels(path, start):
    levels, size = {}, os.path.getsize(path)
    with open(path, "rb") as f:
        f.seek(start)
        for line in f:
            m = re.match(rb"\S+ \S+ (\w+) \[\d+:([^:]*):([^:]*):", line)
            k = m.group(1).decode() if m else "?"
            levels[k] = levels.get(k, 0) + 1
            if m:   # where the lines come from: file and function
                w = "  from " + m.group(2).decode() + ":" + m.group(3).decode()
                levels[w] = levels.get(w, 0) + len(line)
    return size - start, levels

ACCT = struct.Struct("<cBHIIIIIIfHHHHHHHH16s")   # struct acct_v3, 64 bytes

def acct_records(path, start):
    recs = []
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read()
    for off in range(0, len(data) - ACCT.size + 1, ACCT.size):
        r = ACCT.unpack_from(data, off)
        if r[1] & 0x7f != 3:
            continue
        recs.append({"pid": r[6], "ppid": r[7], "comm": r[18].split(b"\0")[0].decode(errors="replace")})
    return recs

def children_by_name(recs, agent):
    """Direct children of the agent, each named by its command and the commands below it."""
    kids = {}
    for r in recs:
        kids.setdefault(r["ppid"], []).append(r)
    def below(pid, seen):
        for k in kids.get(pid, []):
            if k["comm"] not in seen:
                seen.append(k["comm"])
            below(k["pid"], seen)
        return seen
    names = {}
    for r in kids.get(agent, []):
        b = [c for c in below(r["pid"], []) if c not in ("bash", "sh")]
        name = r["comm"] + (">" + ",".join(sorted(b)) if b else "")
        names[name] = names.get(name, 0) + 1
    return names, len(recs)

def measure(pid, window, log, acct):
    log0, acct0 = os.path.getsize(log), os.path.getsize(acct)
    c0, t0, w0 = cpu(pid), threads(pid), time.monotonic()
    rss = []
    while time.monotonic() - w0 < window:
        rss.append(rss_kb(pid))
        time.sleep(1)
    c1, t1, w1 = cpu(pid), threads(pid), time.monotonic()
    secs = w1 - w0
    log_bytes, levels = log_levels(log, log0)
    names, procs = children_by_name(acct_records(acct, acct0), pid)
    return {
        "seconds": round(secs, 1),
        "self_cpu_per_s": (c1[0] + c1[1] - c0[0] - c0[1]) / secs,
        "children_cpu_per_s": (c1[2] + c1[3] - c0[2] - c0[3]) / secs,
        "rss_mb_mean": sum(rss) / len(rss) / 1024, "rss_mb_max": max(rss) / 1024,
        "threads": {tid: (t1[tid] - t0.get(tid, 0)) / secs for tid in t1},
        "log_bytes_per_min": log_bytes * 60 / secs, "log_lines_per_min": {k: v * 60 / secs for k, v in levels.items()},
        "children_per_min": {k: v * 60 / secs for k, v in sorted(names.items(), key=lambda kv: -kv[1])},
        "processes_per_min": procs * 60 / secs,
    }

def worker_names(pid):
    """Thread id -> the outermost function of the agent on its stack (gdb, read only, after the
    window, so the stop does not fall inside it)."""
    bt = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                        capture_output=True, text=True).stdout
    frames, tid = {}, None
    for line in bt.splitlines():
        m = re.match(r"Thread \S+ \(Thread 0x\w+ \(LWP (\d+)\)", line)
        if m:
            tid = int(m.group(1)); frames[tid] = []; continue
        m = re.match(r"#\d+\s+(?:0x\w+ in )?(.+?) \(", line)
        if m and tid is not None:
            frames[tid].append(m.group(1).replace("(anonymous namespace)::", ""))
    skip = ("start_thread", "clone", "__", "std::", "execute_native_thread_routine", "??")
    names = {}
    for tid, fs in frames.items():
        own = [f for f in fs if not f.startswith(skip)]
        names[tid] = (own[-1] if own else (fs[-1] if fs else "?"))[:40]
    return names

def report(tag, m, names):
    print(f"== {tag} ({m['seconds']} s)")
    tot = m["self_cpu_per_s"] + m["children_cpu_per_s"]
    print(f"CPU s/s: agent {m['self_cpu_per_s']:.4f}, its children {m['children_cpu_per_s']:.4f}, "
          f"total {tot:.4f} ({tot * 100:.1f}% of one core)")
    print(f"RSS MB: mean {m['rss_mb_mean']:.1f}, max {m['rss_mb_max']:.1f}")
    lv = m["log_lines_per_min"]
    print(f"log: {m['log_bytes_per_min']:.0f} bytes/min, lines/min " +
          ", ".join(f"{k} {v:.0f}" for k, v in lv.items() if not k.startswith(" ")))
    for k, v in sorted(((k, v) for k, v in lv.items() if k.startswith(" ")), key=lambda kv: -kv[1])[:6]:
        print(f"{k}: {v:.0f} bytes/min")
    print(f"processes ended in the namespace: {m['processes_per_min']:.0f}/min; agent's children per min:")
    for k, v in m["children_per_min"].items():
        print(f"  {v:8.1f}  {k}")
    print("threads (CPU s/s of the thread itself, children excluded):")
    for tid, v in sorted(m["threads"].items(), key=lambda kv: -kv[1]):
        print(f"  {tid:6d} {names.get(tid, '(ended)'):40s} {v:.5f}")

def hold_connections(n, addr, port):
    resource.setrlimit(resource.RLIMIT_NOFILE, (4 * n + 64, 4 * n + 64))
    srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((addr, port)); srv.listen(n)
    held = []
    for _ in range(n):
        c = socket.create_connection((addr, port)); a, _ = srv.accept()
        held += [c, a]
    print(f"holding {n} established connections to {addr}:{port}", flush=True)
    open("/run/idle_cost/conns.ready", "w").close()
    while True:
        time.sleep(3600)

def replay(runs, server_ip, device_ip, net_command):
    """Each periodic command the agent runs, by itself: CPU (user+sys) per run and wall time."""
    cmds = [
        ("log.sh (M_LOGIN)", ["/bin/bash", "/usr/share/nqx/log.sh", server_ip]),
        ("cdrom_info.sh (M_CDROM_CHANGE, M_CDROM_EXIST)", ["/bin/bash", "/usr/share/nqx/cdrom_info.sh"]),
        ("get_if.sh (M_IF)", ["/bin/sh", "/usr/share/nqx/get_if.sh"]),
        ("serial.sh (M_SERIAL)", ["/usr/share/nqx/serial.sh"]),
        ("checknet.sh (SERVICE_AGENT)", ["/usr/share/nqx/checknet.sh", device_ip]),
        ("netstat pipeline (M_NET)", ["/bin/sh", "-c", net_command]),
        ("cycle_send.sh (M_PORT)", ["/usr/share/nqx/cycle_send.sh", "/run/idle_cost/process.log"]),
        ("de.sh (configuration read)", ["/usr/share/nqx/de.sh", "/run/idle_cost/plain"]),
    ]
    for name, argv in cmds:
        r0, w0 = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic()
        for _ in range(runs):
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r1, w1 = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic()
        c = (r1.ru_utime + r1.ru_stime - r0.ru_utime - r0.ru_stime) / runs
        print(f"  {name:46s} {c * 1000:7.2f} ms CPU/run  {(w1 - w0) / runs * 1000:7.2f} ms wall/run")

if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "acct":
        libc = ctypes.CDLL(None, use_errno=True)
        arg = sys.argv[2].encode() if len(sys.argv) > 2 else None
        if libc.acct(arg) != 0:
            sys.exit(f"acct: {os.strerror(ctypes.get_errno())}")
    elif cmd == "measure":
        pid, window, tag = int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
        m = measure(pid, window, "/var/log/vesk_nqx.log", "/run/idle_cost/acct")
        report(tag, m, worker_names(pid))
        json.dump(m, open(f"/run/idle_cost/{tag}.json", "w"), default=str)
    elif cmd == "hold":
        hold_connections(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
    elif cmd == "replay":
        replay(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5])
EOF

# Process accounting of this PID namespace: one record per process that ends, with its parent.
: >"$work/acct"
python3 "$work/probe.py" acct "$work/acct"

mkfifo "$work/sim.ctl"
"$sim" --port 10000 127.0.0.2 <"$work/sim.ctl" >"$work/sim.out" &
exec 3>"$work/sim.ctl"
"$agent" >"$work/agent.out" 2>&1 &
pid=$!
echo "agent pid $pid (namespace), settling ${settle} s"
sleep "$settle"

python3 "$work/probe.py" measure "$pid" "$window" idle

python3 "$work/probe.py" hold 1000 127.0.0.1 7000 &
helper=$!
while [ ! -e "$work/conns.ready" ]; do sleep 0.2; done
echo "established TCP sockets in the namespace: $(ss -H -t state established | wc -l)"
sleep "$settle"
python3 "$work/probe.py" measure "$pid" "$window" conns_1000

kill -TERM "$pid"
wait "$pid" || true
python3 "$work/probe.py" acct

# The pipeline of M_NET, from its source: a run of adjacent C string literals, read as Python's.
net_command=$(sed -n '/^const char\* const net_traffic_command =/,/;$/p' "$top/agent/src/net_monitor.cpp" |
    python3 -c 'import sys; s = sys.stdin.read(); print(eval("(" + s[s.index("=") + 1:s.rindex(";")] + ")"))')
echo "== cost per run with 1,000 established connections (${runs} runs each, agent stopped)"
python3 "$work/probe.py" replay "$runs" 127.0.0.1 127.0.0.2 "$net_command"
kill -TERM "$helper"
wait "$helper" 2>/dev/null || true
echo "== cost per run without them"
python3 "$work/probe.py" replay "$runs" 127.0.0.1 127.0.0.2 "$net_command"

echo "quit" >&3
exec 3>&-
wait
echo "== what the device received: $(wc -l <"$work/sim.out") lines"
