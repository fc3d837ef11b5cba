#!/usr/bin/python3
"""Prints the benchmark table from the JSON files of one run: Google
Benchmark's output of the C++ programs and the pyserial peer's.

Usage: report.py FILE.json...
"""

import json
import os
import sys

IMPLS = ["serialscf", "floor", "design_floor", "floor_batched", "asio", "libserialport", "pyserial"]
DRAIN_IMPLS = [i for i in IMPLS if i != "floor_batched"]
PEERS = ["asio", "libserialport", "pyserial"]
LINE_RATE = 921600 / 10  # bytes per second of a 921,600-baud 8N1 line


def short_name(name):
    """Drops Google Benchmark's suffixes (min_time:..., real_time, ...)."""
    parts = [p for p in name.split("/") if ":" not in p and p not in ("real_time", "manual_time")]
    return tuple(parts)


DATA_COUNTERS = ("lost_bytes", "bad_bytes", "bad_bursts", "failed_lanes")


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
        entry["repetitions"] = len(entries)
        rows.setdefault(key[0], {})[key[1]] = entry
    return rows, context


def intact(entry):
    return entry is not None and not entry.get("error_occurred") and not any(entry.get(c) for c in DATA_COUNTERS)


def value(entry, key):
    if entry is None or entry.get("error_occurred"):
        return None
    return entry.get(key)


def cell(entry, key, scale=1.0, digits=2):
    if entry is None:
        return "-"
    if entry.get("error_occurred"):
        return "error"
    v = entry.get(key)
    return "-" if v is None else mark(entry, "%.*f" % (digits, v * scale))


def mark(entry, text):
    """A figure whose run lost or damaged bytes carries a '!'."""
    return text + "!" if entry is not None and any(entry.get(c) for c in DATA_COUNTERS) else text


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def fmt_ratio(r):
    return "-" if r is None else "%.2f" % r


def table(title, header, lines):
    widths = [max(len(str(row[i])) for row in [header] + lines) for i in range(len(header))]
    out = [title]
    for row in [header] + lines:
        out.append("  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(row, widths))))
    return "\n".join(out)


def main(paths):
    rows, context = load(paths)
    goals = []  # (description, measured, met)
    errors = []
    for key, impls in sorted(rows.items()):
        for impl, entry in impls.items():
            if entry.get("error_occurred"):
                errors.append("%s/%s: %s" % (key[0], "/".join((impl,) + key[1:]), entry.get("error_message")))
            for counter in DATA_COUNTERS:
                if entry.get(counter):
                    errors.append("%s %s: %s=%g" % ("/".join(key), impl, counter, entry[counter]))

    def us_per_byte(entry):
        bps = value(entry, "bytes_per_second")
        return None if not bps else 1e6 / bps

    # 1. Send
    lines = []
    for size in ["1", "12", "64", "512", "4096"]:
        impls = rows.get(("Send", size), {})
        t = {impl: us_per_byte(impls.get(impl)) for impl in IMPLS}
        ours = t["serialscf"]
        line = [size] + [mark(impls.get(i), "%.2f" % t[i]) if t[i] is not None else cell(impls.get(i), "x")
                         for i in IMPLS]
        line += [fmt_ratio(ratio(ours, t[i])) for i in ["floor", "design_floor", "floor_batched"] + PEERS]
        bps = value(impls.get("serialscf"), "bytes_per_second")
        line.append("-" if bps is None else "%.0f" % (bps / 1000))
        lines.append(line)
        goals.append(("Send %s B: every byte arrives, in order" % size, "ok" if intact(impls.get("serialscf")) else
                      "lost %g, wrong %g" % (impls.get("serialscf", {}).get("lost_bytes", 0),
                                            impls.get("serialscf", {}).get("bad_bytes", 0)),
                      intact(impls.get("serialscf"))))
        n = int(size)
        if n >= 64:
            r = ratio(ours, t["floor"])
            goals.append(("Send %s B: within 1.25x of the one-byte write floor" % size, fmt_ratio(r), r is not None and r <= 1.25))
        if n >= 512:
            r = ratio(ours, t["asio"])
            goals.append(("Send %s B: within 1.10x of Asio's one-byte write_some" % size, fmt_ratio(r), r is not None and r <= 1.10))
        goals.append(("Send %s B: at least 2x a 921,600-baud line (184,320 B/s)" % size,
                      "-" if bps is None else "%.0f B/s" % bps, bps is not None and bps >= 2 * LINE_RATE))
        for peer in ("pyserial", "libserialport"):
            r = ratio(ours, t[peer])
            goals.append(("Send %s B: ahead of %s" % (size, peer), fmt_ratio(r), r is not None and r < 1))
    print(table("1. SEND: microseconds per byte (lower is better); xNAME = serialscf time / NAME time",
                ["packet B"] + IMPLS + ["x floor", "x design", "x batched", "x asio", "x libserialport",
                                        "x pyserial", "serialscf kB/s"], lines))
    over = rows.get(("Overhead",), {})
    if over:
        print("   per-call costs on the raw slave: " + ", ".join(
            "%s %s us" % (name.replace("_", " "), cell(entry, "real_time", 1e-3, 2)) for name, entry in sorted(over.items())))
    print()

    # 2. Drain
    lines = []
    for burst in ["64", "256", "4096"]:
        for length in ["256", "4096"]:
            impls = rows.get(("Drain", burst, length), {})
            mb = {impl: value(impls.get(impl), "bytes_per_second") for impl in IMPLS}
            ours = mb["serialscf"]
            line = ["%s / %s" % (burst, length)] + [cell(impls.get(i), "bytes_per_second", 1e-6, 1) for i in DRAIN_IMPLS]
            # time ratios: how much longer serialscf takes than each
            line += [fmt_ratio(ratio(mb[i], ours)) for i in ["floor", "design_floor"] + PEERS]
            line.append(cell(impls.get("serialscf"), "reads_per_burst", 1, 1))
            lines.append(line)
            r = ratio(mb["floor"], ours)
            if int(burst) >= 512:
                goals.append(("Drain %s/%s: within 1.15x of FIONREAD + read" % (burst, length), fmt_ratio(r),
                              r is not None and r <= 1.15))
            for peer in PEERS:
                r = ratio(mb[peer], ours)
                goals.append(("Drain %s/%s: ahead of %s" % (burst, length, peer), fmt_ratio(r), r is not None and r < 1))
    print(table("2. READ DRAIN: MB/s (higher is better); xNAME = serialscf time / NAME time",
                ["burst / read"] + DRAIN_IMPLS + ["x floor", "x design", "x asio", "x libserialport", "x pyserial",
                                                  "reads/burst"],
                lines))
    print()

    # 3. Latency
    impls = rows.get(("Latency",), {})
    lines = []
    for key in ("p50_us", "p99_us"):
        v = {impl: value(impls.get(impl), key) for impl in IMPLS}
        lines.append([key.replace("_us", "")] + [cell(impls.get(i), key, 1, 1) for i in DRAIN_IMPLS] +
                     [fmt_ratio(ratio(v["serialscf"], v[i])) for i in ["floor", "design_floor"] + PEERS])
        if key == "p50_us":
            r = ratio(v["serialscf"], v["floor"])
            goals.append(("First byte median: within 1.25x of poll + read", fmt_ratio(r), r is not None and r <= 1.25))
        for peer in PEERS:
            r = ratio(v["serialscf"], v[peer])
            goals.append(("First byte %s: ahead of %s" % (key[:3], peer), fmt_ratio(r), r is not None and r < 1))
    print(table("3. FIRST-BYTE LATENCY: microseconds from the peer's write to the read returning it",
                ["percentile"] + DRAIN_IMPLS + ["x floor", "x design", "x asio", "x libserialport", "x pyserial"],
                lines))
    print()

    # 4. Idle
    impls = rows.get(("Idle",), {})
    print(table("4. IDLE: CPU microseconds per second of a 1 s read wait with nothing arriving",
                ["metric"] + DRAIN_IMPLS,
                [["cpu us/s"] + [cell(impls.get(i), "cpu_us_per_s", 1, 1) for i in DRAIN_IMPLS],
                 ["waited s"] + [cell(impls.get(i), "waited_s", 1, 3) for i in DRAIN_IMPLS]]))
    cpu = value(impls.get("serialscf"), "cpu_us_per_s")
    goals.append(("Idle: under 500 us of CPU per second of waiting", "-" if cpu is None else "%.1f us/s" % cpu,
                  cpu is not None and cpu < 500))
    print()

    # 5. Scale
    lines = []
    cores = os.cpu_count() or 1
    for impl in ["serialscf", "floor"] + PEERS:
        single = value(rows.get(("Scale", "1"), {}).get(impl), "bytes_per_second")
        single_cores = value(rows.get(("Scale", "1"), {}).get(impl), "machine_cores")
        for ports in ["1", "8", "64"]:
            entry = rows.get(("Scale", ports), {}).get(impl)
            bps = value(entry, "bytes_per_second")
            used = min(cores, int(ports))
            strict = ratio(bps, None if single is None else single * used)
            busy = value(entry, "machine_cores")
            per_core = ratio(ratio(bps, busy), ratio(single, single_cores))
            lines.append([impl, ports, cell(entry, "bytes_per_second", 1e-3, 1), fmt_ratio(ratio(bps, single)),
                          fmt_ratio(strict), cell(entry, "cpu_ns_per_byte", 1, 0),
                          cell(entry, "machine_cpu_ns_per_byte", 1, 0), cell(entry, "process_cores", 1, 2),
                          cell(entry, "machine_cores", 1, 2), fmt_ratio(per_core)])
            if impl == "serialscf":
                goals.append(("Scale %s ports: every byte checked arrives" % ports, "ok" if intact(entry) else
                              "lost %g, wrong %g" % ((entry or {}).get("lost_bytes", 0), (entry or {}).get("bad_bytes", 0)),
                              intact(entry)))
            if impl == "serialscf" and ports == "64":
                goals.append(("Scale 64 ports: aggregate >= 0.6 x single-port x %d cores" % used, fmt_ratio(strict),
                              strict is not None and strict >= 0.6))
                goals.append(("Scale 64 ports: bytes per busy core >= 0.6 x single-port's", fmt_ratio(per_core),
                              per_core is not None and per_core >= 0.6))
    print(table("5. SCALE: ports each with a sending and a reading thread, the far end echoing, every byte checked",
                ["impl", "ports", "aggregate kB/s", "x 1 port", "/(1 port x cores)", "process CPU ns/B",
                 "machine CPU ns/B", "process cores", "machine cores", "per busy core vs 1 port"], lines))
    print("   cores on this machine: %d; 'cores' in /(1 port x cores) = min(ports, %d)" % (cores, cores))
    print()

    met = sum(1 for g in goals if g[2])
    print("'!' marks a figure whose run lost or damaged bytes (see ERRORS below).")
    print()
    print(table("GOALS: %d of %d met" % (met, len(goals)), ["goal", "measured", "status"],
                [[d, m, "met" if ok else "MISSED"] for d, m, ok in goals]))
    print()
    for key in ("libserialport_access", "pyserial_version", "host_name", "num_cpus", "mhz_per_cpu", "date"):
        if key in context:
            print("%s: %s" % (key, context[key]))
    if errors:
        print("\nERRORS (rows with these are not figures):")
        for e in errors:
            print("  " + e)


if __name__ == "__main__":
    main(sys.argv[1:])
