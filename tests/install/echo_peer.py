#!/usr/bin/env python3
"""Runs a program against a pseudo-terminal line whose far end echoes.

Makes a pseudo-terminal pair, runs PROGRAM with every argument "{port}"
replaced by the slave's path, and writes back on the master whatever arrives
there, until the program ends (at most TIMEOUT seconds). Prints the program's
output and exits with its status.

Usage: echo_peer.py PROGRAM [ARGUMENT...]
"""
import os
import pty
import select
import subprocess
import sys
import time
import tty

TIMEOUT = 60.0


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    master, slave = pty.openpty()
    tty.setraw(slave)  # no line discipline echoes or edits before the program sets the line up
    port = os.ttyname(slave)
    command = [argument.replace("{port}", port) for argument in sys.argv[1:]]
    program = subprocess.Popen(command)
    deadline = time.monotonic() + TIMEOUT
    # The peer keeps its slave descriptor, so the master never reads a hang-up.
    while program.poll() is None and time.monotonic() < deadline:
        if select.select([master], [], [], 0.05)[0]:
            os.write(master, os.read(master, 4096))
    if program.poll() is None:
        program.kill()
        program.wait()
        print(f"echo_peer: {command[0]} did not end within {TIMEOUT:.0f} s", flush=True)
        return 1
    os.close(master)
    os.close(slave)
    return program.returncode


if __name__ == "__main__":
    sys.exit(main())
