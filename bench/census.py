#!/usr/bin/python3
"""System calls of one workload step, per implementation: runs the census
program under `strace -c` with N steps and with none and prints the
difference divided by N. Only the main thread is traced, so the far end's
thread does not count; the drain steps include the burst's one write to the
master and at least one FIONREAD of the wait for it, the same for every row.

Usage: census.py CENSUS_PROGRAM [--json FILE]
  --json FILE  also writes the figures, {step: {impl: {call: per step}}}
"""

import json
import subprocess
import sys
import tempfile

STEPS = ["send:1", "send:64", "drain:64:256", "drain:4096:256", "drain:4096:4096", "wait"]
IMPLS = ["serialscf", "design_floor", "ioctl_floor", "floor"]
LEFT_OUT = ("clone3", "rt_sigprocmask", "mmap", "mprotect", "munmap", "futex")
COUNT = 300


def counts(program, impl, step, n):
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["strace", "-c", "-o", out.name, program, impl, step, str(n)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        calls = {}
        for line in out:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
        return calls


def main(program, json_path=None):
    print("SYSTEM CALLS PER STEP (strace -c, %d steps less 0 steps)" % COUNT)
    figures = {}
    for step in STEPS:
        for impl in IMPLS:
            base = counts(program, impl, step, 0)
            run = counts(program, impl, step, COUNT)
            per = {k: (run.get(k, 0) - base.get(k, 0)) / COUNT for k in run}
            per = {k: round(v, 3) for k, v in per.items() if v >= 0.05 and k not in LEFT_OUT}
            figures.setdefault(step, {})[impl] = per
            print("  %-16s %-13s %s" % (step, impl, ", ".join("%s %.2f" % kv for kv in sorted(per.items()))))
    print("  ('wait' steps start a peer thread each; thread start-up calls are left out)")
    if json_path:
        with open(json_path, "w") as f:
            json.dump(figures, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[3] if len(sys.argv) == 4 and sys.argv[2] == "--json" else None)
