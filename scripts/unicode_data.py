"""What the generators of the Unicode tables (make-width-table.py, make-fold-table.py) share:
reading the Unicode Character Database's files and merging code points into ranges."""
import os
import re
import sys

# The data's folder: the generators' first argument, or where Debian's unicode-data puts it.
DATA = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"


def fields(name):
    """The stripped fields of each data line of a semicolon-separated property file."""
    with open(os.path.join(DATA, name), encoding="utf-8") as data:
        for line in data:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def entries(name):
    """(first, last, value) for each data line of a semicolon-separated property file."""
    for points, value, *_ in fields(name):
        first, _, last = points.partition("..")
        yield int(first, 16), int(last or first, 16), value


def version(name):
    """The version a file's header names, for the generated file's header."""
    with open(os.path.join(DATA, name), encoding="utf-8") as data:
        head = data.read(2000)
    found = re.search(r"-(\d+\.\d+\.\d+)\.txt", head) or re.search(r"Emoji Version (\d+\.\d+)", head)
    if not found:
        sys.exit(f"{name}: no version in its header")
    return found.group(1)


def merged(points):
    """Sorted, merged (first, last) ranges of a set of code points."""
    ranges = []
    for point in sorted(points):
        if ranges and ranges[-1][1] == point - 1:
            ranges[-1][1] = point
        else:
            ranges.append([point, point])
    return ranges
