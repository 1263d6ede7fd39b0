#!/usr/bin/env python3
"""Time and peak memory of the workbook tools on workbooks whose parts are written in encodings
other than UTF-8 and UTF-16.

usage: scripts/measure-encoded-workbooks.py [--tools build/bin/tools] [--vs OLD_TOOLS_FOLDER]
                                            [--timeout 120] [--only NAME]

As scripts/measure-hostile-workbooks.py, whose way of running a tool it shares: each workbook
written into a temporary folder, then the import (against a closed port on 127.0.0.1) or the
worksheet-name tool run on it, with the tools of TOOLS and of OLD_TOOLS_FOLDER when given, by that
script's own loop. Not a test: the figures depend on the machine (docs/figures.md, "Workbooks in other encodings").
"""

import base64
import importlib.util
import os
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "measure_hostile", os.path.join(ROOT, "scripts", "measure-hostile-workbooks.py"))
measure_hostile = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(measure_hostile)
measure_import = measure_hostile.measure_import
SHEET = "s"


def utf7(text):
    """Every character in one run of base64, so that no markup shows in the bytes."""
    return b"+" + base64.b64encode(text.encode("utf-16-be")).rstrip(b"=") + b"-"


def utf7_hidden_tags(text):
    """Only each "<" in base64: the rest of the markup shows, but no tag or comment begins."""
    return text.encode("ascii").replace(b"<", b"+ADw-")


def declaration(encoding):
    return '<?xml version="1.0" encoding="%s"?>' % encoding


def write_package(path, workbook):
    """One worksheet named SHEET; `workbook` the bytes of the workbook part."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="r" Type="%s/'
                         'officeDocument" Target="xl/workbook.xml"/></Relationships>'
                         % (measure_import.PACKAGE, measure_import.RELATIONSHIPS))
        package.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="%s"><Relationship '
                         'Id="s" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
                         '</Relationships>' % (measure_import.PACKAGE, measure_import.RELATIONSHIPS))
        package.writestr("xl/workbook.xml", workbook)
        package.writestr("xl/worksheets/sheet1.xml", '<worksheet xmlns="%s"><sheetData/></worksheet>'
                         % measure_import.MAIN)


def workbook_text(sheet_tags, doctype=""):
    return '%s<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="%s" sheetId="1" r:id="s"/>%s' \
           '</sheets></workbook>' % (doctype, measure_import.MAIN, measure_import.RELATIONSHIPS,
                                     SHEET, sheet_tags)


def entity_bomb():
    """One entity of 4,000 characters named 80,000 times in three sheet names."""
    doctype = '<!DOCTYPE workbook [<!ENTITY e "%s">]>' % ("x" * 4000)
    tags = "".join('<sheet name="%s" sheetId="%d" r:id="s"/>' % ("&e;" * count, i + 2)
                   for i, count in enumerate([26667, 26667, 26666]))
    return workbook_text(tags, doctype)


def attribute_tags():
    """Five <sheet> tags of 90,000 attributes, a comment between each two."""
    attributes = "".join(' a%d=""' % i for i in range(90000))
    return workbook_text("<!---->".join('<sheet name="t%d" sheetId="%d" r:id="s"%s/>'
                                        % (i, i + 2, attributes) for i in range(5)))


def package(workbook):
    return lambda path: write_package(path, workbook())


# name, tool, what writes the workbook
CASES = [
    ("UTF-32 entity bomb, listed", "names", package(lambda: entity_bomb().encode("utf-32-le"))),
    ("UTF-32 entity bomb, imported", "import", package(lambda: entity_bomb().encode("utf-32-le"))),
    ("UTF-7 entity bomb, listed", "names",
     package(lambda: declaration("UTF-7").encode("ascii") + utf7(entity_bomb()))),
    ("UTF-7 tags of 90,000 attributes, listed", "names",
     package(lambda: declaration("UTF-7").encode("ascii") + utf7_hidden_tags(attribute_tags()))),
]


if __name__ == "__main__":
    measure_hostile.measure(CASES, SHEET)
