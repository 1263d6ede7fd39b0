#!/usr/bin/env python3
"""Peak memory and time of the export and unpack tools on packages and archives within their
bounds that once cost far more than their size.

    scripts/measure-helper-files.py TOOLSDIR [TOOLSDIR ...] [--work DIR]

Each TOOLSDIR holds export_to_word.exe and my_unzip.exe (a build's bin/tools). Peak memory is the
highest resident set size, as /usr/bin/time reports it."""

import argparse
import json
import os
import shutil
import tempfile
import zipfile

from helperfigures import export, measure, raw_package



def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)


def paragraph_report(text):
    return {"title": "t", "sections": [{"heading": "h", "paragraphs": [text], "tables": []}]}


def cell_report(text):
    table = {"columns": ["c"], "rows": [[text]]}
    return {"title": "t", "sections": [{"heading": "h", "paragraphs": [], "tables": [table]}]}


def many_paragraphs_report(count):
    return {"title": "t", "sections": [{"heading": "h", "paragraphs": [""] * count,
                                        "tables": []}]}


PACKAGES = [
    ('paragraph of "x\\n" x 15,000,000', lambda: paragraph_report("x\n" * 15_000_000)),
    ('paragraph of 60,000,000 "&"', lambda: paragraph_report("&" * 60_000_000)),
    ('table cell of 30,000,000 "<"', lambda: cell_report("<" * 30_000_000)),
    ('paragraph of 62,000,000 "a"', lambda: paragraph_report("a" * 62_000_000)),
    ('15,000,000 empty paragraphs', lambda: many_paragraphs_report(15_000_000)),
]


def make_long_name_archive(path, entries=3900, parts=128, name_bytes=65000):
    part = (name_bytes - (parts - 1)) // parts
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for i in range(entries):
            head = "%06d" % i
            pieces = [head + "a" * (part - len(head))] + ["b" * part] * (parts - 1)
            name = "/".join(pieces)
            name += "c" * (name_bytes - len(name))
            archive.writestr(zipfile.ZipInfo(name), b"")



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tools", nargs="+")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="measure-helper-files-")
    rows = []
    for index, (title, make) in enumerate(PACKAGES):
        raw, size = raw_package(work, index, lambda path: write_json(path, make()))
        for tools in args.tools:
            code, mib, seconds = export(tools, raw, work)
            rows.append(("export: %s (%.0f MB)" % (title, size), tools, code, mib, seconds))
    archive = os.path.join(work, "long-names.zip")
    if not os.path.exists(archive):
        make_long_name_archive(archive)
    size = os.path.getsize(archive) / 1e6
    for tools in args.tools:
        out = os.path.join(work, "unzipped")
        shutil.rmtree(out, ignore_errors=True)
        code, mib, seconds = measure([os.path.join(tools, "my_unzip.exe"), "-i", archive,
                                      "-p", "", "-o", out])
        rows.append(("unpack: 3,900 names of 65,000 bytes (%.0f MB)" % size, tools, code, mib,
                     seconds))
    print("| input | tools | code | peak MiB | s |")
    print("|---|---|---:|---:|---:|")
    for title, tools, code, mib, seconds in rows:
        print("| %s | %s | %d | %.0f | %.1f |" % (title, tools, code, mib, seconds))


if __name__ == "__main__":
    main()
