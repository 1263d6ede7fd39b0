#!/usr/bin/env python3
"""How long the Excel import takes to write ROWS amounts into a statement of ITEMS line items.

usage: scripts/measure-import.py [--service build/bin/kavrelo-service]
                                 [--tool build/bin/tools/import_from_excel.exe] [--vs OTHER_TOOL]
                                 [--items 10000] [--rows 1000] [--runs 3] [--password PASSWORD]

Makes the statement as scripts/measure-service-writes.py does, writes a workbook of ROWS rows
naming manual-input items spread over the whole statement, each with an amount, checks that one
run of the tool writes them all, then times whole runs of the tool with farm-bench (against
OTHER_TOOL, run in turn with it, when given). Not a test: the figures depend on the machine
(docs/figures.md, "Excel import").
"""

import argparse
import importlib.util
import os
import shlex
import sqlite3
import subprocess
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "measure_service_memory", os.path.join(ROOT, "scripts", "measure-service-memory.py"))
memory = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(memory)

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELATIONSHIPS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE = "http://schemas.openxmlformats.org/package/2006/relationships"


def write_package(path, sheet_data, sheet_tags=None, declarations=""):
    """A one-worksheet workbook named 报表: `sheet_data` inside <sheetData>, `declarations` on the
    <worksheet> beside its namespace; `sheet_tags` in place of the one <sheet> of the workbook."""
    sheets = sheet_tags or '<sheet name="报表" sheetId="1" r:id="s"/>'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="r" Type="%s/'
                         'officeDocument" Target="xl/workbook.xml"/></Relationships>'
                         % (PACKAGE, RELATIONSHIPS))
        package.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="%s"><Relationship '
                         'Id="s" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
                         '</Relationships>' % (PACKAGE, RELATIONSHIPS))
        package.writestr("xl/workbook.xml", '<workbook xmlns="%s" xmlns:r="%s"><sheets>%s'
                         '</sheets></workbook>' % (MAIN, RELATIONSHIPS, sheets))
        package.writestr("xl/worksheets/sheet1.xml",
                         '<worksheet xmlns="%s"%s><sheetData>%s</sheetData></worksheet>'
                         % (MAIN, declarations, sheet_data))


def write_workbook(path, rows):
    write_package(path, "".join('<row r="%d"><c r="A%d" t="inlineStr"><is><t>%s</t></is></c>'
                                '<c r="B%d"><v>%s</v></c></row>'
                                % (i + 1, i + 1, name, i + 1, amount)
                                for i, (name, amount) in enumerate(rows)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--tool",
                        default=os.path.join(ROOT, "build", "bin", "tools", "import_from_excel.exe"))
    parser.add_argument("--vs")
    parser.add_argument("--items", type=int, default=10000)
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--password", default=memory.demo_password())
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kavrelo-import-")
    data = os.path.join(folder, "data.sqlite")
    service = memory.Service(args.service, data)
    token, stat, user = memory.make_statement(service, args.password)
    service.stop()
    memory.fill(data, stat, user, args.items)
    memory.give_route_ids(data, stat)
    db = sqlite3.connect(data)
    manual = [name for (name,) in db.execute(
        "SELECT name FROM fina_stat_details WHERE fina_stat = ? AND compute_mode = 1 "
        "ORDER BY rowid", (stat,))]
    db.close()
    step = max(1, len(manual) // args.rows)
    rows = [(name, "%d.25" % (1000 + i)) for i, name in enumerate(manual[::step][:args.rows])]
    workbook = os.path.join(folder, "import.xlsx")
    write_workbook(workbook, rows)

    service = memory.Service(args.service, data)
    try:
        options = ["-a", service.base + "/api/", "-t", token, "-s", stat, "-f", workbook,
                   "-n", "报表"]
        for tool in [args.tool] + ([args.vs] if args.vs else []):
            result = subprocess.run([tool] + options, capture_output=True, text=True)
            print("%s: exit %d, %s" % (tool, result.returncode,
                                      result.stderr.strip().splitlines()[-1]), flush=True)
        command = ["farm-bench", "-n", str(args.runs), "--timeout", "3000"]
        if args.vs:
            command += ["--vs", shlex.join([args.vs] + options)]
        subprocess.run(command + ["--", args.tool] + options, check=True)
    finally:
        service.stop()


if __name__ == "__main__":
    main()
