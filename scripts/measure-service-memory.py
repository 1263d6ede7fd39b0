#!/usr/bin/env python3
"""The stand-in service's resident memory around a burst of parallel reads of a large statement.

usage: scripts/measure-service-memory.py [--service build/bin/kavrelo-service] [--items 10000]
                                          [--clients 8] [--rounds 3] [--password PASSWORD]

Starts the service on a fresh data file, makes a statement of the demo account with ITEMS line
items (written straight into the data file while the service is stopped, 100 sums of 99 items
each), starts the service again and reads the whole item list ("fina-stat-detail-list/?fina_stat=")
CLIENTS at a time, ROUNDS times per client, then ROUNDS * CLIENTS times one after another. It prints
the service's resident memory (VmRSS) at each step: at start, after one read, the highest seen
during the burst, 1 s and 5 s after it, after a second burst, and after the reads one at a time.
Not a test: the figures depend on the machine (service/README.md, "Load check").
"""

import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def demo_password():
    cache = os.path.join(ROOT, "build", "CMakeCache.txt")
    if os.path.exists(cache):
        for line in open(cache, encoding="utf-8"):
            if line.startswith("KAVRELO_DEMO_PASSWORD:STRING="):
                return line.split("=", 1)[1].strip()
    return "kavrelo-demo-2026"


class Service:
    def __init__(self, program, data):
        self.process = subprocess.Popen([program, "--listen", "127.0.0.1:0", "--data", data],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        self.process.terminate()
        self.process.wait(10)

    def rss_mb(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def call(self, method, path, body=None, token=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", "Token " + token)
        with urllib.request.urlopen(request, timeout=60) as reply:
            return json.loads(reply.read())


def run_sampled(service, jobs, every=0.01):
    """Runs each job on a thread of its own; gives the service's highest VmRSS meanwhile (MB) and
    the seconds they took."""
    highest = [0.0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            highest[0] = max(highest[0], service.rss_mb())
            time.sleep(every)

    sampler = threading.Thread(target=sample)
    sampler.start()
    started = time.monotonic()
    threads = [threading.Thread(target=job) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    took = time.monotonic() - started
    done.set()
    sampler.join()
    return highest[0], took


def make_statement(service, password):
    token = service.call("POST", "/api/user/login/",
                         {"username": "demo", "password": password})["token"]
    company = service.call("GET", "/api/company-list/", token=token)["results"][0]["id"]
    template = service.call("GET", "/api/fina-stat-list/?is_template=True",
                            token=token)["results"][0]
    stat = service.call("POST", "/api/fina-stat-list/?source_template_id=" + template["id"],
                        {"name": "一万项", "is_template": False, "type": template["type"],
                         "company": company, "period_type": 0, "period": "2019-12-31"},
                        token=token)
    user = service.call("GET", "/api/user-extra-info/", token=token)["user_id"]
    return token, stat["id"], user


def fill(data, stat, user, count):
    db = sqlite3.connect(data)
    db.execute("DELETE FROM fina_stat_details WHERE fina_stat = ?", (stat,))
    rows = []
    sums = max(1, count // 100)
    for s in range(sums):
        code = "HJ%04d" % s
        rows.append(("%s-%s" % (stat[:8], code), stat, "合计项目%d" % s, code, "", 0.0, 1,
                     "", 0, 0, "", s, "2026-12-15T08:00:00Z", user))
        for c in range(99):
            if len(rows) >= count:
                break
            child = "XM%04d%02d" % (s, c)
            rows.append(("%s-%s" % (stat[:8], child), stat, "明细项目%d-%d" % (s, c), child, code,
                         12345.67 + c, 1, "", 1, 0, "说明文字", c, "2026-12-15T08:00:00Z", user))
    db.executemany("INSERT INTO fina_stat_details (id, fina_stat, name, code, parent_code, value, "
                   "plus_sign, formula, compute_mode, immutable, description, sorting_factor, "
                   "create_time, create_user) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   rows[:count])
    db.commit()
    db.close()


def give_route_ids(data, stat):
    """Gives the statement's items ids of the kind the item routes take (fill() writes readable ones)."""
    db = sqlite3.connect(data)
    db.execute("UPDATE fina_stat_details SET id = lower(hex(randomblob(16))) WHERE fina_stat = ?",
               (stat,))
    db.commit()
    db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--items", type=int, default=10000)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--password", default=demo_password())
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kavrelo-memory-")
    data = os.path.join(folder, "data.sqlite")
    service = Service(args.service, data)
    token, stat, user = make_statement(service, args.password)
    service.stop()
    fill(data, stat, user, args.items)

    service = Service(args.service, data)
    path = "/api/fina-stat-detail-list/?fina_stat=" + stat
    read = lambda: service.call("GET", path, token=token)
    figures = []

    def note(what):
        figures.append((what, service.rss_mb()))
        print("%-44s %7.1f MB" % (what, figures[-1][1]), flush=True)

    note("started")
    count = read()["count"]
    if count != args.items:
        sys.exit("the statement has %d items, not %d" % (count, args.items))
    note("after one read")

    def burst(label):
        highest, took = run_sampled(
            service, [lambda: [read() for _ in range(args.rounds)]] * args.clients)
        print("%-44s %7.1f MB  (%d reads in %.2f s)"
              % (label + ": highest during", highest, args.clients * args.rounds, took))
        time.sleep(1)
        note(label + ": 1 s after")

    burst("%d clients x %d reads" % (args.clients, args.rounds))
    time.sleep(4)
    note("5 s after the burst")
    burst("the same burst again")
    for _ in range(args.clients * args.rounds):
        read()
    note("after %d reads one at a time" % (args.clients * args.rounds))
    service.stop()


if __name__ == "__main__":
    main()
