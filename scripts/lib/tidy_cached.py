#!/usr/bin/env python3
"""Runs clang-tidy over a compile database, skipping the sources that passed before.

A source passed before when a stamp under STAMPS names its key: the digest of
clang-tidy's version, the .clang-tidy file, the source's compile command and
the content of every file it includes outside the system's folders (the
compiler's -MM list). A change to any of them, a header included three levels
down too, runs the source again. Only a source that clang-tidy passes gets a
stamp, so a finding is reported on every run until it is mended.

Writes clang-tidy's whole output to FINDINGS; exits 1 when a source has a
finding or clang-tidy fails on it.

Usage: tidy_cached.py DATABASE_DIR STAMPS FINDINGS JOBS
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys


def tidy_identity():
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True, check=True).stdout
    with open(".clang-tidy", "rb") as config:
        return version.encode() + config.read()


def included_files(entry):
    """The files the source reads, itself first, from the compiler's -MM list; None if the list fails."""
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if argument in ("-c", "-MD", "-MMD"):
            continue
        kept.append(argument)
    listed = subprocess.run(kept + ["-MM", "-MG"], cwd=entry["directory"], capture_output=True, text=True)
    if listed.returncode != 0:
        return None
    words = listed.stdout.replace("\\\n", " ").split(":", 1)[1].split()
    return [os.path.join(entry["directory"], word) for word in words]


def key_of(entries, identity):
    """The digest of one source as each of its compile commands sees it; None if a file cannot be read."""
    digest = hashlib.sha256(identity)
    for entry in entries:
        files = included_files(entry)
        if files is None:
            return None
        digest.update(entry.get("command", " ".join(entry.get("arguments", []))).encode())
        for path in files:
            digest.update(path.encode())
            try:
                with open(path, "rb") as source:
                    digest.update(hashlib.sha256(source.read()).digest())
            except OSError:
                return None
    return digest.hexdigest()


def lint(source, entries, database_dir, stamps, identity):
    """(source, key, output, passed, skipped) for one source, under every command it has."""
    key = key_of(entries, identity)
    if key and os.path.exists(os.path.join(stamps, key)):
        return source, key, "", True, True
    run = subprocess.run(["clang-tidy", "-quiet", "-p", database_dir, source], capture_output=True, text=True)
    # The count of warnings from the system's headers, which -quiet still prints, says nothing.
    output = "".join(line for line in (run.stdout + run.stderr).splitlines(keepends=True)
                     if not re.fullmatch(r"\d+ warnings? generated\.\n?", line))
    passed = run.returncode == 0 and ": warning:" not in output and ": error:" not in output
    if passed and key:
        open(os.path.join(stamps, key), "w").close()
    return source, key, output, passed, False


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    database_dir, stamps, findings, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    os.makedirs(stamps, exist_ok=True)
    with open(os.path.join(database_dir, "compile_commands.json")) as database:
        entries = json.load(database)
    # clang-tidy lints a source under every command the database has for it
    # (a benchmark source may be compiled into several programs): once a source.
    by_source = {}
    for entry in entries:
        by_source.setdefault(os.path.join(entry["directory"], entry["file"]), []).append(entry)
    identity = tidy_identity()
    failed, skipped, keys = [], 0, set()
    with open(findings, "w") as record, concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
        for source, key, output, passed, was_skipped in pool.map(
                lambda item: lint(item[0], item[1], database_dir, stamps, identity), by_source.items()):
            skipped += was_skipped
            keys.add(key)
            if output:
                record.write("--- %s\n%s" % (source, output))
            if not passed:
                failed.append(source)
    # Stamps of sources as they no longer are would only pile up.
    for stamp in set(os.listdir(stamps)) - keys:
        os.remove(os.path.join(stamps, stamp))
    print("clang-tidy: %d sources, %d unchanged since they passed, %d with findings"
          % (len(by_source), skipped, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
