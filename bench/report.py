#!/usr/bin/python3
"""Prints the benchmark table from the JSON files of one run: Google
Benchmark's output of the C++ programs and the pyserial peer's.

Usage: report.py FILE.json...
"""

import json
import os
import sys

IMPLS = ["serialscf", "floor", "design_floor", "floor_batched", "asio", "libserialport", "pyserial"]
READ_IMPLS = [i for i in IMPLS if i != "floor_batched"]
PEERS = ["asio", "libserialport", "pyserial"]
LINE_RATE = 921600 / 10  # bytes per second of a 921,600-baud 8N1 line
DATA_COUNTERS = ("lost_bytes", "bad_bytes", "bad_bursts", "failed_lanes")
SEND_SIZES = ["1", "12", "64", "512", "4096"]
DRAIN_CASES = [(b, l) for b in ["64", "256", "4096"] for l in ["256", "4096"]]
SCALE_PORTS = ["1", "8", "64"]

LEGEND = """\
How to read: every figure comes from this one run. 'floor' is the pseudo-terminal's
own system calls (one-byte write per byte; FIONREAD + read to drain; poll + read to
wait). 'design_floor' makes exactly the system calls of the transport's design over
the POSIX layer (per packet or read: FIONREAD + TIOCOUTQ status query, the purge's
TIOCOUTQ, the wait path's non-blocking read), so serialscf / design_floor
is what the transport and layer add in user space, and design_floor / floor what the
design itself costs. 'xNAME' = serialscf's time / NAME's time: below 1.00 serialscf
is faster. Send, drain and latency figures are medians of 15 short repetitions
shuffled among all cases of the same program."""


def short_name(name):
    """Drops Google Benchmark's suffixes (min_time:..., real_time, ...)."""
    return tuple(p for p in name.split("/") if ":" not in p and p not in ("real_time", "manual_time"))


def load(paths):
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

    def __init__(self, rows):
        self.rows = rows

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


def goals(f, who):
    """(goal, measured, met) for `who`, serialscf or the design's floor."""
    out = []

    def add(text, measured, ok):
        out.append((text, measured, ok))

    def ahead(text, mine, theirs, lower_is_better=True):
        r = ratio(mine, theirs) if lower_is_better else ratio(theirs, mine)
        add(text, fmt(r), r is not None and r < 1)

    for size in SEND_SIZES:
        e = f.entry(("Send", size), who)
        if e is None:
            continue
        add("Send %s B: every byte arrives, in order" % size,
            "ok" if not damaged(e) else "lost %g, wrong %g" % (e.get("lost_bytes", 0), e.get("bad_bytes", 0)),
            not damaged(e) and not e.get("error_occurred"))
        t = f.send_us(size, who)
        if int(size) >= 64:
            r = ratio(t, f.send_us(size, "floor"))
            add("Send %s B: within 1.25x of the one-byte write floor" % size, fmt(r), r is not None and r <= 1.25)
        if int(size) >= 512:
            r = ratio(t, f.send_us(size, "asio"))
            add("Send %s B: within 1.10x of Asio's one-byte write_some" % size, fmt(r), r is not None and r <= 1.10)
        bps = f.send_bps(size, who)
        add("Send %s B: at least 184,320 B/s (2x a 921,600-baud line)" % size,
            "-" if bps is None else "%.0f B/s" % bps, bps is not None and bps >= 2 * LINE_RATE)
        for peer in ("pyserial", "libserialport"):
            ahead("Send %s B: ahead of %s" % (size, peer), t, f.send_us(size, peer))
    for burst, length in DRAIN_CASES:
        mine = f.drain_bps(burst, length, who)
        if mine is None:
            continue
        if int(burst) >= 512:
            r = ratio(f.drain_bps(burst, length, "floor"), mine)
            add("Drain %s/%s: within 1.15x of FIONREAD + read" % (burst, length), fmt(r),
                r is not None and r <= 1.15)
        for peer in PEERS:
            ahead("Drain %s/%s: ahead of %s" % (burst, length, peer), mine, f.drain_bps(burst, length, peer),
                  lower_is_better=False)
    p50 = f.latency("p50_us", who)
    if p50 is not None:
        r = ratio(p50, f.latency("p50_us", "floor"))
        add("First byte median: within 1.25x of poll + read", fmt(r), r is not None and r <= 1.25)
        for key in ("p50_us", "p99_us"):
            for peer in PEERS:
                ahead("First byte %s: ahead of %s" % (key[:3], peer), f.latency(key, who), f.latency(key, peer))
    cpu = f.idle(who)
    if cpu is not None:
        add("Idle: under 500 us of CPU per second of waiting", "%.1f us/s" % cpu, cpu < 500)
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


def main(paths):
    rows, context = load(paths)
    f = Figures(rows)
    print(LEGEND)
    print()

    lines = []
    for size in SEND_SIZES:
        t = {impl: f.send_us(size, impl) for impl in IMPLS}
        line = [size] + [mark(f.entry(("Send", size), i), "%.2f" % t[i]) if t[i] is not None
                         else cell(f.entry(("Send", size), i), "x") for i in IMPLS]
        line += [fmt(ratio(t["serialscf"], t[i])) for i in ["floor", "design_floor", "floor_batched"] + PEERS]
        line.append(cell(f.entry(("Send", size), "serialscf"), "bytes_per_second", 1e-3, 0))
        lines.append(line)
    print(table("1. SEND: microseconds per byte (lower is better)",
                ["packet B"] + IMPLS + ["x floor", "x design", "x batched", "x asio", "x libserialport",
                                        "x pyserial", "serialscf kB/s"], lines))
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
        line += [fmt(ratio(mb[i], mb["serialscf"])) for i in ["floor", "design_floor"] + PEERS]
        line.append(cell(f.entry(("Drain", burst, length), "serialscf"), "reads_per_burst", 1, 1))
        lines.append(line)
    print(table("2. READ DRAIN: MB/s (higher is better), burst written by the peer / ReadData length",
                ["burst / read"] + READ_IMPLS + ["x floor", "x design", "x asio", "x libserialport", "x pyserial",
                                                 "reads/burst"], lines))
    print()

    lines = []
    for key in ("p50_us", "p99_us"):
        v = {impl: f.latency(key, impl) for impl in READ_IMPLS}
        lines.append([key[:3]] + [cell(f.entry(("Latency",), i), key, 1, 1) for i in READ_IMPLS] +
                     [fmt(ratio(v["serialscf"], v[i])) for i in ["floor", "design_floor"] + PEERS])
    print(table("3. FIRST-BYTE LATENCY: microseconds from the peer's write to the read returning it",
                ["percentile"] + READ_IMPLS + ["x floor", "x design", "x asio", "x libserialport", "x pyserial"],
                lines))
    print()

    print(table("4. IDLE: CPU microseconds per second of a 1 s read wait with nothing arriving (RUSAGE_SELF)",
                ["metric"] + READ_IMPLS,
                [["cpu us/s"] + [cell(f.entry(("Idle",), i), "cpu_us_per_s", 1, 1) for i in READ_IMPLS],
                 ["waited s"] + [cell(f.entry(("Idle",), i), "waited_s", 1, 3) for i in READ_IMPLS]]))
    print()

    lines = []
    for impl in ["serialscf", "floor", "design_floor"] + PEERS:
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

    ours = goals(f, "serialscf")
    design = {g[0]: g for g in goals(f, "design_floor")}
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
