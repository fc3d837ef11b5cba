#!/usr/bin/env python3
"""How `serialscf open` ends, from the keyboard and from outside: one table,
held to the same words and exit status by the Linux program on a
pseudo-terminal and by the Windows program under Wine at a pseudo-terminal
(where Wine's console turns a typed Ctrl-C into a console control event).

The port is a second pseudo-terminal pair: its slave itself on Linux, a COMn
the Wine prefix links to it under Wine.

Usage: keyboard_end.py linux SERIALSCF
       keyboard_end.py wine WINE_RUN SERIALSCF_EXE COMn"""
import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import termios
import time

WAIT = 30.0  # seconds a step may take: Wine's first console read can take ten
SUMMARY = "{} sent, 0 bytes received, 0 errors; {}"

# (name, keys typed one group at a time, bytes the device gets, summary words, exit status)
KEYBOARD_CASES = [
    ("Ctrl-] the end key", ["ab", "\x1d"], b"ab", SUMMARY.format("2 bytes", "ended from the keyboard"), 0),
    ("Ctrl-C typed is a key, not an interrupt", ["ab", "\x03"], b"ab",
     SUMMARY.format("2 bytes", "ended from the keyboard"), 0),
    # Wine's console must hand the Ctrl-C back as the key: after Ctrl-T it is a byte.
    ("Ctrl-T Ctrl-C sends 0x03", ["a", "\x14", "\x03", "\x1d"], b"a\x03",
     SUMMARY.format("2 bytes", "ended from the keyboard"), 0),
]
# An interrupt from outside, no keyboard: the status a shell gives SIGINT.
PIPED_CASE = ("SIGINT with piped input is an interrupt", b"hi", SUMMARY.format("2 bytes", "interrupted"),
              128 + signal.SIGINT)


class Port:
    """The device's end of the line and the name the program opens."""

    def __init__(self, platform):
        self.master, self.slave = pty.openpty()
        attributes = termios.tcgetattr(self.master)
        attributes[3] &= ~(termios.ECHO | termios.ICANON)  # the device echoes nothing back
        termios.tcsetattr(self.master, termios.TCSANOW, attributes)
        self.link = None
        self.received = b""
        self.name = os.ttyname(self.slave)
        if platform.wine:
            self.link = os.path.join(platform.prefix, "dosdevices", platform.com.lower())
            if os.path.lexists(self.link):
                os.unlink(self.link)
            os.symlink(self.name, self.link)
            self.name = platform.com

    def receive(self, count, seconds=WAIT):
        """What came, once `count` bytes have or the time is up."""
        deadline = time.monotonic() + seconds
        while len(self.received) < count and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.05)[0]:
                self.received += os.read(self.master, 4096)
        return self.received

    def close(self):
        if self.link and os.path.lexists(self.link):
            os.unlink(self.link)
        os.close(self.master)
        os.close(self.slave)


class Platform:
    def __init__(self, argv):
        self.wine = argv[0] == "wine"
        if self.wine:
            self.run, program, self.com = argv[1:4]
            self.command = [self.run, program]
            self.prefix = subprocess.run([self.run, "--prefix"], capture_output=True, text=True,
                                         check=True).stdout.strip()
        else:
            self.command = [argv[1]]


def status_of(code):
    """A program ended by a signal (a negative code) counts as a shell counts it."""
    return 128 - code if code < 0 else code


def unread(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def keyboard_case(platform, name, groups, device_gets, words, status):
    port = Port(platform)
    keyboard_master, keyboard_slave = pty.openpty()
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            fcntl.ioctl(keyboard_slave, termios.TIOCSCTTY, 0)
            for fd in range(3):
                os.dup2(keyboard_slave, fd)
            os.execv(platform.command[0], platform.command + ["open", "--port", port.name])
        finally:
            os._exit(127)
    screen = b""

    def read_screen(seconds, until=None):
        nonlocal screen
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not (until and until in screen):
            if select.select([keyboard_master], [], [], 0.05)[0]:
                try:
                    screen += os.read(keyboard_master, 4096)
                except OSError:  # the program and its console are gone
                    return

    problems = []
    try:
        read_screen(WAIT, until=b"Ctrl-T ? lists the keys")
        if b"lists the keys" not in screen:
            problems.append("no banner")
        for keys in groups:
            os.write(keyboard_master, keys.encode())
            # Read before the next key: a Ctrl-C at Wine's terminal drops what
            # the console has not read yet, as any terminal's interrupt key
            # does. The terminal takes a moment to queue what was written, and
            # the console to hand on what it read.
            time.sleep(0.05)
            deadline = time.monotonic() + WAIT
            while unread(keyboard_slave) > 0 and time.monotonic() < deadline:
                time.sleep(0.01)
            time.sleep(0.2)
            if keys.isalpha():
                port.receive(len(port.received) + len(keys))
        ended = 0
        deadline = time.monotonic() + WAIT
        while ended == 0 and time.monotonic() < deadline:
            read_screen(0.1)
            ended, wait_status = os.waitpid(pid, os.WNOHANG)
        read_screen(0.5)
        if ended == 0:
            problems.append(f"still running {WAIT:.0f} s after the last key")
        elif status_of(os.waitstatus_to_exitcode(wait_status)) != status:
            problems.append(f"exit status {status_of(os.waitstatus_to_exitcode(wait_status))}, not {status}")
        # Anything more would come within a moment of the end.
        sent = port.receive(len(device_gets) + 1, seconds=0.3)
        if sent != device_gets:
            problems.append(f"the device got {sent!r}, not {device_gets!r}")
        if words.encode() not in screen:
            problems.append(f"no '{words}' in {screen.decode(errors='replace')!r}")
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(keyboard_master)
        os.close(keyboard_slave)
        port.close()
    return problems


def piped_case(platform, name, data, words, status):
    port = Port(platform)
    problems = []
    program = subprocess.Popen(platform.command + ["open", "--port", port.name], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        program.stdin.write(data)
        program.stdin.flush()
        if port.receive(len(data)) != data:
            problems.append(f"the device did not get {data!r}")
        os.killpg(program.pid, signal.SIGINT)
        program.wait(timeout=WAIT)  # input still open: only the interrupt can end it
        errors = program.stderr.read()
        if status_of(program.returncode) != status:
            problems.append(f"exit status {status_of(program.returncode)}, not {status}")
        if words not in errors.decode(errors="replace"):
            problems.append(f"no '{words}' in {errors!r}")
    except subprocess.TimeoutExpired:
        problems.append(f"still running {WAIT:.0f} s after SIGINT")
    finally:
        if program.poll() is None:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait()
        port.close()
    return problems


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("linux", "wine") or (sys.argv[1] == "wine") != (len(sys.argv) == 5):
        raise SystemExit(__doc__)
    platform = Platform(sys.argv[1:])
    failed = 0
    results = [(case[0], keyboard_case(platform, *case)) for case in KEYBOARD_CASES]
    results.append((PIPED_CASE[0], piped_case(platform, *PIPED_CASE)))
    for name, problems in results:
        print(f"{'FAILED' if problems else 'passed'}: {name}" + "".join(f"\n    {p}" for p in problems))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
