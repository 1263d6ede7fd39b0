#!/usr/bin/env python3
"""Time and peak memory of the workbook tools on workbooks whose tags hold many attributes.

usage: scripts/measure-hostile-workbooks.py [--tools build/bin/tools] [--vs OLD_TOOLS_FOLDER]
                                            [--timeout 120] [--only NAME]

Writes each workbook of the list below into a temporary folder, then runs the import (against a
closed port on 127.0.0.1, so it ends once the workbook is read) or the worksheet-name tool on it,
once with the tools of TOOLS and once with those of OLD_TOOLS_FOLDER when given. Prints, for each
run, the exit status, the wall time and the peak memory (the kernel's accounting of the finished
child). A run past TIMEOUT seconds is stopped and shown as such. Not a test: the figures depend on
the machine (docs/figures.md, "Workbooks of many attributes").
"""

import argparse
import importlib.util
import os
import signal
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "measure_import", os.path.join(ROOT, "scripts", "measure-import.py"))
measure_import = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(measure_import)
SHEET = "报表"  # the one worksheet of measure_import.write_package()
BOUND = 128  # attributes the reader takes on an element and those around it


def short(number):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    text = ""
    while True:
        number, digit = divmod(number, 36)
        text = digits[digit] + text
        if number == 0:
            return text


def attributes(count, prefixed=False):
    if prefixed:
        return "".join(' xmlns:p{0}="{0}" p{0}:a=""'.format(short(i)) for i in range(count))
    return "".join(' a%d=""' % i for i in range(count))


def cells(count, each, prefixed=False):
    tag = '<c r="B1"%s><v>1</v></c>' % attributes(each, prefixed)
    return '<row r="1"><c r="A1" t="inlineStr"><is><t>存货</t></is></c>%s</row>' % (tag * count)


def many_rows(size, each):
    """Rows of 200 empty cells, then one, in a column the import does not keep, of `each`
    attributes, about `size` bytes of sheet in all (fewer rows than a sheet may have)."""
    row = '<row>%s<c%s><v>1</v></c></row>' % ("<c/>" * 200, attributes(each))
    return row * max(1, size // len(row))


# name, tool, what makes the workbook
CASES = [
    ("one cell of 10,000 attributes", "import", lambda p: measure_import.write_package(p, cells(1, 10000))),
    ("one cell of 30,000 attributes", "import", lambda p: measure_import.write_package(p, cells(1, 30000))),
    ("one cell of 90,000 attributes", "import", lambda p: measure_import.write_package(p, cells(1, 90000))),
    ("30 cells of 90,000 attributes", "import", lambda p: measure_import.write_package(p, cells(30, 90000))),
    ("one cell of 30,000 prefixed attributes, each with its namespace", "import",
     lambda p: measure_import.write_package(p, cells(1, 30000, prefixed=True))),
    ("5 sheet tags of 90,000 attributes", "names",
     lambda p: measure_import.write_package(p, cells(1, 1), "".join(
         '<sheet name="s%d" sheetId="%d" r:id="s"%s/>' % (i, i + 1, attributes(90000))
         for i in range(5)))),
    # The most the reader now takes, in the largest sheet part it reads: a cell of as many
    # attributes as the worksheet's own namespace leaves, or as many namespaces declared around
    # every element, the default one first; and the same sheet without them.
    ("250 MB of cells of %d attributes" % (BOUND - 1), "import",
     lambda p: measure_import.write_package(p, many_rows(250 * 1000 * 1000, BOUND - 1))),
    ("250 MB of cells under %d namespace declarations" % BOUND, "import",
     lambda p: measure_import.write_package(p, many_rows(250 * 1000 * 1000, 0), declarations="".join(
         ' xmlns:p{0}="{0}"'.format(i) for i in range(BOUND - 1)))),
    ("250 MB of plain cells", "import", lambda p: measure_import.write_package(p, many_rows(250 * 1000 * 1000, 0))),
]


def run(command, timeout):
    """Exit status (None when stopped), wall seconds, peak MiB, through /usr/bin/time so that
    the peak is the tool's own and not that of this script, which the child starts as a copy of."""
    with tempfile.NamedTemporaryFile("r") as figures:
        process = subprocess.Popen(["/usr/bin/time", "-q", "-o", figures.name, "-f", "%x %e %M"] +
                                   command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stopped = False
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            stopped = True
            with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as children:
                for child in children.read().split():
                    os.kill(int(child), signal.SIGKILL)
            process.wait()
        code, wall, peak = figures.read().split()[-3:]
    return (None if stopped else int(code)), float(wall), int(peak) / 1024.0


def measure(cases, sheet=SHEET):
    """Runs the tools on each workbook of `cases` (name, tool, what writes the workbook at a
    path), as the options of the command line say."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", default=os.path.join(ROOT, "build", "bin", "tools"))
    parser.add_argument("--vs")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--only")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kavrelo-hostile-")
    for name, tool, make in cases:
        if args.only and args.only not in name:
            continue
        path = os.path.join(folder, "w.xlsx")
        make(path)
        print("%s (%.1f MB file)" % (name, os.path.getsize(path) / 1e6), flush=True)
        for label, tools in [("now", args.tools)] + ([("before", args.vs)] if args.vs else []):
            if tool == "import":
                command = [os.path.join(tools, "import_from_excel.exe"), "-a",
                           "http://127.0.0.1:1/api/", "-t", "t", "-s", "1", "-f", path,
                           "-n", sheet]
            else:
                command = [os.path.join(tools, "show_worksheet_names.exe"), "-f", path]
            code, wall, peak = run(command, args.timeout)
            print("  %-6s %s, %.2f s, %.1f MiB" % (
                label, "stopped" if code is None else "exit %d" % code, wall, peak), flush=True)
        os.remove(path)
    os.rmdir(folder)


def main():
    measure(CASES)


if __name__ == "__main__":
    main()
