#!/usr/bin/env python3
"""Runs the console benchmark in one go and prints one table.

Every figure of one run comes from the same generated output (N lines of 80
bytes) on the same X server, so the ratios between them hold even where the
absolute times of a shared machine drift.

With --windows WIN_BUILD_DIR the same runs are made a second time with the
Windows build of the benchmark under Wine (in the prefix WINEPREFIX names, on
the same X server), and both tables are printed, then the targets side by
side. No terminal runs under Wine, so the Windows table has no peers.

With --startup only the start-up rows are taken (medians of 21 by default,
the three programs in turns) and the idle memory of the program's window;
--compare OTHER_BUILD_DIR takes the program of another build of the benchmark
in the same turns (an older version, say), as a row of its own;
--compare-windows OTHER_WIN_BUILD_DIR the same for the Windows build.

usage: run.py BUILD_DIR [--reps R] [--quick] [--startup [--compare OTHER_BUILD_DIR]] [--windows WIN_BUILD_DIR]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1])
only_startup = "--startup" in sys.argv
reps = int(sys.argv[sys.argv.index("--reps") + 1]) if "--reps" in sys.argv else (21 if only_startup else 3)
quick = "--quick" in sys.argv
other = os.path.abspath(sys.argv[sys.argv.index("--compare") + 1]) if "--compare" in sys.argv else None
other_win = (os.path.abspath(sys.argv[sys.argv.index("--compare-windows") + 1])
             if "--compare-windows" in sys.argv else None)
win_build = os.path.abspath(sys.argv[sys.argv.index("--windows") + 1]) if "--windows" in sys.argv else None

tmp = tempfile.mkdtemp(prefix="quintrel-bench-")
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_STATE_HOME=os.path.join(tmp, "state"),
           XDG_RUNTIME_DIR=os.path.join(tmp, "run"), QT_QPA_PLATFORM="xcb")
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)

SIZES = [10**4, 10**5, 10**6]
SCALING = [10**4, 2 * 10**4, 10**5, 2 * 10**5, 10**6, 2 * 10**6]
NAIVE = [10**3, 5 * 10**3, 2 * 10**4]
NAIVE_CAP_S = 60
if quick:
    SIZES, SCALING, NAIVE, reps = [10**4, 10**5], [10**4, 2 * 10**4, 10**5, 2 * 10**5], [10**3], 1


def log(*a):
    print(*a, file=sys.stderr, flush=True)


class System:
    """Where the benchmark's programs are and how they are started."""

    def __init__(self, name, folder, exe="", prefix=(), environment=None, path=lambda p: p, other_folder=None):
        self.name = name
        self.other_qb = os.path.join(other_folder, "bench", "quintrel_bench" + exe) if other_folder else None
        self.gen = os.path.join(folder, "bench", "quintrel_bench_gen" + exe)
        self.qb = os.path.join(folder, "bench", "quintrel_bench" + exe)
        self.minimal = os.path.join(folder, "bench", "quintrel_bench_minimal" + exe)
        self.prefix = list(prefix)
        self.env = environment or env
        # A path as the system's own programs take it.
        self.path = path

    def cmd(self, *args):
        return [*self.prefix, *map(str, args)]


linux = System("Linux", build, other_folder=other)


def windows_system():
    wine = os.environ.get("QUINTREL_WINE", "/usr/lib/wine/wine64")
    runtime = "Z:" + os.path.join(win_build, "runtime").replace("/", "\\")
    e = dict(env, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINEPATH=runtime,
             # Wine hands WINEQT_* on to the program as QT_*.
             WINEQT_PLUGIN_PATH=runtime, WINEQT_QPA_PLATFORM="windows")
    e.pop("QT_QPA_PLATFORM", None)
    return System("Windows (Wine)", win_build, ".exe", [wine], e, lambda p: "Z:" + p.replace("/", "\\"),
                  other_folder=other_win)


def read_report(path):
    """The generator's first write, last write (ns) and its parent's peak RSS (kB)."""
    with open(path) as f:
        a, b, kb = f.read().split()
    return int(a), int(b), int(kb)


def last_json(out):
    for line in reversed(out.splitlines()):
        line = line.strip()
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError("no result in: " + out[-500:])


def limit(s, n):
    """The generator into cat > /dev/null: the pipe's own limit."""
    rep = os.path.join(tmp, "limit-report")
    t0 = time.monotonic_ns()
    g = subprocess.Popen(s.cmd(s.gen, n, "--report", s.path(rep)), env=s.env, stdout=subprocess.PIPE)
    c = subprocess.Popen(["cat"], stdin=g.stdout, stdout=subprocess.DEVNULL)
    g.stdout.close()
    g.wait()
    c.wait()
    t1 = time.monotonic_ns()
    ws, we, _ = read_report(rep)
    return {"wall_s": (t1 - t0) / 1e9, "child_write_s": (we - ws) / 1e9}


def quintrel(s, mode, *args, timeout=600):
    out = subprocess.run(s.cmd(s.qb, mode, *args), env=s.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True, timeout=timeout).stdout
    return last_json(out)


PEERS = {
    "xterm": lambda cmd: ["xterm", "-geometry", "80x24", "-e", *cmd],
    "xfce4-terminal": lambda cmd: ["xfce4-terminal", "--disable-server", "--geometry", "80x24", "-x", *cmd],
    "alacritty": lambda cmd: ["alacritty", "-e", *cmd],
}


def have(prog):
    return any(os.access(os.path.join(p, prog), os.X_OK) for p in os.environ.get("PATH", "").split(":"))


def peer(name, n):
    """A terminal running the generator to its end: from the first write to the terminal's exit."""
    rep = os.path.join(tmp, "peer-report")
    if os.path.exists(rep):
        os.remove(rep)
    cmd = PEERS[name]([linux.gen, str(n), "--report", rep])
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)
    t1 = time.monotonic_ns()
    # The terminal's own peak, taken by the generator from its parent as it ends.
    ws, we, kb = read_report(rep)
    return {"wall_s": (t1 - ws) / 1e9, "child_write_s": (we - ws) / 1e9, "peak_kb": kb}


def median_of(fn, key, times=reps):
    runs = [fn() for _ in range(times)]
    runs.sort(key=lambda r: r[key])
    return runs[len(runs) // 2]


def first_paint(s, cmd):
    """Exec to the window's mapping and to its first paint, in seconds."""
    e = dict(s.env, QUINTREL_BENCH_T0_NS=str(time.monotonic_ns()))
    out = subprocess.run(cmd, env=e, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=60).stdout
    r = last_json(out)
    return r["map_s"], r["first_paint_s"]


def startup(s):
    """Exec to map and to first paint, the program and the minimal windows taken in
    turns: {"form"|"bare"|"label": (median map s, median paint s)}."""
    cmds = {"bare": s.cmd(s.minimal), "label": s.cmd(s.minimal, "label"), "form": s.cmd(s.qb, "startup-form")}
    if s.other_qb:
        cmds["other"] = s.cmd(s.other_qb, "startup-form")
    runs = {k: [] for k in cmds}
    for _ in range(max(reps, 7)):
        for k, cmd in cmds.items():
            runs[k].append(first_paint(s, cmd))
    return {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v)) for k, v in runs.items()}


def idle_memory(s, qb, times=5):
    """The program's window idle after its start: median resident size and heap in use."""
    runs = [last_json(subprocess.run(s.cmd(qb, "startup-idle"), env=s.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, timeout=60).stdout) for _ in range(times)]
    return {k: statistics.median(r[k] for r in runs) for k in ("rss_kb", "heap_bytes", "heap_mmapped_bytes")}


def startup_table(r):
    """The start-up rows: the one-label window is the reference."""
    names = {"bare": "bare QWidget (quintrel_bench_minimal)", "label": "one label (quintrel_bench_minimal label)",
             "form": "Quintrel (quintrelMain)", "other": "Quintrel, the compared build"}
    out = ["| window | exec → map ms | × label | × bare | exec → first paint ms | × label | × bare |",
           "|---|---:|---:|---:|---:|---:|---:|"]
    for k in [k for k in ("bare", "label", "other", "form") if k in r]:
        m, p = r[k]
        out.append(f"| {names[k]} | {m * 1000:.1f} | {m / r['label'][0]:.2f} | {m / r['bare'][0]:.2f} "
                   f"| {p * 1000:.1f} | {p / r['label'][1]:.2f} | {p / r['bare'][1]:.2f} |")
    return out


def measure(s, peers):
    """Every run of the table for one system."""
    r = {"limit": {}, "quintrel": {}, "peers": {}, "naive": {}, "idle": {}}
    # A first start fills the caches (under Wine also the prefix's own); not counted.
    subprocess.run(s.cmd(s.gen, 0), env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    for n in SCALING:
        log(f"{s.name}: limit N={n}")
        r["limit"][n] = median_of(lambda: limit(s, n), "wall_s")
        log(f"{s.name}: quintrel N={n}")
        r["quintrel"][n] = median_of(lambda: quintrel(s, "flood", s.path(s.gen), n), "wall_s")
        log("  ", r["quintrel"][n])
    for p in peers:
        log(f"{p} idle")
        peer(p, 0)  # a first start fills the caches of the terminal; not counted
        r["idle"][p] = median_of(lambda: peer(p, 0), "peak_kb")["peak_kb"]
        r["peers"][p] = {}
        for n in SIZES:
            log(f"{p} N={n}")
            r["peers"][p][n] = median_of(lambda: peer(p, n), "wall_s", times=1 if n >= 10**6 else reps)
            log("  ", r["peers"][p][n])
    for n in NAIVE:
        log(f"{s.name}: naive N={n}")
        r["naive"][n] = quintrel(s, "naive", s.path(s.gen), n, NAIVE_CAP_S, timeout=NAIVE_CAP_S + 120)
    big = SIZES[-1]
    log(f"{s.name}: stall")
    r["stall"] = median_of(lambda: quintrel(s, "flood", s.path(s.gen), big, "--stall-at", big // 10, "--stall-ms", 500),
                           "child_write_s")
    log(f"{s.name}: latency")
    r["latency"] = quintrel(s, "latency", s.path(s.gen), 200, 10)
    log(f"{s.name}: resize")
    r["resize"] = quintrel(s, "resize", 10**6 if not quick else 10**5)
    log(f"{s.name}: startup")
    r["startup"] = startup(s)
    return r


# ---- the table ----------------------------------------------------------------
def fmt_n(n):
    e = len(str(n)) - 1
    m = n // 10**e
    return f"10^{e}" if m == 1 else f"{m}·10^{e}"


def table(results, peers):
    """The run table's lines and the targets as (name, goal, measured, met)."""
    rows = []
    fastest = {}
    for n in SIZES:
        walls = [results["peers"][p][n]["wall_s"] for p in peers]
        fastest[n] = min(walls) if walls else None

    for n in SIZES:
        lim = results["limit"][n]["wall_s"]
        rows.append(("limit: gen \\| cat > /dev/null", n, lim, None, "-", ""))
        q = results["quintrel"][n]
        rows.append(("Quintrel (TDosCommand + TRichEdit)", n, q["wall_s"], q["peak_rss_kb"],
                     f"{q['max_gap_ms']:.1f}", "" if q["complete"] else "INCOMPLETE"))
        for p in peers:
            r = results["peers"][p][n]
            rows.append((p, n, r["wall_s"], r["peak_kb"] - results["idle"][p], "-", ""))
    for n in NAIVE:
        r = results["naive"][n]
        note = f"{r['rewrites']} rewrites" + (f" of {n} when stopped at {NAIVE_CAP_S} s" if r["capped"] else "")
        rows.append(("whole view rewritten per line (QPlainTextEdit)", n, r["wall_s"] if not r["capped"] else None,
                     r["peak_rss_kb"], "-", note, r))

    out = []
    out.append("| run | N | wall s | lines/s | × limit | × fastest peer | peak RSS above idle MiB | longest stall ms | note |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for row in rows:
        name, n, wall, kb, gap, note = row[:6]
        if wall is None:  # capped naive run: rate from what it managed
            # Stopped: its rate is the lines it had handled; the whole run is at
            # least the time so far times what was left (each rewrite only grows).
            r = row[6]
            rate = r["rewrites"] / r["wall_s"] if r["wall_s"] else 0
            est = r["wall_s"] * n / max(1, r["rewrites"])
            out.append(f"| {name} | {fmt_n(n)} | ≈ {est:,.0f} (est.) | {rate:,.0f} | | | {kb / 1024:.1f} | {gap} | {note} |")
            continue
        lim = results["limit"].get(n, {}).get("wall_s")
        xl = f"{wall / lim:.1f}" if lim else ""
        xp = f"{wall / fastest[n]:.2f}" if fastest.get(n) else ""
        mb = f"{kb / 1024:.1f}" if kb is not None else "-"
        out.append(f"| {name} | {fmt_n(n)} | {wall:.3f} | {n / wall:,.0f} | {xl} | {xp} | {mb} | {gap} | {note} |")

    big = SIZES[-1]
    q6 = results["quintrel"][big]
    bytes_mib = (q6["bytes"] + big) / 2**20  # with the line ends, as written
    targets = []
    if fastest.get(big):
        sp = fastest[big] / q6["wall_s"]
        targets.append((f"N={fmt_n(big)}: faster than the fastest terminal", "≥ 3×", f"{sp:.1f}×", sp >= 3))
    xl = q6["wall_s"] / results["limit"][big]["wall_s"]
    targets.append((f"N={fmt_n(big)}: time vs the pipe limit", "≤ 10×", f"{xl:.1f}×", xl <= 10))
    mem = q6["peak_rss_kb"] * 1024 / (q6["bytes"] + big)
    targets.append((f"N={fmt_n(big)}: peak RSS above idle / bytes of output", "≤ 1.5",
                    f"{mem:.2f} ({q6['peak_rss_kb'] / 1024:.0f} MiB for {bytes_mib:.0f} MiB)", mem <= 1.5))
    gap = max(results["quintrel"][n]["max_gap_ms"] for n in SCALING)
    targets.append(("longest event-loop stall during a flood (1 ms timer)", "≤ 50 ms", f"{gap:.1f} ms", gap <= 50))
    lat = results["latency"]
    targets.append(("light load (a line every 10 ms): write → painted", "≤ 20 ms",
                    f"max {lat['max_ms']:.1f} ms, p99 {lat['p99_ms']:.1f}, p50 {lat['p50_ms']:.1f} ({lat['n']} lines)",
                    lat["max_ms"] <= 20))
    for a, b in zip(SCALING[0::2], SCALING[1::2]):
        r = results["quintrel"][b]["wall_s"] / results["quintrel"][a]["wall_s"]
        targets.append((f"scaling: t({fmt_n(b)}) / t({fmt_n(a)})", "≤ 2.2", f"{r:.2f}", r <= 2.2))
    stall = results["stall"]
    cw = stall["child_write_s"] / results["limit"][big]["child_write_s"]
    targets.append((f"500 ms window stall: child's write time vs into cat (N={fmt_n(big)})", "≤ 1.5×",
                    f"{cw:.2f}× ({stall['child_write_s'] * 1000:.0f} ms vs {results['limit'][big]['child_write_s'] * 1000:.0f} ms)",
                    cw <= 1.5))
    rsz = results["resize"]
    targets.append((f"resize with {fmt_n(rsz['n'])} wrapped lines (worst of 12)", "< 50 ms", f"{rsz['max_ms']:.1f} ms",
                    rsz["max_ms"] < 50))
    st = results["startup"]
    st_form, st_min, st_label = st["form"][1], st["bare"][1], st["label"][1]
    sr = st_form / st_min
    targets.append(("start-up, exec → first paint, vs a minimal Qt Widgets window", "≤ 1.5×",
                    f"{sr:.2f}× ({st_form * 1000:.0f} ms vs {st_min * 1000:.0f} ms; "
                    f"{st_form / st_label:.2f}× a minimal window with one label, {st_label * 1000:.0f} ms)", sr <= 1.5))
    return out, targets


def targets_table(targets):
    out = ["", "| target | goal | measured | met |", "|---|---|---|---|"]
    for name, goal, got, ok in targets:
        out.append(f"| {name} | {goal} | {got} | {'yes' if ok else 'NO'} |")
    return out


def startup_only():
    """The start-up rows of each system and the idle memory on Linux."""
    out = []
    for s in [linux] + ([windows_system()] if win_build else []):
        subprocess.run(s.cmd(s.gen, 0), env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        log(f"{s.name}: startup, {max(reps, 7)} turns")
        out += ["", f"{s.name}, medians of {max(reps, 7)}:", ""] + startup_table(startup(s))
    log("Linux: idle memory")
    for name, qb in [("Quintrel", linux.qb)] + ([("Quintrel, the compared build", linux.other_qb)] if other else []):
        m = idle_memory(linux, qb)
        out += ["", f"{name} idle 2 s after its start (Linux, medians of 5): RSS {m['rss_kb'] / 1024:.1f} MiB, "
                f"heap in use {(m['heap_bytes'] + m['heap_mmapped_bytes']) / 1024:.0f} KiB "
                f"({m['heap_bytes'] / 1024:.0f} KiB in the arena, {m['heap_mmapped_bytes'] / 1024:.0f} KiB in blocks of their own)"]
    print("\n".join(out))


if only_startup:
    startup_only()
    sys.exit(0)

peers = [p for p in PEERS if have(p)]
linux_results = measure(linux, peers)
win_results = measure(windows_system(), []) if win_build else None

cpu = "?"
with open("/proc/cpuinfo") as f:
    for line in f:
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
machine = (f"Machine: {os.cpu_count()} CPUs (nproc {subprocess.run(['nproc'], stdout=subprocess.PIPE, text=True).stdout.strip()}), "
           f"{cpu}; X server Xvfb {os.environ.get('DISPLAY', '')}; median of {reps} runs (terminals at N=10^6: one run).")

rows, linux_targets = table(linux_results, peers)
out = rows + targets_table(linux_targets) + [""] + startup_table(linux_results["startup"])
if win_results:
    win_rows, win_targets = table(win_results, [])
    out += ["", "Windows build under Wine:", ""] + win_rows + targets_table(win_targets)
    out += [""] + startup_table(win_results["startup"])
    # The targets of both builds side by side (the peers' target on Linux only).
    by_name = {t[0]: t for t in win_targets}
    out += ["", "| target | goal | Linux | met | Windows (Wine) | met |", "|---|---|---|---|---|---|"]
    for name, goal, got, ok in linux_targets:
        w = by_name.get(name)
        wgot, wok = (w[2], "yes" if w[3] else "NO") if w else ("-", "")
        out.append(f"| {name} | {goal} | {got} | {'yes' if ok else 'NO'} | {wgot} | {wok} |")
out.append("")
out.append(machine)
print("\n".join(out))
