#!/usr/bin/env python3
"""Compares what a release artifact ships with the list kept for it.

A list has one line per file or link (directories are left out), links as
"PATH -> TARGET", and the version written as @VERSION@; lines starting with
"#" are notes. Prints each file that is missing or not listed; exits 1 when
there is one.

Usage: contents.py VERSION ARTIFACT LIST     (a .deb or a .zip)
"""
import subprocess
import sys
import zipfile


def deb_entries(path):
    listing = subprocess.run(["dpkg-deb", "--contents", path], check=True, capture_output=True, text=True)
    entries = []
    for line in listing.stdout.splitlines():
        fields = line.split(None, 5)
        if fields[0].startswith("d"):
            continue
        entries.append(fields[5].removeprefix("./"))
    return entries


def zip_entries(path):
    with zipfile.ZipFile(path) as archive:
        return [name for name in archive.namelist() if not name.endswith("/")]


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    version, artifact, listed_path = sys.argv[1:]
    shipped = deb_entries(artifact) if artifact.endswith(".deb") else zip_entries(artifact)
    shipped = {entry.replace(version, "@VERSION@") for entry in shipped}
    with open(listed_path, encoding="utf-8") as listed_file:
        listed = {line.strip() for line in listed_file if line.strip() and not line.startswith("#")}
    for entry in sorted(listed - shipped):
        print(f"contents: {artifact} lacks {entry}")
    for entry in sorted(shipped - listed):
        print(f"contents: {artifact} ships {entry}, which {listed_path} does not list")
    return 1 if listed != shipped else 0


if __name__ == "__main__":
    sys.exit(main())
