#!/usr/bin/env python3
"""How long the stand-in service takes to write line items of a large statement.

usage: scripts/measure-service-writes.py [--service build/bin/kavrelo-service] [--items 10000]
                                         [--writes 200] [--password PASSWORD]

Makes a statement of ITEMS line items the way scripts/measure-service-memory.py does (100 sums of 99
items, written straight into the data file), then times, one request after another: WRITES amount
updates (PUT of a whole item with a new "value", as the editor and the Excel import send them), and
WRITES new items, each appended under one of the sums. The same on the 34-item statement of a
template copy for comparison. Prints the median and the slowest of each. Not a test: the figures
depend on the machine (docs/figures.md, "Local service").
"""

import argparse
import importlib.util
import os
import statistics
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "measure_service_memory", os.path.join(ROOT, "scripts", "measure-service-memory.py"))
memory = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(memory)


def timed(action, count):
    took = []
    for i in range(count):
        started = time.perf_counter()
        action(i)
        took.append((time.perf_counter() - started) * 1000)
    return statistics.median(took), max(took)


def measure(service, token, stat, writes):
    path = "/api/fina-stat-detail-list/"
    items = service.call("GET", path + "?fina_stat=" + stat, token=token)["results"]
    label = "%d items" % len(items)
    manual = [item for item in items if item["compute_mode"] == 1]
    parents = [item for item in items if item["compute_mode"] == 0] or items

    def amount(i):
        item = dict(manual[i % len(manual)])
        item["value"] = 1000.0 + i
        service.call("PUT", path + item["id"] + "/", item, token)

    def create(i):
        parent = parents[i % len(parents)]
        service.call("POST", path, {"name": "新项目%d" % i, "code": "new%05d" % i,
                                    "parent_code": parent["code"], "formula": "", "desc": "",
                                    "fina_stat": stat, "compute_mode": 1, "sorting_factor": 1000,
                                    "plus_sign": True, "immutable": False, "value": i}, token)

    for what, action in (("amount PUT", amount), ("new item POST", create)):
        median, slowest = timed(action, writes)
        print("%-12s %-14s median %7.2f ms, slowest %7.2f ms (%d requests)"
              % (label, what, median, slowest, writes), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--items", type=int, default=10000)
    parser.add_argument("--writes", type=int, default=200)
    parser.add_argument("--password", default=memory.demo_password())
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kavrelo-writes-")
    data = os.path.join(folder, "data.sqlite")
    service = memory.Service(args.service, data)
    token, large, user = memory.make_statement(service, args.password)
    _, small, _ = memory.make_statement(service, args.password)
    service.stop()
    memory.fill(data, large, user, args.items)
    memory.give_route_ids(data, large)

    service = memory.Service(args.service, data)
    try:
        measure(service, token, small, args.writes)
        measure(service, token, large, args.writes)
    finally:
        service.stop()


if __name__ == "__main__":
    main()
