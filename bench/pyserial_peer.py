#!/usr/bin/python3
"""pyserial on the benchmark workloads, through its own API, on pseudo-terminal
pairs made here. Prints its figures as JSON shaped like Google Benchmark's
output so that the report reads both the same way.

One-byte write() calls to send, in_waiting-sized read() calls to drain, read()
with a timeout to wait. The far end of the line runs in child processes, so
that it never competes with the measured code for the interpreter lock.
"""

import fcntl
import json
import os
import resource
import select
import struct
import sys
import termios
import threading
import time
import tty

import serial

PERIOD = 251
SEND_SIZES = [1, 12, 64, 512, 4096]
BURSTS = [64, 256, 4096]
READ_LENGTHS = [256, 4096]
SCALE_PORTS = [1, 8, 64]
SCALE_PACKET = 64
SCALE_SECONDS = 1.5
SEND_SECONDS = 0.25
DRAIN_ITERATIONS = {64: 2000, 256: 2000, 4096: 1000}
LATENCY_SAMPLES = 2000
LATENCY_WARM_UP = 50
LATENCY_GAP = 150e-6
TIMEOUT = 1.0

PATTERN = bytes(i % PERIOD for i in range(65536 + 2 * PERIOD))


def pattern_at(position, length):
    start = position % PERIOD
    return PATTERN[start:start + length]


class Pair:
    """A pseudo-terminal pair: the master is the far end, the slave path is
    what pyserial opens, the slave descriptor only counts queued bytes."""

    def __init__(self):
        self.master, self.monitor = os.openpty()
        self.path = os.ttyname(self.monitor)
        tty.setraw(self.master)

    def queued(self):
        return struct.unpack("i", fcntl.ioctl(self.monitor, termios.FIONREAD, b"\0\0\0\0"))[0]

    def close(self):
        for fd in (self.master, self.monitor):
            try:
                os.close(fd)
            except OSError:
                pass


def open_port(path):
    return serial.Serial(path, 115200, bytesize=8, parity="N", stopbits=1, timeout=TIMEOUT)


def cpu_seconds(who=resource.RUSAGE_SELF):
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def machine_cpu_seconds():
    with open("/proc/stat") as stat:
        fields = [int(v) for v in stat.readline().split()[1:]]
    busy = fields[0] + fields[1] + fields[2] + fields[5] + fields[6]
    return busy / os.sysconf("SC_CLK_TCK")


def fork_drainer(master):
    """A child that reads the master and checks the sequence; told the total
    through a pipe, it answers with what it received and how much was wrong."""
    total_r, total_w = os.pipe()
    result_r, result_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(total_w)
        os.close(result_r)
        received = bad = 0
        expected_total = None
        deadline = None
        while True:
            ready, _, _ = select.select([master, total_r], [], [], 0.02)
            if total_r in ready:
                expected_total = struct.unpack("q", os.read(total_r, 8))[0]
                deadline = time.monotonic() + 2
                ready.remove(total_r)
            if master in ready:
                chunk = os.read(master, 65536)
                if chunk != pattern_at(received, len(chunk)):
                    bad += 1
                received += len(chunk)
            if expected_total is not None and (received >= expected_total or time.monotonic() > deadline):
                break
        os.write(result_w, struct.pack("qq", received, bad))
        os._exit(0)
    os.close(total_r)
    os.close(result_w)
    return pid, total_w, result_r


def send_workload(packet):
    pair = Pair()
    port = open_port(pair.path)
    pid, total_w, result_r = fork_drainer(pair.master)
    singles = [PATTERN[i:i + 1] for i in range(PERIOD + packet)]
    write = port.write
    sent = 0
    packets = 0
    start = time.perf_counter()
    while True:
        offset = sent % PERIOD
        for one in singles[offset:offset + packet]:
            write(one)
        sent += packet
        packets += 1
        elapsed = time.perf_counter() - start
        if elapsed >= SEND_SECONDS:
            break
    os.write(total_w, struct.pack("q", sent))
    received, bad = struct.unpack("qq", os.read(result_r, 16))
    os.waitpid(pid, 0)
    port.close()
    pair.close()
    return {
        "name": "Send/pyserial/%d" % packet,
        "iterations": packets,
        "bytes_per_second": sent / elapsed,
        "lost_bytes": sent - min(sent, received),
        "bad_bytes": bad,
    }


def queue_ceiling():
    pair = Pair()
    os.write(pair.master, b"x" * 8192)
    last, stable = -1, 0
    while stable < 20:
        time.sleep(0.001)
        now = pair.queued()
        stable = stable + 1 if now == last else 0
        last = now
    pair.close()
    return last


def drain_workload(burst, length, ceiling):
    pair = Pair()
    port = open_port(pair.path)
    ready = min(burst, ceiling)
    iterations = DRAIN_ITERATIONS[burst]
    timed = 0.0
    bad = reads = 0
    for i in range(iterations):
        expected = pattern_at(i, burst)
        os.write(pair.master, expected)
        give_up = time.monotonic() + 1
        while pair.queued() < ready and time.monotonic() < give_up:
            pass
        start = time.perf_counter()
        parts = []
        got = 0
        while got < burst:
            waiting = port.in_waiting
            data = port.read(min(waiting, length)) if waiting else port.read(1)
            reads += 1
            if not data:
                break
            parts.append(data)
            got += len(data)
        timed += time.perf_counter() - start
        if got != burst:
            return {"name": "Drain/pyserial/%d/%d" % (burst, length), "error_occurred": True,
                    "error_message": "a burst did not arrive whole"}
        bad += b"".join(parts) != expected
    port.close()
    pair.close()
    return {
        "name": "Drain/pyserial/%d/%d" % (burst, length),
        "iterations": iterations,
        "bytes_per_second": burst * iterations / timed,
        "bad_bursts": bad,
        "reads_per_burst": reads / iterations,
    }


def latency_workload():
    pair = Pair()
    port = open_port(pair.path)
    armed_r, armed_w = os.pipe()
    stamp_r, stamp_w = os.pipe()
    total = LATENCY_WARM_UP + LATENCY_SAMPLES
    pid = os.fork()
    if pid == 0:
        for sample in range(1, total + 1):
            if not os.read(armed_r, 1):
                break
            time.sleep(LATENCY_GAP)
            written_at = time.monotonic_ns()
            os.write(pair.master, bytes([sample % 256]))
            os.write(stamp_w, struct.pack("q", written_at))
        os._exit(0)
    micros = []
    for sample in range(1, total + 1):
        os.write(armed_w, b"x")
        data = port.read(1)
        now = time.monotonic_ns()
        written_at = struct.unpack("q", os.read(stamp_r, 8))[0]
        if data != bytes([sample % 256]):
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return {"name": "Latency/pyserial", "error_occurred": True, "error_message": "a ping byte went missing"}
        if sample > LATENCY_WARM_UP:
            micros.append((now - written_at) / 1000.0)
    os.waitpid(pid, 0)
    port.close()
    pair.close()
    micros.sort()
    return {
        "name": "Latency/pyserial",
        "iterations": 1,
        "p50_us": micros[len(micros) // 2],
        "p99_us": micros[len(micros) * 99 // 100],
        "samples": len(micros),
    }


def idle_workload():
    pair = Pair()
    port = open_port(pair.path)
    cpu = waited = 0.0
    for _ in range(2):
        cpu_before = cpu_seconds()
        start = time.monotonic()
        data = port.read(256)
        waited += time.monotonic() - start
        cpu += cpu_seconds() - cpu_before
        if data:
            return {"name": "Idle/pyserial", "error_occurred": True, "error_message": "an idle wait did not end empty"}
    port.close()
    pair.close()
    return {"name": "Idle/pyserial", "iterations": 1, "waited_s": waited / 2, "cpu_us_per_s": cpu / waited * 1e6}


def fork_echo(master):
    pid = os.fork()
    if pid == 0:
        # Only the master stays open here, so that closing the slave side in
        # the parent hangs this end up and ends the child.
        os.closerange(3, master)
        os.closerange(master + 1, os.sysconf("SC_OPEN_MAX"))
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                os._exit(0)
            if not chunk:
                os._exit(0)
            view = memoryview(chunk)
            while view:
                try:
                    view = view[os.write(master, view):]
                except BlockingIOError:
                    select.select([], [master], [], 1)
    return pid


def scale_workload(ports):
    pairs = [Pair() for _ in range(ports)]
    serials = [open_port(pair.path) for pair in pairs]
    for s in serials:
        s.timeout = 0.1
    echoes = [fork_echo(pair.master) for pair in pairs]
    stop = threading.Event()
    sent = [0] * ports
    received = [0] * ports
    bad = [0] * ports
    failed = [False] * ports
    senders_left = [ports]
    lock = threading.Lock()

    def send(i):
        singles = [PATTERN[k:k + 1] for k in range(PERIOD + SCALE_PACKET)]
        write = serials[i].write
        while not stop.is_set():
            offset = sent[i] % PERIOD
            for one in singles[offset:offset + SCALE_PACKET]:
                write(one)
            sent[i] += SCALE_PACKET
        with lock:
            senders_left[0] -= 1

    def read(i):
        port = serials[i]
        while True:
            last_look = senders_left[0] == 0
            if last_look and received[i] >= sent[i]:
                return
            if last_look:
                port.timeout = TIMEOUT
            waiting = port.in_waiting
            data = port.read(min(waiting, 4096)) if waiting else port.read(1)
            if not data:
                if last_look:
                    failed[i] = True
                    return
                continue
            if data != pattern_at(received[i], len(data)):
                bad[i] += 1
            received[i] += len(data)

    threads = [threading.Thread(target=send, args=(i,)) for i in range(ports)]
    readers = [threading.Thread(target=read, args=(i,)) for i in range(ports)]
    cpu_before = cpu_seconds()
    machine_before = machine_cpu_seconds()
    start = time.monotonic()
    for t in threads + readers:
        t.start()
    time.sleep(SCALE_SECONDS)
    stop.set()
    for t in threads + readers:
        t.join()
    wall = time.monotonic() - start
    cpu = cpu_seconds() - cpu_before
    machine = machine_cpu_seconds() - machine_before
    for s in serials:
        s.close()
    echo_cpu_before = cpu_seconds(resource.RUSAGE_CHILDREN)
    for pair in pairs:
        os.close(pair.monitor)
    for pid in echoes:
        os.waitpid(pid, 0)
    cpu += cpu_seconds(resource.RUSAGE_CHILDREN) - echo_cpu_before
    for pair in pairs:
        os.close(pair.master)
    total = sum(received)
    result = {
        "name": "Scale/pyserial/%d" % ports,
        "iterations": 1,
        "bytes_per_second": total / wall,
        "ports": ports,
        "bad_bytes": sum(bad),
        "failed_lanes": sum(failed),
        "cpu_ns_per_byte": cpu / total * 1e9 if total else 0,
        "machine_cpu_ns_per_byte": machine / total * 1e9 if total else 0,
        "process_cores": cpu / wall,
        "machine_cores": machine / wall,
    }
    if sum(bad) or sum(failed):
        result.update(error_occurred=True, error_message="bytes were lost or damaged")
    return result


def main():
    results = []

    def run(name, step, *args):
        try:
            results.append(step(*args))
        except Exception as failure:  # a failed workload is a row with its error, not a lost run
            results.append({"name": "/".join([name, "pyserial"] + [str(a) for a in args[:2]]), "error_occurred": True,
                            "error_message": "%s: %s" % (type(failure).__name__, failure)})
        print("pyserial: %s %s" % (name, " ".join(str(a) for a in args[:2])), file=sys.stderr)

    for size in SEND_SIZES:
        run("Send", send_workload, size)
    ceiling = queue_ceiling()
    for burst in BURSTS:
        for length in READ_LENGTHS:
            run("Drain", drain_workload, burst, length, ceiling)
    run("Latency", latency_workload)
    run("Idle", idle_workload)
    for ports in SCALE_PORTS:
        run("Scale", scale_workload, ports)
    json.dump({"context": {"pyserial_version": serial.__version__, "python": sys.version.split()[0]},
               "benchmarks": results}, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
