#!/usr/bin/env python3
"""Many ports in one host: drives serialscf_bench_scale_host (bench/ScaleHost.cpp).

For each N it makes N pseudo-terminal pairs whose masters echo every byte
back (a thread of this script), and hands the host either the slaves' paths
("pty"), or rfc2217:// URLs of one ser2net serving each slave on a port of
its own ("remote"); "wine-remote" runs the Windows build of the host under
Wine against the same ser2net, and adds the Wine server's CPU time to the
host's over the idle span. The host reports: the time to connect all, the
idle CPU of the whole process over IDLE seconds, the CPU per exchange (15
bytes out and back on every port, once a second, ROUNDS rounds), RSS,
threads, descriptors (handles under Wine), the time to release all, and
whether every exchange came back whole and within its round.

This script raises its own descriptor limit to the hard limit (ser2net,
started from here, inherits it), and the host raises its own; both say so.

  scale.py --host PATH [--wine-run PATH --wine-host PATH.exe] [--kinds pty,remote,wine-remote]
           [--ports 1,100,1000] [--idle 10] [--rounds 5] [--json FILE] [--label TEXT]
"""
import argparse
import json
import os
import random
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return f"descriptor limit {soft} raised to {hard}"


class Echo:
    """N pty pairs; a thread sends back whatever a master reads."""

    def __init__(self, count):
        self.pairs = []
        for _ in range(count):
            master, slave = os.openpty()
            tty.setraw(master)
            os.set_blocking(master, False)
            # The slave stays open here, so that a master never reads a hang-up
            # while no host holds the line.
            self.pairs.append((master, slave, os.ttyname(slave)))
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def paths(self):
        return [path for _, _, path in self.pairs]

    def run(self):
        poller = select.epoll()
        for master, _, _ in self.pairs:
            poller.register(master, select.EPOLLIN)
        while not self.stopping:
            for fd, _ in poller.poll(0.2):
                try:
                    data = os.read(fd, 4096)
                except (BlockingIOError, OSError):
                    continue
                while data:
                    try:
                        data = data[os.write(fd, data):]
                    except BlockingIOError:
                        select.select([], [fd], [], 0.1)
        poller.close()

    def close(self):
        self.stopping = True
        self.thread.join()
        for master, slave, _ in self.pairs:
            os.close(master)
            os.close(slave)


def free_ports(count):
    """`count` consecutive loopback ports nobody listens on, outside 2000-3000."""
    for _ in range(50):
        base = random.randrange(20000, 60000 - count)
        taken = []
        try:
            for port in range(base, base + count):
                probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                taken.append(probe)
                probe.bind(("127.0.0.1", port))
            return list(range(base, base + count))
        except OSError:
            continue
        finally:
            for probe in taken:
                probe.close()
    raise SystemExit("no free run of loopback ports")


def listening(ports):
    wanted = {f"0100007F:{port:04X}" for port in ports}
    found = set()
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] in wanted and fields[3] == "0A":
                found.add(fields[1])
    return len(found) == len(wanted)


class Ser2Net:
    """One ser2net serving every slave, each on a port of its own."""

    def __init__(self, paths):
        self.folder = tempfile.mkdtemp(prefix="serialscf-scale-")
        self.ports = free_ports(len(paths))
        config = os.path.join(self.folder, "ser2net.yaml")
        with open(config, "w") as out:
            for index, (port, path) in enumerate(zip(self.ports, paths)):
                out.write(f"connection: &port{index}\n"
                          f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                          f"  connector: serialdev,{path},local\n"
                          "  options:\n"
                          "    max-connections: 1\n"
                          "    kickolduser: false\n")
        self.process = subprocess.Popen(
            ["ser2net", "-n", "-u", "-c", config, "-P", os.path.join(self.folder, "pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not listening(self.ports):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.close()
                raise SystemExit("ser2net does not listen on every port")
            time.sleep(0.1)

    def urls(self):
        return [f"rfc2217://127.0.0.1:{port}?timeout=5" for port in self.ports]

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        os.rmdir(self.folder)


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def wineservers(prefix):
    """The Wine servers of `prefix`: other Wine prefixes on the machine are not ours."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as comm:
                if not comm.read().strip().startswith("wineserver"):  # wineserver64 on 64-bit builds
                    continue
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if f"WINEPREFIX={prefix}".encode() in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def run_host(command, ports, idle, rounds, windows_paths, wine_prefix):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as listing:
        listing.write("\n".join(ports) + "\n")
    name = listing.name
    if windows_paths:
        name = "Z:" + name.replace("/", "\\")
    process = subprocess.Popen(command + [name, str(idle), str(rounds)], stdout=subprocess.PIPE, text=True)
    result = None
    server_cpu = None
    begin = {}
    for line in process.stdout:
        if line.startswith("phase idle-begin") and wine_prefix:
            begin = {pid: cpu_seconds(pid) for pid in wineservers(wine_prefix)}
            begin_time = time.monotonic()
        elif line.startswith("phase idle-end") and wine_prefix:
            span = time.monotonic() - begin_time
            server_cpu = sum(cpu_seconds(pid) - start for pid, start in begin.items()) * 1000 / span
        elif line.startswith("result "):
            result = json.loads(line[len("result "):])
    process.wait()
    os.remove(listing.name)
    if result is None:
        raise SystemExit(f"the host gave no result (exit {process.returncode})")
    if server_cpu is not None:
        result["wineserver_idle_cpu_ms_per_s"] = round(server_cpu, 2)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--wine-run")
    parser.add_argument("--wine-host")
    parser.add_argument("--kinds", default="pty,remote")
    parser.add_argument("--ports", default="1,100,1000")
    parser.add_argument("--idle", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--json")
    parser.add_argument("--label", default="")
    args = parser.parse_args()
    print(f"scale.py: {raise_descriptor_limit()}", file=sys.stderr)

    wine_prefix = None
    if args.wine_run:
        with open(args.wine_run) as script:
            for line in script:
                if line.startswith("readonly prefix="):
                    wine_prefix = line.split("=", 1)[1].strip().strip("'\"")
    rows = []
    for kind in args.kinds.split(","):
        for count in (int(n) for n in args.ports.split(",")):
            echo = Echo(count)
            server = None
            try:
                if kind == "pty":
                    ports = echo.paths()
                    command = [args.host]
                else:
                    server = Ser2Net(echo.paths())
                    ports = server.urls()
                    command = [args.wine_run, args.wine_host] if kind == "wine-remote" else [args.host]
                print(f"scale.py: {kind}, {count} ports...", file=sys.stderr, flush=True)
                result = run_host(command, ports, args.idle, args.rounds, kind == "wine-remote",
                                  wine_prefix if kind == "wine-remote" else None)
            finally:
                if server:
                    server.close()
                echo.close()
            result.update({"kind": kind, "label": args.label})
            rows.append(result)
            print(json.dumps(result), file=sys.stderr, flush=True)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(rows, out, indent=1)
    print_table(rows)


def print_table(rows):
    header = ("kind", "N", "connect s", "idle CPU ms/s", "CPU/exchange us", "RSS MB", "KB/port",
              "threads", "fds", "release s", "exchanges", "late", "lost", "failed")
    print(" | ".join(header))
    for row in rows:
        idle = f"{row['idle_cpu_ms_per_s']:.2f}"
        if "wineserver_idle_cpu_ms_per_s" in row:
            idle += f" (+{row['wineserver_idle_cpu_ms_per_s']:.1f} wineserver)"
        print(" | ".join([row["kind"], str(row["ports"]), f"{row['connect_s']:.2f}", idle,
                          f"{row['exchange_cpu_us']:.0f}", f"{row['rss_kib'] / 1024:.0f}",
                          f"{row['rss_per_port_kib']:.0f}", str(row["threads"]),
                          # Wine keeps no count of a process's handles.
                          str(row["descriptors"]) if row["kind"] != "wine-remote" else "-",
                          f"{row['release_s']:.2f}", str(row["exchanges"]), str(row["late"]),
                          str(row["lost"]), str(row["failed"])]))


if __name__ == "__main__":
    main()
