#!/usr/bin/env python3
"""Takes the snippets a user copies out of the documents, as printed.

README.md: every ```sh and ```cmake block is preceded by a marker line,
either `<!-- snippet: NAME -->` (the tests run it) or `<!-- not run: WHY -->`.
README.txt (the Windows archive's, plain text): a block is the indented
lines under a label line `  [NAME]`, which the reader sees as a caption.

Usage:
  snippets.py FILE NAME    print the snippet NAME of FILE
  snippets.py --check FILE every block of FILE is marked, every name once
"""
import re
import sys

MARKER = re.compile(r"^<!-- (snippet: (?P<name>[\w.-]+)|not run: .+) -->$")
FENCE = re.compile(r"^```(\w*)$")
RUN_LANGUAGES = {"sh", "cmake"}


def markdown_blocks(text):
    """(marker line or None, language, body) for every fenced block."""
    lines = text.splitlines()
    blocks = []
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        end = index + 1
        while end < len(lines) and lines[end] != "```":
            end += 1
        marker = lines[index - 1] if index > 0 and MARKER.match(lines[index - 1]) else None
        blocks.append((marker, fence.group(1), "\n".join(lines[index + 1:end]) + "\n"))
        index = end + 1
    return blocks


def text_blocks(text):
    """(name, body) for every block labelled `  [NAME]` in a plain-text file:
    the indented lines after the label, up to a blank or unindented line."""
    lines = text.splitlines()
    blocks = []
    for index, line in enumerate(lines):
        label = re.match(r"^  \[([\w.-]+)\]$", line)
        if not label:
            continue
        body = []
        for following in lines[index + 1:]:
            if not following.startswith("  ") or not following.strip():
                break
            body.append(following[2:])
        blocks.append((label.group(1), "\n".join(body) + "\n"))
    return blocks


def named(path):
    text = open(path, encoding="utf-8").read()
    if path.endswith(".md"):
        found = []
        for marker, _, body in markdown_blocks(text):
            match = MARKER.match(marker) if marker else None
            if match and match.group("name"):
                found.append((match.group("name"), body))
        return found
    return text_blocks(text)


def check(path):
    problems = []
    if path.endswith(".md"):
        text = open(path, encoding="utf-8").read()
        for marker, language, body in markdown_blocks(text):
            if language in RUN_LANGUAGES and marker is None:
                problems.append("a ```%s block with no marker: %s" % (language, body.splitlines()[0]))
    names = [name for name, _ in named(path)]
    problems += ["the snippet name %s twice" % name for name in sorted({n for n in names if names.count(n) > 1})]
    if not names:
        problems.append("no snippet at all")
    for problem in problems:
        print("%s: %s" % (path, problem), file=sys.stderr)
    return 1 if problems else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        return check(sys.argv[2])
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    bodies = [body for name, body in named(sys.argv[1]) if name == sys.argv[2]]
    if len(bodies) != 1:
        raise SystemExit("%s: no snippet %s" % (sys.argv[1], sys.argv[2]))
    sys.stdout.write(bodies[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
