"""What the helper tools' figure scripts share: one run measured, and a package's raw folder."""

import json
import os
import shutil
import subprocess

MANIFEST = {
    "format": "kavrelo-analysis-package", "version": 1,
    "task_id": "0123456789abcdef0123456789abcdef",
    "company": {"id": "7", "name": "c"}, "competitors": [], "period_type": 0,
    "period": "2023-12-31", "comparers": [], "chapters": "0", "money_unit": 0,
    "separator": 1, "created": "2026-12-14T08:00:00Z",
}


def measure(command):
    """Exit code, peak MiB (highest resident set size) and seconds of one run."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M %e"] + command,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    kib, seconds = result.stderr.strip().splitlines()[-1].split()
    return result.returncode, int(kib) / 1024, float(seconds)


def raw_package(work, index, write_report):
    """The raw folder raw-<index> under work with the manifest and a report.json that
    write_report(path) writes unless it is there from an earlier run; the folder and its
    report's size in MB."""
    raw = os.path.join(work, "raw-%d" % index)
    os.makedirs(raw, exist_ok=True)
    with open(os.path.join(raw, "manifest.json"), "w") as f:
        json.dump(MANIFEST, f)
    report = os.path.join(raw, "report.json")
    if not os.path.exists(report):
        write_report(report)
    return raw, os.path.getsize(report) / 1e6


def export(tools, raw, work):
    """One Word export of the raw folder by the tools folder's export_to_word.exe, measured."""
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    return measure([os.path.join(tools, "export_to_word.exe"), "-r", raw, "-o", out])
