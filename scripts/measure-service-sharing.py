#!/usr/bin/env python3
"""The stand-in service's threads and reading connections under load, for one or more builds.

usage: scripts/measure-service-sharing.py [--service PROGRAM ...] [--readers 64] [--seconds 10]
                                           [--cap-gb 4] [--connections 600]

1. Large readers: READERS clients (wrk) of the demo account read a 20,000-item statement (some
   8 MB a reply) again as soon as a reply comes, while another account asks for its company list
   on a new connection one request after another for SECONDS; that account's latency, median and
   highest.
2. Address space: the service under `prlimit --as` of CAP_GB GB, and wrk with CONNECTIONS
   connections on the API root for SECONDS; whether the service still runs and answers after.
Not a test: the figures depend on the machine (docs/figures.md).
"""

import argparse
import importlib.util
import os
import statistics
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "connections", os.path.join(ROOT, "scripts", "measure-service-connections.py"))
connections = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(connections)
memory = connections.memory

ITEMS = 20000
# Enough text an item for a reply of some 8 MB.
DESCRIPTION = "说明文字" * 20


def stop(process):
    process.terminate()
    try:
        process.wait(60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def large_statement(service, data):
    token, stat, user = memory.make_statement(service, memory.demo_password())
    memory.fill(data, stat, user, ITEMS)
    db = memory.sqlite3.connect(data)
    db.execute("UPDATE fina_stat_details SET description = ? WHERE fina_stat = ?",
               (DESCRIPTION, stat))
    db.commit()
    db.close()
    return token, stat


def beside_readers(program, readers, seconds):
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "data.sqlite3")
        service = memory.Service(program, data)
        try:
            token, stat = large_statement(service, data)
            other = connections.account(service, "other")
            url = "%s/api/fina-stat-detail-list/?fina_stat=%s" % (service.base, stat)
            wrk = subprocess.Popen(["wrk", "-t8", "-c%d" % readers, "-d%ds" % (seconds + 4),
                                    "--timeout", "60s", "-H", "Authorization: Token " + token,
                                    url], stdout=subprocess.PIPE, text=True)
            time.sleep(3)
            times = []
            failed = 0
            until = time.monotonic() + seconds
            while time.monotonic() < until:
                took, status = connections.timed(service, other, "GET", "/api/company-list/")
                times.append(took)
                failed += status != 200
            summary = wrk.communicate()[0]
            done = [line for line in summary.splitlines() if "requests in" in line]
            return times, failed, done[0].strip() if done else "?"
        finally:
            stop(service.process)


def under_cap(program, cap_gb, connection_count, seconds):
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "data.sqlite3")
        process = subprocess.Popen(["prlimit", "--as=%d" % (cap_gb << 30), program, "--listen",
                                    "127.0.0.1:0", "--data", data],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        port = int(process.stdout.readline())
        url = "http://127.0.0.1:%d/api-root-list/1/" % port
        wrk = subprocess.run(["wrk", "-t8", "-c%d" % connection_count, "-d%ds" % seconds,
                              "--timeout", "10s", url], capture_output=True, text=True)
        done = [line.strip() for line in wrk.stdout.splitlines()
                if "requests in" in line or "Socket errors" in line]
        time.sleep(2)
        alive = process.poll() is None
        answered = False
        if alive:
            try:
                with memory.urllib.request.urlopen(url, timeout=30) as reply:
                    answered = reply.status == 200
            except OSError:
                pass
        stop(process)
        error = process.stderr.read().strip().splitlines()
        return alive, answered, "; ".join(done), error[-1] if error else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", nargs="+",
                        default=[os.path.join(ROOT, "build", "bin", "kavrelo-service")])
    parser.add_argument("--readers", type=int, default=64)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--cap-gb", type=int, default=4)
    parser.add_argument("--connections", type=int, default=600)
    args = parser.parse_args()
    for program in args.service:
        print("==", program)
        times, failed, wrk = beside_readers(program, args.readers, args.seconds)
        print("other user's list beside %d large readers: %d requests, median %.0f ms, highest "
              "%.0f ms, %d failed; readers: %s" % (args.readers, len(times),
                                                   1000 * statistics.median(times),
                                                   1000 * max(times), failed, wrk))
        alive, answered, wrk, error = under_cap(program, args.cap_gb, args.connections,
                                                args.seconds)
        print("under a %d GB cap with %d connections: %s, %s; wrk: %s%s" % (
            args.cap_gb, args.connections, "running" if alive else "ended",
            "answers after" if answered else "no answer after", wrk,
            "; last error: " + error if error else ""))


if __name__ == "__main__":
    main()
