#!/usr/bin/env python3
"""serialscf list under Wine names a COM port that the prefix links to a
pseudo-terminal (dosdevices/comN), as the Windows host test makes its port.

Usage: list_under_wine.py WINE_RUN SERIALSCF_EXE PORT"""
import os
import pty
import re
import subprocess
import sys


def main():
    wine_run, program, port = sys.argv[1:4]
    prefix = subprocess.run([wine_run, "--prefix"], capture_output=True, text=True, check=True).stdout.strip()
    dosdevices = os.path.join(prefix, "dosdevices")
    if not os.path.isdir(dosdevices):
        sys.exit(f"no Wine prefix at {prefix}: the WinePrefix fixture makes it")
    master, slave = pty.openpty()
    link = os.path.join(dosdevices, port.lower())
    try:
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(slave), link)
        done = subprocess.run([wine_run, program, "list"], capture_output=True, text=True, timeout=120)
    finally:
        if os.path.lexists(link):
            os.unlink(link)
        os.close(master)
        os.close(slave)
    print(done.stdout, end="")
    if done.returncode != 0:
        sys.exit(f"serialscf list: status {done.returncode}\n{done.stderr}")
    if not re.search(rf"^{port}(\s|$)", done.stdout, re.MULTILINE):
        sys.exit(f"{port}, linked to a pseudo-terminal, is not listed")


if __name__ == "__main__":
    main()
