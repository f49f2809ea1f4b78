#!/usr/bin/env python3
"""The long run: a console of 10^7 (or 10^8) lines, the log in its file.

Sets beside each other, in one run on the same X server: the pipe's limit,
the 10^6 flood with the log in its file and kept in memory as before (an
unusable state folder makes the program keep it so), and the long run with
its scrolls, resizes, a copy and the bytes on disk. Deletes its logs after.

usage: long_run.py BUILD_DIR [--full] [--reps R]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
full = "--full" in sys.argv
reps = int(sys.argv[sys.argv.index("--reps") + 1]) if "--reps" in sys.argv else 3
LONG = 10**8 if full else 10**7

gen = os.path.join(build, "bench", "quintrel_bench_gen")
qb = os.path.join(build, "bench", "quintrel_bench")
tmp = tempfile.mkdtemp(prefix="quintrel-long-")
base = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
            QT_QPA_PLATFORM="xcb")
os.makedirs(base["XDG_RUNTIME_DIR"], mode=0o700)
# A state folder that is a file: no log file can be made, the lines stay in memory.
unusable = os.path.join(tmp, "not-a-folder")
open(unusable, "w").close()


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def last_json(out):
    for line in reversed(out.splitlines()):
        if line.strip().startswith("{"):
            return json.loads(line)
    raise RuntimeError("no result in: " + out[-500:])


def limit(n):
    t0 = time.monotonic_ns()
    g = subprocess.Popen([gen, str(n)], stdout=subprocess.PIPE)
    c = subprocess.Popen(["cat"], stdin=g.stdout, stdout=subprocess.DEVNULL)
    g.stdout.close()
    g.wait()
    c.wait()
    return {"wall_s": (time.monotonic_ns() - t0) / 1e9}


def long_run(n, in_file):
    state = os.path.join(tmp, "state")
    env = dict(base, XDG_STATE_HOME=state if in_file else unusable)
    try:
        out = subprocess.run([qb, "long", gen, str(n)], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True, timeout=3600).stdout
        return last_json(out)
    finally:
        shutil.rmtree(state, ignore_errors=True)


def median(runs, key):
    return sorted(runs, key=lambda r: r[key])[len(runs) // 2]


rows = []
log("limit 10^6")
lim6 = median([limit(10**6) for _ in range(reps)], "wall_s")
log("10^6, log kept in memory")
mem6 = median([long_run(10**6, False) for _ in range(reps)], "wall_s")
log("10^6, log in its file")
file6 = median([long_run(10**6, True) for _ in range(reps)], "wall_s")
log(f"limit {LONG:.0e}")
limL = limit(LONG)
log(f"long run {LONG:.0e}")
longL = long_run(LONG, True)


def fmt_n(n):
    return "10^%d" % (len(str(n)) - 1)


def row(name, n, r, lim):
    mib = lambda kb: f"{kb / 1024:.1f}"
    disk = r.get("log_disk_bytes", 0)
    return (f"| {name} | {fmt_n(n)} | {r['wall_s']:.3f} | {n / r['wall_s']:,.0f} | {r['wall_s'] / lim['wall_s']:.1f} | "
            + (f"{mib(r['flood_peak_rss_kb'])} / {mib(r['peak_rss_kb'])} | {r['max_gap_ms']:.1f} | {r['scroll_first_ms']:.1f} / {r['scroll_middle_ms']:.1f} / "
               f"{r['scroll_end_ms']:.1f} | {r['resize_ms']:.1f} | {r['copy_ms']:.0f} | "
               f"{disk / 2**20:,.0f} |" if "peak_rss_kb" in r else "- | - | - | - | - | - |"))


print("| run | N | wall s | lines/s | × limit | peak RSS above idle MiB: flood / with the copy | longest stall ms "
      "| scroll first / middle / end ms | resize ms | Ctrl+A, copy ms | log on disk MiB |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
print(row("limit: gen \\| cat > /dev/null", 10**6, lim6, lim6))
print(row("Quintrel, log kept in memory (as before)", 10**6, mem6, lim6))
print(row("Quintrel, log in its file", 10**6, file6, lim6))
print(row("limit: gen \\| cat > /dev/null", LONG, limL, limL))
print(row("Quintrel, log in its file", LONG, longL, limL))
print()
print(f"10^6 in its file / in memory: {file6['wall_s'] / mem6['wall_s']:.2f}× (goal ≤ 1.2×); "
      f"copy took {longL['copied_chars']:,} characters; lines in place: {longL['complete']}")
shutil.rmtree(tmp, ignore_errors=True)
