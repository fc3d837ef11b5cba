#!/usr/bin/python3
"""Prints the benchmark table from the JSON files of one or more runs: Google
Benchmark's output of the C++ programs and the pyserial peer's, one folder a
run. With several runs every figure is the median of the runs' figures.

Usage: report.py [--baseline DIR] [--census FILE.json] RUN_DIR...
  --baseline DIR   a saved set of run folders (and census.json) to compare with
  --census FILE    the system calls per step, as census.py --json writes them
"""

import argparse
import glob
import json
import os
import statistics
import sys

IMPLS = ["serialscf", "floor", "design_floor", "ioctl_floor", "floor_batched", "asio", "libserialport", "pyserial"]
READ_IMPLS = [i for i in IMPLS if i != "floor_batched"]
PEERS = ["asio", "libserialport", "pyserial"]
LINE_RATE = 921600 / 10  # bytes per second of a 921,600-baud 8N1 line
DATA_COUNTERS = ("lost_bytes", "bad_bytes", "bad_bursts", "failed_lanes")
SEND_SIZES = ["1", "12", "64", "512", "4096"]
DRAIN_CASES = [(b, l) for b in ["64", "256", "4096"] for l in ["256", "4096"]]
SCALE_PORTS = ["1", "8", "64"]
FLOORS = ["floor", "design_floor", "ioctl_floor"]
RUN_FILES = ("serialscf.json", "libserialport.json", "pyserial.json")

LEGEND = """\
How to read: 'floor' is the pseudo-terminal's own system calls (one-byte write per
byte; FIONREAD + read to drain; poll + read to wait). 'design_floor' makes exactly the
system calls of the transport's design over the POSIX layer's cheapest form (a status
query that reads the line only when the layer's input queue is empty and asks TIOCOUTQ
only after a write, reads served from that queue, the wait path's probe and read), so
serialscf / design_floor is what the transport and layer add in user space.
'ioctl_floor' makes the same design's calls over the layer without its input queue
(FIONREAD + TIOCOUTQ every status query, TIOCOUTQ every purge). 'xNAME' = serialscf's
time / NAME's time: below 1.00 serialscf is faster; 'x base' compares with the saved
baseline's serialscf. Send, drain and latency figures are medians of 15 short
repetitions shuffled among all cases of the same program; with several runs, every
figure is the median of the runs' figures."""


def short_name(name):
    """Drops Google Benchmark's suffixes (min_time:..., real_time, ...)."""
    return tuple(p for p in name.split("/") if ":" not in p and p not in ("real_time", "manual_time"))


def load_run(paths):
    """Rows keyed by (workload, parameters...) then implementation. A case run
    several times is represented by its median, with the data checks' worst
    repetition."""
    runs, medians, context = {}, {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context.update({k: v for k, v in data.get("context", {}).items() if isinstance(v, (str, int, float))})
        for entry in data.get("benchmarks", []):
            parts = short_name(entry.get("run_name", entry["name"]))
            key = ((parts[0],) + parts[2:], parts[1])
            if entry.get("run_type") == "aggregate":
                if entry.get("aggregate_name") == "median":
                    medians[key] = entry
            else:
                runs.setdefault(key, []).append(entry)
    rows = {}
    for key, entries in runs.items():
        failed = [e for e in entries if e.get("error_occurred")]
        entry = dict(failed[0] if failed else medians.get(key, entries[-1]))
        for counter in DATA_COUNTERS:
            seen = [e[counter] for e in entries if counter in e]
            if seen:
                entry[counter] = max(seen)
        rows.setdefault(key[0], {})[key[1]] = entry
    return rows, context


def combine(run_rows):
    """One row set from several runs: each figure the median of the runs', the
    data checks the worst run's, an error if any run had one."""
    rows = {}
    for key in sorted({k for r in run_rows for k in r}):
        for impl in sorted({i for r in run_rows for i in r.get(key, {})}):
            entries = [r[key][impl] for r in run_rows if impl in r.get(key, {})]
            failed = [e for e in entries if e.get("error_occurred")]
            if failed:
                rows.setdefault(key, {})[impl] = failed[0]
                continue
            entry = dict(entries[0])
            for field, v in entries[0].items():
                seen = [e[field] for e in entries if isinstance(e.get(field), (int, float))]
                if isinstance(v, (int, float)) and not isinstance(v, bool) and seen:
                    entry[field] = max(seen) if field in DATA_COUNTERS else statistics.median(seen)
            entry["runs"] = len(entries)
            rows.setdefault(key, {})[impl] = entry
    return rows


def run_folders(paths):
    """Run folders as given, or the run*/ folders inside a saved set."""
    out = []
    for path in paths:
        nested = sorted(glob.glob(os.path.join(path, "run*")))
        out += nested if nested and not os.path.exists(os.path.join(path, RUN_FILES[0])) else [path]
    return out


def load(folders):
    run_rows, context = [], {}
    for folder in folders:
        files = [os.path.join(folder, name) for name in RUN_FILES if os.path.exists(os.path.join(folder, name))]
        rows, ctx = load_run(files)
        run_rows.append(rows)
        context.update(ctx)
    return combine(run_rows), context


def damaged(entry):
    return entry is not None and any(entry.get(c) for c in DATA_COUNTERS)


def value(entry, key):
    if entry is None or entry.get("error_occurred"):
        return None
    return entry.get(key)


def mark(entry, text):
    """A figure whose run lost or damaged bytes carries a '!'."""
    return text + "!" if damaged(entry) else text


def cell(entry, key, scale=1.0, digits=2):
    if entry is None:
        return "-"
    if entry.get("error_occurred"):
        return "error"
    v = entry.get(key)
    return "-" if v is None else mark(entry, "%.*f" % (digits, v * scale))


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def fmt(r):
    return "-" if r is None else "%.2f" % r


def table(title, header, lines):
    widths = [max(len(str(row[i])) for row in [header] + lines) for i in range(len(header))]
    out = [title]
    for row in [header] + lines:
        out.append("  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(row, widths))))
    return "\n".join(out)


class Figures:
    """The figures the tables and the goals are made of."""

    def __init__(self, rows, census=None):
        self.rows = rows
        self.census = census or {}

    def calls(self, step, impl):
        """System calls of one step, all kinds together, or None."""
        per = self.census.get(step, {}).get(impl)
        return None if per is None else sum(per.values())

    def entry(self, key, impl):
        return self.rows.get(key, {}).get(impl)

    def send_us(self, size, impl):
        bps = value(self.entry(("Send", size), impl), "bytes_per_second")
        return None if not bps else 1e6 / bps

    def send_bps(self, size, impl):
        return value(self.entry(("Send", size), impl), "bytes_per_second")

    def drain_bps(self, burst, length, impl):
        return value(self.entry(("Drain", burst, length), impl), "bytes_per_second")

    def latency(self, key, impl):
        return value(self.entry(("Latency",), impl), key)

    def idle(self, impl):
        return value(self.entry(("Idle",), impl), "cpu_us_per_s")

    def scale(self, ports, impl, key="bytes_per_second"):
        return value(self.entry(("Scale", ports), impl), key)


def fits_one_read(burst, length):
    """A burst below the line's 4095-byte queue ceiling that one read can take."""
    return int(burst) < 4096 and int(burst) <= int(length)


def goals(f, who, base):
    """(goal, measured, met) for `who`, serialscf or the design's floor;
    `base` holds the saved baseline's figures."""
    out = []

    def add(text, measured, ok):
        out.append((text, measured, ok))

    def ahead(text, mine, theirs, lower_is_better=True):
        r = ratio(mine, theirs) if lower_is_better else ratio(theirs, mine)
        add(text, fmt(r), r is not None and r < 1)

    def within(text, r, limit):
        add(text, fmt(r), r is not None and r <= limit)

    for size in SEND_SIZES:
        e = f.entry(("Send", size), who)
        if e is None:
            continue
        add("Send %s B: every byte arrives, in order" % size,
            "ok" if not damaged(e) else "lost %g, wrong %g" % (e.get("lost_bytes", 0), e.get("bad_bytes", 0)),
            not damaged(e) and not e.get("error_occurred"))
        t = f.send_us(size, who)
        if size == "1":
            calls = f.calls("send:1", who)
            add("Send 1 B: at most 3 system calls a packet", "-" if calls is None else "%.2f" % calls,
                calls is not None and calls <= 3.005)
            r = ratio(base.send_us(size, "serialscf"), t)
            add("Send 1 B: at least 1.3x faster than the saved baseline", fmt(r), r is not None and r >= 1.3)
        if int(size) >= 64:
            within("Send %s B: within 1.10x of the one-byte write floor" % size, ratio(t, f.send_us(size, "floor")),
                   1.10)
        if int(size) >= 512:
            within("Send %s B: within 1.10x of Asio's one-byte write_some" % size,
                   ratio(t, f.send_us(size, "asio")), 1.10)
        bps = f.send_bps(size, who)
        add("Send %s B: at least 184,320 B/s (2x a 921,600-baud line)" % size,
            "-" if bps is None else "%.0f B/s" % bps, bps is not None and bps >= 2 * LINE_RATE)
        for peer in ("pyserial", "libserialport"):
            ahead("Send %s B: ahead of %s" % (size, peer), t, f.send_us(size, peer))
    for burst, length in DRAIN_CASES:
        mine = f.drain_bps(burst, length, who)
        if mine is None:
            continue
        case = "Drain %s/%s" % (burst, length)
        if int(burst) >= 512:
            within(case + ": within 1.15x of FIONREAD + read", ratio(f.drain_bps(burst, length, "floor"), mine), 1.15)
        asio = f.drain_bps(burst, length, "asio")
        if fits_one_read(burst, length):
            within(case + ": within 1.05x of Asio (the burst fits one read)", ratio(asio, mine), 1.05)
        elif int(burst) > int(length):
            r = ratio(mine, asio)
            add(case + ": at least 2x ahead of Asio (several reads a burst)", fmt(r), r is not None and r >= 2)
        else:
            ahead(case + ": ahead of asio", mine, asio, lower_is_better=False)
        for peer in ("libserialport", "pyserial"):
            ahead("%s: ahead of %s" % (case, peer), mine, f.drain_bps(burst, length, peer), lower_is_better=False)
    p50 = f.latency("p50_us", who)
    if p50 is not None:
        within("First byte median: within 1.05x of poll + read", ratio(p50, f.latency("p50_us", "floor")), 1.05)
        for key in ("p50_us", "p99_us"):
            for peer in PEERS:
                ahead("First byte %s: ahead of %s" % (key[:3], peer), f.latency(key, who), f.latency(key, peer))
    cpu = f.idle(who)
    if cpu is not None:
        add("Idle: under 150 us of CPU per second of waiting", "%.1f us/s" % cpu, cpu < 150)
        within("Idle: within 1.2x of the floor's CPU", ratio(cpu, f.idle("floor")), 1.2)
    for ports in SCALE_PORTS:
        e = f.entry(("Scale", ports), who)
        if e is None:
            continue
        add("Scale %s ports: every byte checked arrives" % ports,
            "ok" if not damaged(e) else "lost %g, wrong %g" % (e.get("lost_bytes", 0), e.get("bad_bytes", 0)),
            not damaged(e) and not e.get("error_occurred"))
    t64, t1 = f.scale("64", who), f.scale("1", who)
    if t64 is not None and t1 is not None:
        cores = min(os.cpu_count() or 1, 64)
        r = ratio(t64, t1 * cores)
        add("Scale 64: aggregate >= 0.6 x 1-port x %d cores" % cores, fmt(r), r is not None and r >= 0.6)
        c64, c1 = f.scale("64", who, "process_cores"), f.scale("1", who, "process_cores")
        r = ratio(ratio(t64, c64), ratio(t1, c1))
        add("Scale 64: aggregate >= 0.6 x 1-port x (cores busy at 64 / at 1)", fmt(r), r is not None and r >= 0.6)
    return out


def census_table(f, base):
    steps = list(f.census) or list(base.census)
    impls = ["serialscf", "design_floor", "ioctl_floor", "floor"]
    lines = []
    for step in steps:
        line = [step] + ["-" if f.calls(step, i) is None else "%.2f" % f.calls(step, i) for i in impls]
        b = base.calls(step, "serialscf")
        line.append("-" if b is None else "%.2f" % b)
        detail = f.census.get(step, {}).get("serialscf", {})
        line.append(", ".join("%s %.2f" % (k, v) for k, v in sorted(detail.items())))
        lines.append(line)
    return table("6. SYSTEM CALLS PER STEP (strace -c of the step's thread; drains include the peer's one write"
                 " and one FIONREAD of the wait for the burst)",
                 ["step"] + impls + ["base serialscf", "serialscf by call"], lines)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--baseline")
    parser.add_argument("--census")
    parser.add_argument("runs", nargs="+")
    args = parser.parse_args(argv)
    folders = run_folders(args.runs)
    rows, context = load(folders)
    census = json.load(open(args.census)) if args.census else {}
    f = Figures(rows, census)
    base = Figures({})
    if args.baseline:
        base_rows, _ = load(run_folders([args.baseline]))
        base_census = os.path.join(args.baseline, "census.json")
        base = Figures(base_rows, json.load(open(base_census)) if os.path.exists(base_census) else {})
    print(LEGEND)
    print("Runs: %d%s." % (len(folders), "; baseline: %s" % args.baseline if args.baseline else ""))
    print()

    versus = ["floor", "design_floor", "ioctl_floor", "floor_batched"] + PEERS
    lines = []
    for size in SEND_SIZES:
        t = {impl: f.send_us(size, impl) for impl in IMPLS}
        line = [size] + [mark(f.entry(("Send", size), i), "%.2f" % t[i]) if t[i] is not None
                         else cell(f.entry(("Send", size), i), "x") for i in IMPLS]
        line += [fmt(ratio(t["serialscf"], t[i])) for i in versus]
        line.append(fmt(ratio(t["serialscf"], base.send_us(size, "serialscf"))))
        line.append(cell(f.entry(("Send", size), "serialscf"), "bytes_per_second", 1e-3, 0))
        lines.append(line)
    print(table("1. SEND: microseconds per byte (lower is better)",
                ["packet B"] + IMPLS + ["x floor", "x design", "x ioctl", "x batched", "x asio", "x libserialport",
                                        "x pyserial", "x base", "serialscf kB/s"], lines))
    over = rows.get(("Overhead",), {})
    if over:
        print("   per call: " + ", ".join("%s %s us" % (name.replace("_", " "), cell(entry, "real_time", 1e-3, 2))
                                       for name, entry in sorted(over.items())))
    print()

    lines = []
    for burst, length in DRAIN_CASES:
        mb = {impl: f.drain_bps(burst, length, impl) for impl in READ_IMPLS}
        line = ["%s / %s" % (burst, length)]
        line += [cell(f.entry(("Drain", burst, length), i), "bytes_per_second", 1e-6, 1) for i in READ_IMPLS]
        line += [fmt(ratio(mb[i], mb["serialscf"])) for i in FLOORS + PEERS]
        line.append(fmt(ratio(base.drain_bps(burst, length, "serialscf"), mb["serialscf"])))
        line.append(cell(f.entry(("Drain", burst, length), "serialscf"), "reads_per_burst", 1, 1))
        lines.append(line)
    print(table("2. READ DRAIN: MB/s (higher is better), burst written by the peer / ReadData length",
                ["burst / read"] + READ_IMPLS + ["x floor", "x design", "x ioctl", "x asio", "x libserialport",
                                                 "x pyserial", "x base", "reads/burst"], lines))
    print()

    lines = []
    for key in ("p50_us", "p99_us"):
        v = {impl: f.latency(key, impl) for impl in READ_IMPLS}
        lines.append([key[:3]] + [cell(f.entry(("Latency",), i), key, 1, 1) for i in READ_IMPLS] +
                     [fmt(ratio(v["serialscf"], v[i])) for i in FLOORS + PEERS] +
                     [fmt(ratio(v["serialscf"], base.latency(key, "serialscf")))])
    print(table("3. FIRST-BYTE LATENCY: microseconds from the peer's write to the read returning it",
                ["percentile"] + READ_IMPLS + ["x floor", "x design", "x ioctl", "x asio", "x libserialport",
                                               "x pyserial", "x base"],
                lines))
    print()

    print(table("4. IDLE: CPU microseconds per second of a 1 s read wait with nothing arriving (RUSAGE_SELF)",
                ["metric"] + READ_IMPLS + ["base serialscf"],
                [["cpu us/s"] + [cell(f.entry(("Idle",), i), "cpu_us_per_s", 1, 1) for i in READ_IMPLS] +
                 [cell(base.entry(("Idle",), "serialscf"), "cpu_us_per_s", 1, 1)],
                 ["waited s"] + [cell(f.entry(("Idle",), i), "waited_s", 1, 3) for i in READ_IMPLS] +
                 [cell(base.entry(("Idle",), "serialscf"), "waited_s", 1, 3)]]))
    print()

    lines = []
    for impl in ["serialscf"] + FLOORS + PEERS:
        t1 = f.scale("1", impl)
        for ports in SCALE_PORTS:
            e = f.entry(("Scale", ports), impl)
            if e is None:
                continue
            bps = f.scale(ports, impl)
            lines.append([impl, ports, cell(e, "bytes_per_second", 1e-3, 1), fmt(ratio(bps, t1)),
                          fmt(ratio(bps, f.scale(ports, "floor"))), cell(e, "cpu_ns_per_byte", 1, 0),
                          cell(e, "process_cores", 1, 2), cell(e, "machine_cpu_ns_per_byte", 1, 0),
                          cell(e, "machine_cores", 1, 2)])
    print(table("5. SCALE: ports each with a sending and a reading thread, the far end echoing, every byte checked",
                ["impl", "ports", "aggregate kB/s", "x 1 port", "/ floor", "process CPU ns/B", "process cores",
                 "machine CPU ns/B", "machine cores"], lines))
    print("   process = this program (RUSAGE_SELF); machine = /proc/stat, which also counts the kernel's")
    print("   pseudo-terminal workers and anything else running on the machine; %d cores here"
          % (os.cpu_count() or 1))
    print()

    if f.census or base.census:
        print(census_table(f, base))
        print()

    ours = goals(f, "serialscf", base)
    design = {g[0]: g for g in goals(f, "design_floor", base)}
    met = sum(1 for g in ours if g[2])
    print(table("GOALS: serialscf meets %d of %d; design_floor shows what the design's own system calls allow"
                % (met, len(ours)), ["goal", "serialscf", "status", "design_floor", "status"],
                [[d, m, "met" if ok else "MISSED", design[d][1] if d in design else "-",
                  ("met" if design[d][2] else "missed") if d in design else "-"] for d, m, ok in ours]))
    print("'!' marks a figure whose run lost or damaged bytes.")
    print()
    for key in ("libserialport_access", "pyserial_version", "host_name", "num_cpus", "mhz_per_cpu", "date"):
        if key in context:
            print("%s: %s" % (key, context[key]))
    errors = []
    for key, impls in sorted(rows.items()):
        for impl, entry in sorted(impls.items()):
            name = "/".join((key[0], impl) + key[1:])
            if entry.get("error_occurred"):
                errors.append("%s: %s" % (name, entry.get("error_message")))
            for counter in DATA_COUNTERS:
                if entry.get(counter):
                    errors.append("%s: %s=%g" % (name, counter, entry[counter]))
    if errors:
        print("\nERRORS (rows with these are not valid figures):")
        for e in errors:
            print("  " + e)


if __name__ == "__main__":
    main(sys.argv[1:])
