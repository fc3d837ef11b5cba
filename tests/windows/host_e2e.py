#!/usr/bin/env python3
"""The far end of the Windows host test's COM port.

Makes a pseudo-terminal pair, links the Wine prefix's COMn to the slave, runs
WindowsHostTest.exe under Wine and serves its "peer REQUEST" lines on the
master:

  speed BAUD    the line speed the host set, as the peer sees it (tcgetattr)
  expect HEX    these bytes arrive at the peer, and nothing before them
  send HEX      the peer sends these bytes; answered once the host's side has them queued
  trickle HEX   the peer sends these bytes one at a time, 0 to 800 us apart; answered after the last
  hang-up       the peer closes its end of the line
  slow-read N   the peer starts reading N bytes at about 2.5 KB/s, in the background
  slow-check HEX  those bytes came, all of them, once and in order
  renew         a new line behind the same COMn
  flow FLAGS    the line's flow control is these of crtscts, ixon, ixoff and no other;
                with ixon or ixoff, DC1 and DC3 start and stop it

Usage: host_e2e.py WINE_RUN HOST_EXE PORT [road|trickle|flow|stop|slow]
"""
import fcntl
import os
import pty
import random
import select
import struct
import subprocess
import sys
import termios
import threading
import time

WAIT = 3.0  # seconds the line gets to deliver bytes


class Line:
    """A pseudo-terminal pair. The driver keeps a slave descriptor of its own
    only to see the host's input queue; it never reads from it."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.path = os.ttyname(self.slave)

    def queued_for_host(self):
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None


def link(prefix, port, line):
    dosdevices = os.path.join(prefix, "dosdevices")
    if not os.path.isdir(dosdevices):
        raise SystemExit(f"no Wine prefix at {prefix}: the WinePrefix fixture makes it")
    target = os.path.join(dosdevices, port.lower())
    staged = target + ".new"
    if os.path.lexists(staged):
        os.unlink(staged)
    os.symlink(line.path, staged)
    os.replace(staged, target)
    print(f"driver: {port} is {line.path}", flush=True)


def speed(line, baud):
    wanted = getattr(termios, f"B{baud}")
    attributes = termios.tcgetattr(line.master)
    ispeed, ospeed = attributes[4], attributes[5]
    if ospeed != wanted or ispeed != wanted:
        return f"the line runs at codes {ispeed}/{ospeed}, not B{baud} ({wanted})"
    return None


def expect(line, wanted):
    got = b""
    deadline = time.monotonic() + WAIT
    while len(got) < len(wanted):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([line.master], [], [], left)[0]:
            break
        got += os.read(line.master, len(wanted) - len(got))
    if got != wanted:
        return f"the peer got {got.hex() or 'nothing'}, not {wanted.hex()}"
    return None


def flow(line, wanted):
    iflag, _, cflag, _, _, _, cc = termios.tcgetattr(line.master)
    got = {"crtscts": bool(cflag & termios.CRTSCTS), "ixon": bool(iflag & termios.IXON),
           "ixoff": bool(iflag & termios.IXOFF)}
    if got != {name: name in wanted for name in got}:
        return f"the line's flow control is {got}, not {wanted or 'none'}"
    if (got["ixon"] or got["ixoff"]) and (cc[termios.VSTART], cc[termios.VSTOP]) != (b"\x11", b"\x13"):
        return f"the start and stop characters are {cc[termios.VSTART]!r} and {cc[termios.VSTOP]!r}"
    return None


def send(line, data):
    before = line.queued_for_host()
    os.write(line.master, data)
    deadline = time.monotonic() + WAIT
    while line.queued_for_host() < before + len(data):
        if time.monotonic() > deadline:
            return f"only {line.queued_for_host()} of {len(data)} bytes reached the host's queue"
        time.sleep(0.005)
    return None


def trickle(line, data):
    gaps = random.Random()
    for byte in data:
        os.write(line.master, bytes([byte]))
        time.sleep(gaps.uniform(0, 0.0008))
    return None


class SlowReader:
    """Reads `size` bytes from the master, 256 bytes every 100 ms: slower
    than the host writes under Wine, so that the pty holds bytes written
    when a packet starts."""

    def __init__(self, line, size):
        self.got = b""
        self.thread = threading.Thread(target=self.run, args=(line.master, size), daemon=True)
        self.thread.start()

    def run(self, master, size):
        deadline = time.monotonic() + 20
        while len(self.got) < size and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                self.got += os.read(master, min(256, size - len(self.got)))
            time.sleep(0.1)


def slow_check(reader, wanted):
    reader.thread.join()
    if reader.got != wanted:
        return f"the peer got {len(reader.got)} of {len(wanted)} bytes, intact: {wanted.startswith(reader.got)}"
    return None


def serve(host, line, prefix, port):
    """Answers the host's requests until it ends; returns the lines it printed."""
    printed = []
    reader = None
    for text in host.stdout:
        text = text.rstrip("\r\n")
        shown = text if len(text) <= 200 else text[:200] + f"... ({len(text)} characters)"
        print(f"host: {shown}", flush=True)
        printed.append(text)
        if not text.startswith("peer "):
            continue
        verb, _, argument = text[5:].partition(" ")
        if verb == "speed":
            problem = speed(line, int(argument))
        elif verb == "expect":
            problem = expect(line, bytes.fromhex(argument))
        elif verb == "flow":
            problem = flow(line, argument.split())
        elif verb == "send":
            problem = send(line, bytes.fromhex(argument))
        elif verb == "trickle":
            problem = trickle(line, bytes.fromhex(argument))
        elif verb == "slow-read":
            reader = SlowReader(line, int(argument))
            problem = None
        elif verb == "slow-check":
            problem = slow_check(reader, bytes.fromhex(argument))
        elif verb == "hang-up":
            line.close()
            problem = None
        elif verb == "renew":
            line.close()
            line.__init__()
            link(prefix, port, line)
            problem = None
        else:
            problem = f"no such request: {verb}"
        answer = "done" if problem is None else f"error {problem}"
        print(f"driver: {answer}", flush=True)
        host.stdin.write(answer + "\n")
        host.stdin.flush()
    return printed


def main():
    if len(sys.argv) not in (4, 5):
        raise SystemExit(__doc__)
    wine_run, host_exe, port = sys.argv[1:4]
    mode = sys.argv[4] if len(sys.argv) == 5 else "road"
    prefix = subprocess.run([wine_run, "--prefix"], check=True, capture_output=True, text=True).stdout.strip()
    line = Line()
    link(prefix, port, line)
    try:
        with subprocess.Popen([wine_run, host_exe, mode, port], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace") as host:
            printed = serve(host, line, prefix, port)
            status = host.wait()
    finally:
        line.close()
        os.unlink(os.path.join(prefix, "dosdevices", port.lower()))
    if status != 0 or f"{mode}: every step passed" not in printed:
        print(f"driver: the host ended with status {status} before every step passed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
