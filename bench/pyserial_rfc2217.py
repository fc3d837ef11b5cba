#!/usr/bin/python3
"""pyserial's rfc2217:// client through ser2net on loopback, serving a
pseudo-terminal made here, on the same workloads as serialscf_bench_remote:
throughput each way and the one-byte round trip. Prints JSON rows.

The far end runs in a child process, so that it never competes with the
measured client for the interpreter lock. '?ign_set_control' is needed: ser2net
serving a pty does not answer SET-CONTROL, since a pty has no modem lines.
"""

import json
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import tty

import serial

FAR_TO_CLIENT = 512 * 1024
CLIENT_TO_FAR = 256 * 1024
ROUND_TRIPS = 300
REPETITIONS = 3


def letters(size):
    return bytes(ord("a") + i % 26 for i in range(size))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """A ser2net of its own on 127.0.0.1 serving a fresh pty, one client at a time."""

    def __init__(self):
        self.master, slave = pty.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(slave)
        os.close(slave)
        self.folder = tempfile.mkdtemp(prefix="serialscf-bench-")
        self.port = free_port()
        config = os.path.join(self.folder, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("connection: &device\n"
                    f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}\n"
                    f"  connector: serialdev,{self.path},local\n"
                    "  options:\n    max-connections: 1\n    kickolduser: false\n")
        self.process = subprocess.Popen(["ser2net", "-n", "-u", "-c", config, "-P",
                                         os.path.join(self.folder, "pid")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not self.listening():
            time.sleep(0.01)

    def listening(self):
        wanted = "0100007F:%04X" % self.port
        with open("/proc/net/tcp") as f:
            return any(line.split()[1] == wanted and line.split()[3] == "0A" for line in f.readlines()[1:])

    def close(self):
        self.process.terminate()
        self.process.wait(5)
        os.close(self.master)
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        os.rmdir(self.folder)


def far_end(server, job):
    """Runs `job(master, report)` in a child; returns a function that waits for its report."""
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(reader)
        try:
            job(server.master, lambda text: os.write(writer, text.encode()))
        finally:
            os._exit(0)
    os.close(writer)

    def finish(wait=60):
        ready, _, _ = select.select([reader], [], [], wait)
        text = os.read(reader, 64).decode() if ready else ""
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
        os.close(reader)
        return text
    return finish


def write_all(fd, data):
    view = memoryview(data)
    while view:
        select.select([], [fd], [], 1)
        try:
            view = view[os.write(fd, view):]
        except BlockingIOError:
            pass


def far_to_client(port, server):
    data = letters(FAR_TO_CLIENT)
    start = time.monotonic()
    finish = far_end(server, lambda fd, report: (write_all(fd, data), report("done")))
    got = 0
    while got < len(data) and time.monotonic() - start < 60:
        got += len(port.read(port.in_waiting or 1))
    seconds = time.monotonic() - start
    finish()
    return len(data) / seconds / 1e6 if got == len(data) else 0.0


def count_bytes(size):
    def job(fd, report):
        got = 0
        while got < size:
            select.select([fd], [], [], 1)
            try:
                got += len(os.read(fd, 65536))
            except BlockingIOError:
                pass
        report("done")
    return job


def client_to_far(port, server, batched):
    data = letters(CLIENT_TO_FAR)
    start = time.monotonic()
    finish = far_end(server, count_bytes(len(data)))
    if batched:
        port.write(data)
    else:
        for i in range(len(data)):
            port.write(data[i:i + 1])
    done = finish() == "done"
    seconds = time.monotonic() - start
    return len(data) / seconds / 1e6 if done else 0.0


def echo(fd, report):
    while True:
        select.select([fd], [], [], 1)
        try:
            byte = os.read(fd, 1)
        except BlockingIOError:
            continue
        write_all(fd, byte)


def round_trips(port, server):
    finish = far_end(server, echo)
    trips = []
    for trip in range(ROUND_TRIPS + 20):
        start = time.monotonic()
        port.write(b"r")
        if len(port.read(1)) != 1:
            break
        if trip >= 20:
            trips.append((time.monotonic() - start) * 1e6)
    finish(0)
    return trips


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    far, client, batched, trips = [], [], [], []
    for _ in range(REPETITIONS):
        server = Server()
        try:
            port = serial.serial_for_url(f"rfc2217://127.0.0.1:{server.port}?ign_set_control",
                                         baudrate=115200, timeout=1)
            far.append(far_to_client(port, server))
            client.append(client_to_far(port, server, False))
            batched.append(client_to_far(port, server, True))
            trips += round_trips(port, server)
            port.close()
        finally:
            server.close()
    trips.sort()
    rows = [("far_to_client", median(far), "MB/s"), ("client_to_far", median(client), "MB/s"),
            ("client_to_far_batched", median(batched), "MB/s")]
    if trips:
        rows += [("round_trip_p50", trips[len(trips) // 2], "us"),
                 ("round_trip_p99", trips[len(trips) * 99 // 100], "us")]
    json.dump([{"impl": "pyserial", "workload": w, "value": v, "unit": u} for w, v, u in rows],
              sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
