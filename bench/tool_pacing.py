#!/usr/bin/python3
"""How close serialscf send keeps to the line's own time: 1 MiB at each speed
to a pseudo-terminal whose far end reads as fast as it can. The goal is the
line time of the bytes, start, data and stop bits each, within 1.05 times.
The last row is the transport's own time for the same bytes, with no pacing
(the highest speed there is): no pacing can take less.
    bench/tool_pacing.py PROGRAM [SPEED ...]"""
import os
import subprocess
import sys
import tempfile
import threading
import time
import tty

SIZE = 1 << 20
GOAL = 1.05
BITS_PER_BYTE = 10  # 8N1
UNPACED = 4294967295  # the highest speed the program takes: a line time of nothing


def drain(master, counted):
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            return
        if not chunk:
            return
        counted[0] += len(chunk)


def run(program, speed, path):
    master, slave = os.openpty()
    tty.setraw(slave)
    port = os.ttyname(slave)
    counted = [0]
    reader = threading.Thread(target=drain, args=(master, counted), daemon=True)
    reader.start()
    start = time.monotonic()
    done = subprocess.run([program, "send", "--port", port, "--baud", str(speed), "--file", path],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    os.close(slave)
    reader.join(timeout=5)
    os.close(master)
    if done.returncode != 0 or counted[0] != SIZE:
        sys.exit(f"serialscf send at {speed}: status {done.returncode}, {counted[0]} bytes arrived\n"
                 + done.stderr.decode(errors="replace"))
    return seconds


def main():
    program = sys.argv[1]
    speeds = [int(s) for s in sys.argv[2:]] or [115200, 921600, 4000000]
    with tempfile.NamedTemporaryFile(prefix="serialscf-pacing-") as data:
        data.write(os.urandom(SIZE))
        data.flush()
        print("serialscf send, 1 MiB to a pseudo-terminal (the whole run, start to exit)")
        print(f"{'speed':>10}  {'line s':>8}  {'run s':>8}  {'x line':>7}  goal <= {GOAL:.2f}")
        for speed in speeds:
            line = SIZE * BITS_PER_BYTE / speed
            seconds = run(program, speed, data.name)
            ratio = seconds / line
            print(f"{speed:>10}  {line:>8.2f}  {seconds:>8.2f}  {ratio:>7.3f}  {'ok' if ratio <= GOAL else 'MISSED'}")
        print(f"{'unpaced':>10}  {'':>8}  {run(program, UNPACED, data.name):>8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
