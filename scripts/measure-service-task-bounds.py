#!/usr/bin/env python3
"""One moment per report, reports bounded by what they write, tasks that fail at once.

usage: scripts/measure-service-task-bounds.py [--service build/bin/kavrelo-service]
                                              [--vs OLD-SERVICE] [--reports 20]

For each service, on fresh data files, interleaved when --vs is given:
- moment: a writer puts k*1000 into the analysed year's revenue, then the year before's, k = 1, 2,
  ...; the analysed year's balance sheet holds 2,000 more items. Counts the reports (one-chapter
  tasks, one after another) that show a state never written (not prior <= analysed <= prior+1000).
- text: accounts with one company and 300 indicators named with 32,767 CJK characters make six
  one-chapter tasks each; another user's one-chapter analysis, and the service's highest VmRSS.
- failing: an account with 21 companies without statements and 400 monthly comparison periods
  makes tasks on four connections; another user's company PUT, and the data file's growth.
Not a test: the figures depend on the machine (docs/figures.md).
"""

import argparse
import importlib.util
import json
import os
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
place = importlib.util.spec_from_file_location(
    "analysis", os.path.join(ROOT, "scripts", "measure-service-analysis.py"))
analysis = importlib.util.module_from_spec(place)
place.loader.exec_module(analysis)
UNZIP = os.path.join(ROOT, "build", "bin", "tools", "my_unzip.exe")
YEARS = analysis.YEARS  # the analysed year, the year before


def statements(world, token, company):
    return world.call("GET", "/api/fina-stat-list/?company=%s&is_template=False" % company,
                      token=token)["results"]


def report(world, token, task):
    with urllib.request.urlopen(world.service.base + "/reports/%s.zip" % task["id"]) as reply:
        data = reply.read()
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "p.zip"), "wb") as out:
            out.write(data)
        subprocess.run([UNZIP, "-i", os.path.join(folder, "p.zip"), "-p",
                        task["attachment_password"], "-o", os.path.join(folder, "x")], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, "x", task["id"], "report.json"), encoding="utf-8") as f:
            return json.load(f)


def finished(world, token, task_id):
    while True:
        task = world.call("GET", "/api/analyze-action-list/%s/" % task_id, token=token)
        if task["state"] in (80, 100):
            return task
        time.sleep(0.01)


def moment(program, reports):
    world = analysis.World(program)
    token = world.account()
    company = world.company(token)
    setting = world.setting(token)
    user = world.call("GET", "/api/user-extra-info/", token=token)["user_id"]
    stats = statements(world, token, company)
    sheet = [s["id"] for s in stats if s["type"] == 0 and s["period"] == YEARS[0]][0]
    world.widen([setting], comparers=1, statements=[(sheet, user)], items=2000)
    revenue = []
    for period in YEARS:
        stat = [s["id"] for s in stats if s["type"] == 1 and s["period"] == period][0]
        items = world.call("GET", "/api/fina-stat-detail-list/?fina_stat=" + stat,
                           token=token)["results"]
        revenue.append([i for i in items if i["code"] == "yysr"][0])
    stop = threading.Event()

    def writer():
        k = 0
        while not stop.is_set():
            k += 1
            for item in revenue:
                item["value"] = k * 1000
                world.call("PUT", "/api/fina-stat-detail-list/%s/" % item["id"], item, token=token)

    thread = threading.Thread(target=writer)
    thread.start()
    never = 0
    for _ in range(reports):
        task = finished(world, token, world.task(token, company, setting, "", "1")["id"])
        rows = [row for section in report(world, token, task)["sections"]
                for table in section["tables"] for row in table["rows"] if row[0] == "营业收入"]
        now, before = (float(v.replace(",", "")) for v in rows[0][2:4])
        never += not (before <= now <= before + 1000)
    stop.set()
    thread.join()
    world.stop()
    return "%d of %d reports show a state never written" % (never, reports)


def text_crowd(program, accounts):
    world = analysis.World(program)
    victim = analysis.newcomer(world)
    alone = min(world.ready_after(*victim)[0] for _ in range(3))
    name = "财" * 32767
    crowd = []
    for _ in range(accounts):
        token = world.account()
        company = world.company(token)
        setting = world.setting(token)
        package = world.call("POST", "/api/fina-indic-list/", {"name": "长名"}, token=token)["id"]
        for i in range(300):
            world.call("POST", "/api/fina-indic-detail-list/?summary=" + package,
                       {"name": name, "code": "c%d" % i, "formula": "1"}, token=token)
        crowd.append((token, company, setting))
    took = []

    def tasks():
        for token, company, setting in crowd:
            for _ in range(6):
                world.task(token, company, setting, "", "1")
        time.sleep(1.0)
        for _ in range(2):
            started = time.monotonic()
            finished(world, victim[0], world.task(victim[0], victim[1], victim[2], "", "1")["id"])
            took.append(time.monotonic() - started)

    highest, _ = analysis.memory.run_sampled(world.service, [tasks])
    world.service.process.kill()  # the crowd's tasks may run on; the figures are taken
    world.service.process.wait()
    return "alone %.2f s; beside %d accounts %s s; highest VmRSS %.0f MB" % (
        alone, accounts, " and ".join("%.2f" % t for t in took), highest)


def failing(program, seconds=8.0):
    world = analysis.World(program)
    other = world.account()
    mine = world.call("POST", "/api/company-list/",
                      {"name": "改名公司", "trade_code": 1, "stock_market": 1}, token=other)

    def puts(count, within=60.0):
        took = []
        began = time.monotonic()
        for i in range(count):
            if i >= 5 and time.monotonic() - began > within:
                break
            started = time.monotonic()
            world.call("PUT", "/api/company-list/%s/" % mine["id"],
                       {"name": "改名公司%d" % i, "trade_code": 1, "stock_market": 1}, token=other)
            took.append(time.monotonic() - started)
            time.sleep(0.05)
        return took

    alone = puts(40)
    token = world.account()
    companies = [world.call("POST", "/api/company-list/", {"name": "空%d" % i, "trade_code": 1,
                                                          "stock_market": 1}, token=token)["id"]
                 for i in range(21)]
    months = ["%d-%02d-28" % (1990 + i // 12, 1 + i % 12) for i in range(400)]
    setting = world.call("POST", "/api/analyze-period-setting-core-list/",
                         {"name": "月", "is_template": False, "period_type": 0, "period": YEARS[0],
                          "comparers": [{"period": m, "period_type": 3} for m in months]},
                         token=token)["id"]
    size = os.path.getsize(world.data) + os.path.getsize(world.data + "-wal")
    stop = threading.Event()
    made = [0]

    def maker():
        while not stop.is_set():
            world.task(token, companies[0], setting, ";".join(companies[1:]))
            made[0] += 1

    makers = [threading.Thread(target=maker) for _ in range(4)]
    for thread in makers:
        thread.start()
    time.sleep(0.5)
    beside = puts(int(seconds / 0.05 / 2))
    stop.set()
    for thread in makers:
        thread.join()
    grown = os.path.getsize(world.data) + os.path.getsize(world.data + "-wal") - size
    world.stop()
    return ("company PUT alone median %.1f ms, highest %.1f; beside 4 connections making tasks "
            "median %.1f ms, highest %.1f; %d tasks made, data file and log grew %.1f MB" % (
                1000 * statistics.median(alone), 1000 * max(alone),
                1000 * statistics.median(beside), 1000 * max(beside), made[0], grown / 1e6))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--vs", help="an older service to measure the same way, first")
    parser.add_argument("--reports", type=int, default=20)
    parser.add_argument("--only", choices=["moment", "text", "failing"])
    args = parser.parse_args()
    programs = ([("before", args.vs)] if args.vs else []) + [("after", args.service)]
    steps = [("moment", lambda p: moment(p, args.reports)),
             ("text", lambda p: text_crowd(p, 3)),
             ("failing", failing)]
    for step, run in steps:
        if args.only and step != args.only:
            continue
        for label, program in programs:
            print("%s, %s: %s" % (step, label, run(program)), flush=True)


if __name__ == "__main__":
    main()
