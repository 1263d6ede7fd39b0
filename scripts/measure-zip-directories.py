#!/usr/bin/env python3
"""Peak memory and time of the unpack and workbook tools on zip directories of 3,000,000 records
that the directory's first look once missed.

    scripts/measure-zip-directories.py TOOLSDIR [TOOLSDIR ...] [--work DIR]

Each TOOLSDIR is a build's bin/tools. The archive (141 MB) has a plain end record naming one entry
and, through a zip64 locator before it, a zip64 record naming 3,000,000; the workbook (165 MB) has
3,000,000 directory records with names of 9 bytes. Every record points at one local header."""

import argparse
import os
import shutil
import struct
import tempfile

from helperfigures import measure

COUNT = 3_000_000


def local_header(name):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name


def directory_record(name):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, 0, 0, 0,
                       len(name), 0, 0, 0, 0, 0, 0) + name


def zip64_end(count, size, offset, at):
    return (struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, size, offset)
            + struct.pack("<IIQI", 0x07064B50, 0, at, 1))


def end_record(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def write_archive(path, names, plain):
    head = local_header(b"a")
    with open(path, "wb") as f:
        f.write(head)
        size = 0
        for start in range(0, COUNT, 100_000):
            chunk = b"".join(directory_record(names(i)) for i in range(start, start + 100_000))
            f.write(chunk)
            size += len(chunk)
        f.write(zip64_end(COUNT, size, len(head), len(head) + size))
        f.write(plain(size, len(head)))



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tools", nargs="+")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="measure-zip-directories-")
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "zip64.zip")
    workbook = os.path.join(work, "records.xlsx")
    if not os.path.exists(archive):
        write_archive(archive, lambda i: b"a",
                      lambda size, offset: end_record(1, len(directory_record(b"a")), offset))
    if not os.path.exists(workbook):
        write_archive(workbook, lambda i: b"%07d.x" % i,
                      lambda size, offset: end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF))
    out = os.path.join(work, "out")
    runs = [
        ("unpack: zip64 record of 3,000,000 behind a plain one of 1", archive,
         lambda tools: ["my_unzip.exe", "-i", archive, "-p", "", "-o", out]),
        ("worksheet names: 3,000,000 directory records", workbook,
         lambda tools: ["show_worksheet_names.exe", "-f", workbook]),
        ("import: 3,000,000 directory records", workbook,
         lambda tools: ["import_from_excel.exe", "-a", "http://127.0.0.1:9/", "-t", "t", "-s",
                        "1", "-f", workbook, "-n", "S"]),
    ]
    print("| input | tools | code | peak MiB | s |")
    print("|---|---|---:|---:|---:|")
    for title, path, command in runs:
        for tools in args.tools:
            shutil.rmtree(out, ignore_errors=True)
            line = command(tools)
            code, mib, seconds = measure([os.path.join(tools, line[0])] + line[1:])
            print("| %s (%.0f MB) | %s | %d | %.0f | %.2f |"
                  % (title, os.path.getsize(path) / 1e6, tools, code, mib, seconds), flush=True)


if __name__ == "__main__":
    main()
