#!/usr/bin/env python3
"""Reads the sanitizer log files of a test run (ASan, UBSan, LSan, TSan; one file per process)
and prints every report that touches our code: one of its stack frames, or the place a UBSan
report names, lies in a source file of the repository (build folders excluded; relative paths
are taken from the build folder, where the compiler ran). Reports that only touch other code
(Qt, Chromium, system libraries) are counted, not printed.

    sanitizer-reports.py <log folder> <source folder> <build folder>

Exit status: 0 when no report touches our code, 1 otherwise."""
import os
import re
import sys

FRAME = re.compile(r"^\s*#\d+\s")
# "  #3 0x7f… in func ../sdk/file.cpp:12[:5]" (ASan, UBSan) or "  #3 func ../sdk/file.cpp:12
# (lib+0x…)" (TSan): the file is the last word, after the module in parentheses is dropped.
# Paths are as the compiler saw them: relative ones are relative to the build folder.
MODULE = re.compile(r"\s+\([^()]*\+0x[0-9a-f]+\)$")
FILE = re.compile(r"^(.+?):\d+(:\d+)?$")
UBSAN = re.compile(r"^(\S+):\d+:\d+: runtime error: ")
SEPARATOR = re.compile(r"^=+$")
LEAK = re.compile(r"^(Direct|Indirect) leak of ")
TOP = 3


def split_reports(lines):
    """Yields each report as a list of lines."""
    report = []

    def flush():
        nonlocal report
        if any(line.strip() for line in report):
            yield list(report)
        report = []

    for line in lines:
        line = line.rstrip("\n")
        if SEPARATOR.match(line) or UBSAN.match(line) or LEAK.match(line):
            yield from flush()
        if SEPARATOR.match(line):
            continue
        report.append(line)
        if line.startswith("SUMMARY: "):
            yield from flush()
    yield from flush()


def is_report(report):
    text = "\n".join(report)
    return bool(
        UBSAN.search(text)
        or LEAK.search(text)
        or re.search(r"(ERROR|WARNING): (Address|Thread|UndefinedBehavior)Sanitizer", text)
    )


def ours(path, source, build):
    path = os.path.normpath(os.path.join(build, path))
    if not path.startswith(source + os.sep):
        return False
    first = path[len(source) + 1 :].split(os.sep)[0]
    return not first.startswith("build")


def frame_file(line):
    words = MODULE.sub("", line.rstrip()).split()
    m = FILE.match(words[-1]) if words else None
    return m.group(1) if m else None


def runtime_frame(line, path):
    # The sanitizer's own frames (operator new, interceptors) and library code inlined from
    # the system headers (std::function, Qt templates) say nothing about whose code it is.
    return "libsanitizer" in line or (path or "").startswith("/usr/include/")


def touches_our_code(report, source, build):
    """True when the place a UBSan report names is ours, or one of the first TOP frames of a
    stack (after the sanitizer's frames and inlined header code) is: an error in Qt or a leak
    made inside Qt, with our code far below on the stack, is not counted as ours."""
    top = 0
    for line in report:
        m = UBSAN.match(line)
        if m and ours(m.group(1), source, build):
            return True
        if not FRAME.match(line):
            top = 0  # a new stack begins after any other line
            continue
        path = frame_file(line)
        if runtime_frame(line, path):
            continue
        top += 1
        if top <= TOP and path and ours(path, source, build):
            return True
    return False


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    folder, source, build = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
    build = os.path.realpath(build)
    mine, foreign, files = [], 0, 0
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        files += 1
        with open(path, errors="replace") as f:
            for report in split_reports(f):
                if not is_report(report):
                    continue
                if touches_our_code(report, source, build):
                    mine.append((name, report))
                else:
                    foreign += 1
    for name, report in mine:
        print(f"==== {name}")
        print("\n".join(report).strip("\n"))
        print()
    print(
        f"sanitizer reports: {len(mine)} touching our code, {foreign} only in other code "
        f"({files} log files in {folder})"
    )
    return 1 if mine else 0


if __name__ == "__main__":
    sys.exit(main())
