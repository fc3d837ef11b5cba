#!/usr/bin/python3
"""Prints the remote-port table from the JSON rows of serialscf_bench_remote
and bench/pyserial_rfc2217.py, taken in the same run.

Usage: remote_report.py FILE.json...
"""

import json
import sys

WORKLOADS = [
    ("far_to_client", "far end -> client"),
    ("client_to_far", "client -> far end, one-byte writes"),
    ("client_to_far_batched", "client -> far end, one batched write"),
    ("round_trip_p50", "one-byte round trip p50"),
    ("round_trip_p99", "one-byte round trip p99"),
]
IMPLS = ["serialscf", "serialscf_tls", "pyserial", "tcp_floor"]

LEGEND = """\
Remote ports: RFC 2217 through ser2net on 127.0.0.1 serving a pseudo-terminal.
'tcp_floor' is a raw TCP socket to the same server: one send a byte, one recv per
burst, no Telnet. The transport writes one byte at a time, so its send is set
against the floor's one-send-a-byte and pyserial's one-byte writes; pyserial's
batched write is shown for reference only. 'serialscf_tls' is the transport over
ser2net's TLS layer (rfc2217+tls://). 'xNAME' = serialscf's time / NAME's time
(for throughput NAME's rate / serialscf's): below 1.00 serialscf is faster;
'xtls' = the TLS figure against the clear one, the same way round."""


def load(paths):
    rows = {}
    for path in paths:
        with open(path) as f:
            for row in json.load(f):
                rows[(row["workload"], row["impl"])] = (row["value"], row["unit"])
    return rows


def ratio(rows, workload, other, ours_impl="serialscf"):
    ours, theirs = rows.get((workload, ours_impl)), rows.get((workload, other))
    if not ours or not theirs or not ours[0] or not theirs[0]:
        return None
    return theirs[0] / ours[0] if ours[1] == "MB/s" else ours[0] / theirs[0]


def cell(value):
    return "-" if value is None else f"{value:.2f}"


def main(paths):
    rows = load(paths)
    print(LEGEND)
    print()
    header = (f"{'workload':44}" + "".join(f"{i:>14}" for i in IMPLS) +
              f"{'xpyserial':>11}{'xfloor':>8}{'xtls':>7}")
    print(header)
    print("-" * len(header))
    for workload, title in WORKLOADS:
        values = [rows.get((workload, impl)) for impl in IMPLS]
        if not any(values):
            continue
        unit = next(v[1] for v in values if v)
        line = f"{title + ' (' + unit + ')':44}" + "".join(f"{cell(v[0] if v else None):>14}" for v in values)
        print(line + f"{cell(ratio(rows, workload, 'pyserial')):>11}{cell(ratio(rows, workload, 'tcp_floor')):>8}"
              f"{cell(ratio(rows, workload, 'serialscf', 'serialscf_tls')):>7}")
    print()
    goals = [
        ("far end -> client ahead of pyserial", ratio(rows, "far_to_client", "pyserial"), 1.0),
        ("round trip p50 ahead of pyserial", ratio(rows, "round_trip_p50", "pyserial"), 1.0),
        ("client -> far end within 1.25x of the one-send-a-byte floor",
         ratio(rows, "client_to_far", "tcp_floor"), 1.25),
        ("TLS: far end -> client within 1.25x of clear",
         ratio(rows, "far_to_client", "serialscf", "serialscf_tls"), 1.25),
        ("TLS: round trip p50 within 1.05x of clear",
         ratio(rows, "round_trip_p50", "serialscf", "serialscf_tls"), 1.05),
        ("TLS: client -> far end within 1.5x of clear's one-byte writes",
         ratio(rows, "client_to_far", "serialscf", "serialscf_tls"), 1.5),
    ]
    for name, value, limit in goals:
        verdict = "n/a" if value is None else ("met" if value <= limit else "MISSED")
        print(f"goal: {name}: {cell(value)} (<= {limit:.2f}) {verdict}")


if __name__ == "__main__":
    main(sys.argv[1:])
