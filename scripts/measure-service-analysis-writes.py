#!/usr/bin/env python3
"""Another user's write beside running analyses.

usage: scripts/measure-service-analysis-writes.py [--service build/bin/kavrelo-service]
                                                  [--vs OLD-SERVICE] [--writes 10]

Starts each service on a fresh data file and times another user's small write (a company POST of
some 100 bytes), one after another with a pause between, first alone, then while two accounts'
tasks run on all four analysis threads: each task reads three companies' statements for 401
periods (a setting stored before duplicates were refused), a balance sheet of --items items each.
Not a test: the figures depend on the machine (docs/figures.md).
"""

import argparse
import importlib.util
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "analysis", os.path.join(ROOT, "scripts", "measure-service-analysis.py"))
analysis = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(analysis)


def timed_writes(world, token, count):
    took = []
    for i in range(count):
        started = time.monotonic()
        world.call("POST", "/api/company-list/",
                   {"name": "旁写公司%d" % i, "trade_code": 1, "stock_market": 1}, token=token)
        took.append(time.monotonic() - started)
        time.sleep(0.2)
    return took


def heavy_tasks(world, items, tasks_each=3):
    accounts, statements = world.accounts_with_balance_sheets(2, analysis.YEARS)
    world.widen([setting for _, _, setting in accounts], statements=statements, items=items)
    tasks = []
    for token, companies, setting in accounts:
        for _ in range(tasks_each):
            tasks.append((token, world.task(token, companies[0], setting,
                                            ";".join(companies[1:]))["id"]))
    return tasks


def unfinished(world, tasks):
    return sum(world.call("GET", "/api/analyze-action-list/%s/" % task, token=token)["state"]
               not in (80, 100) for token, task in tasks)


def measure(program, writes, items):
    world = analysis.World(program)
    writer = world.account()
    alone = timed_writes(world, writer, writes)
    tasks = heavy_tasks(world, items)
    time.sleep(1.0)  # the tasks are at work
    beside = timed_writes(world, writer, writes)
    still = unfinished(world, tasks)
    world.stop()
    return alone, beside, "%d of %d tasks still at work after" % (still, len(tasks))


def line(name, took):
    return "%s: median %.3f s, highest %.3f s, %d of %d over 0.5 s" % (
        name, statistics.median(took), max(took), sum(t > 0.5 for t in took), len(took))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--vs", help="an older service to measure the same way, first")
    parser.add_argument("--writes", type=int, default=10)
    parser.add_argument("--items", type=int, default=1000,
                        help="items of each balance sheet the tasks read")
    args = parser.parse_args()
    programs = ([("before", args.vs)] if args.vs else []) + [("after", args.service)]
    for name, program in programs:
        if not os.path.exists(program):
            sys.exit("no service at " + program)
        alone, beside, still = measure(program, args.writes, args.items)
        print(name, flush=True)
        print("  " + line("write alone", alone), flush=True)
        print("  " + line("write beside running analyses", beside) + "; " + still, flush=True)


if __name__ == "__main__":
    main()
