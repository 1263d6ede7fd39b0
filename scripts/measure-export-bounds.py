#!/usr/bin/env python3
"""Peak memory and time of the Word export on report.json files at and past its bounds: the count
of values it parses and the size of the document part it writes.

    scripts/measure-export-bounds.py TOOLSDIR [TOOLSDIR ...] [--work DIR] [--only WORD]

Each TOOLSDIR holds export_to_word.exe (a build's bin/tools); every package is run by each in
turn. Peak memory is the highest resident set size, as /usr/bin/time reports it."""

import argparse
import json
import os
import tempfile

from helperfigures import export, raw_package



def write_table(path, titles, row, rows):
    """One table of `rows` copies of `row`, written as it goes: too large to build in memory."""
    with open(path, "w") as f:
        f.write('{"title": "t", "sections": [{"heading": "h", "paragraphs": [], "tables": '
                '[{"columns": %s, "rows": [' % json.dumps(titles))
        text = json.dumps(row)
        for i in range(rows):
            f.write(("," if i else "") + text)
        f.write("]}]}]}")


def write_paragraphs(path, paragraphs):
    with open(path, "w") as f:
        json.dump({"title": "t", "sections": [{"heading": "h", "paragraphs": paragraphs,
                                               "tables": []}]}, f)


PACKAGES = [
    ("one table: a first title of 2,000,000 characters, 20,000 empty columns",
     lambda p: write_table(p, ["a" * 2_000_000] + [""] * 19_999, None, 0)),
    ('7,400,000 rows ["",""]', lambda p: write_table(p, ["", ""], ["", ""], 7_400_000)),
    ("1,999,988 empty paragraphs (values at the bound)",
     lambda p: write_paragraphs(p, [""] * 1_999_988)),
    ('666,660 rows ["",""] (values at the bound)',
     lambda p: write_table(p, ["", ""], ["", ""], 666_660)),
    ('666,660 rows ["x" * 90, ""] (values at the bound, 64 MB)',
     lambda p: write_table(p, ["", ""], ["x" * 90, ""], 666_660)),
    ('one paragraph of "\u00e9" and 62,000,000 "a"',
     lambda p: write_paragraphs(p, ["\u00e9" + "a" * 62_000_000])),
    ('a first title of 16,000,000 "<" over 26 columns (5 tables)',
     lambda p: write_table(p, ["<" * 16_000_000] + [""] * 25, None, 0)),
]



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tools", nargs="+")
    parser.add_argument("--work", default=None)
    parser.add_argument("--only", default=None)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="measure-export-bounds-")
    print("| report.json | tools | code | peak MiB | s |")
    print("|---|---|---:|---:|---:|")
    for index, (title, make) in enumerate(PACKAGES):
        if args.only and args.only not in title:
            continue
        raw, size = raw_package(work, index, make)
        for tools in args.tools:
            code, mib, seconds = export(tools, raw, work)
            print("| %s (%.1f MB) | %s | %d | %.0f | %.1f |" % (title, size, tools, code, mib,
                                                              seconds), flush=True)


if __name__ == "__main__":
    main()
