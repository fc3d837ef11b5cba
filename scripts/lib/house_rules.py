#!/usr/bin/env python3
"""Checks two house rules that neither clang-format nor clang-tidy can see.

- Every source and header of platform/ and tools/ opens with a comment that
  says what the file holds: its first line is a "// " comment of at least
  three words, not a tool's directive (NOLINT, clang-format).
- Every parameterised instantiation of tests/ and bench/
  (INSTANTIATE_TEST_SUITE_P, and the older INSTANTIATE_TEST_CASE_P) names its
  cases: it has the fourth argument, scftest::CaseName() or a name generator
  of its own. Without it GoogleTest numbers the cases, and a failing row can
  be neither told by name nor run alone.

Prints each breach as FILE:LINE: what; exits 1 when there is any.

Usage: house_rules.py [ROOT]   (the repository, by default the current folder)
"""
import os
import re
import sys

OPENING_FOLDERS = ("platform", "tools")
CASE_NAME_FOLDERS = ("tests", "bench")
SUFFIXES = (".cpp", ".h")
DIRECTIVE = re.compile(r"//\s*(NOLINT|clang-format|IWYU)")
INSTANTIATION = re.compile(r"\bINSTANTIATE_TEST_(SUITE|CASE)_P\s*\(")


def sources(root, folders):
    for folder in folders:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    yield os.path.join(directory, name)


def opening_breach(text):
    """What is wrong with the file's opening, or None."""
    first = text.split("\n", 1)[0].strip()
    if not first.startswith("//"):
        return "does not open with a comment saying what the file holds (its first line: %r)" % first[:60]
    if DIRECTIVE.match(first):
        return "opens with a tool's directive, not with what the file holds"
    if len(first[2:].split()) < 3:
        return "its opening comment is too short to say what the file holds: %r" % first
    return None


def blank_comments_and_strings(text):
    """The text with comments, string and character literals blanked out.

    Newlines stay, so that offsets keep their line numbers; a case name such
    as "Ctrl-] the end key" cannot unbalance the brackets.
    """
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def top_level_arguments(text, start):
    """The arguments of the call whose "(" is at start, split at top-level commas."""
    depth = 0
    arguments, current = [], []
    for i in range(start, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
            if depth == 1:
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                arguments.append("".join(current).strip())
                return arguments
        elif c == "," and depth == 1:
            arguments.append("".join(current).strip())
            current = []
            continue
        current.append(c)
    return None


def unnamed_instantiations(text):
    """The line numbers of the instantiations that leave their cases unnamed."""
    code = blank_comments_and_strings(text)
    for match in INSTANTIATION.finditer(code):
        arguments = top_level_arguments(code, match.end() - 1)
        line = code.count("\n", 0, match.start()) + 1
        if arguments is None or len(arguments) < 4 or not arguments[3]:
            yield line


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    breaches = []
    for path in sources(root, OPENING_FOLDERS):
        with open(path, encoding="utf-8") as source:
            breach = opening_breach(source.read())
        if breach:
            breaches.append("%s:1: %s" % (os.path.relpath(path, root), breach))
    for path in sources(root, CASE_NAME_FOLDERS):
        with open(path, encoding="utf-8") as source:
            text = source.read()
        for line in unnamed_instantiations(text):
            breaches.append("%s:%d: the instantiation does not name its cases: give it scftest::CaseName() "
                            "or a name generator of its own" % (os.path.relpath(path, root), line))
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
