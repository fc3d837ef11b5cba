#!/usr/bin/env python3
"""Holds the manual page to the tool: makes it as the package does
(cmake/ManPage.cmake), renders it with groff (no warning but a line it cannot adjust), and checks that
it describes every option of every command's --help, every command key of
open --help's table, each TLS option, and the sections a reader looks for.

Usage: man_page.py TOOL CMAKE MANPAGE_SCRIPT TEMPLATE VERSION WORK
"""
import os
import re
import subprocess
import sys

SECTIONS = ["SYNOPSIS", "COMMANDS", "OPTIONS", "PORTS", "KEYS", "EXIT STATUS", "SIGNALS", "ENVIRONMENT",
            "FILES", "EXAMPLES"]


def help_of(tool, *command):
    return subprocess.run([tool, *command, "--help"], check=True, capture_output=True, text=True).stdout


def main():
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    tool, cmake, script, template, version, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    page = os.path.join(work, "serialscf.1")
    subprocess.run([cmake, "-DTOOL=" + tool, "-DTEMPLATE=" + template, "-DVERSION=" + version,
                    "-DOUTPUT=" + page, "-P", script], check=True)
    rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-Wbreak", "-P-cbou", page], capture_output=True,
                              text=True, env=dict(os.environ, MANWIDTH="200"))
    problems = []
    if rendered.returncode != 0 or rendered.stderr:
        problems.append("groff: " + rendered.stderr)
    text = rendered.stdout
    for section in SECTIONS:
        if not re.search(r"^" + section + r"$", text, re.M):
            problems.append("no section " + section)
    if "serialscf " + version not in text:
        problems.append("the page does not say version " + version)
    commands = re.findall(r"^  ([a-z]+) {2,}", help_of(tool).split("Subcommands:")[1], re.M)
    for command in commands:
        if not re.search(r"\bserialscf " + command + r"\b", text):
            problems.append("no synopsis of " + command)
        for option in re.findall(r"^  ((?:-\w,)?--[\w-]+)", help_of(tool, command), re.M):
            for name in option.split(","):
                if name != "--help" and name != "-h" and not re.search(r"(?<![\w-])" + re.escape(name) + r"\b", text):
                    problems.append("%s %s is not described" % (command, name))
    keys = help_of(tool, "open").split("\nAt a keyboard (")[1].splitlines()[1:]
    for line in keys:
        if line.strip() and " ".join(line.split()) not in " ".join(text.split()):
            problems.append("the key line '%s' is not in the page" % line.strip())
    for option in ["ca=", "cert=", "key=", "timeout="]:
        if option not in text:
            problems.append("the TLS option %s is not described" % option)
    for problem in problems:
        print("man page: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
