#!/usr/bin/env python3
"""The stand-in service under two loads: another user's list beside parallel reads of a large
statement, and many small gzip bodies that parse large.

usage: scripts/measure-service-requests.py [--service build/bin/kavrelo-service] [--items 10000]
                                            [--readers 8,32] [--seconds 10] [--bodies 256]

Makes the statement as scripts/measure-service-memory.py does. Then, for each count of READERS,
the demo account reads the whole item list that many at a time for SECONDS while another account
asks for its company list one request after another; it prints that list's latency (median, 90th
percentile, highest). Last, BODIES requests at once each send "company-list/" a gzip body of 1 KB
that opens to 1 MiB of "[{},{},…]", and it prints the service's highest resident memory
(VmRSS) meanwhile and what it holds 1 s and 5 s after. Not a test: the figures depend on the
machine (service/README.md, "Load check").
"""

import argparse
import gzip
import http.client
import importlib.util
import os
import statistics
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "memory", os.path.join(ROOT, "scripts", "measure-service-memory.py"))
memory = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(memory)


def other_account(service):
    name = "other%d" % os.getpid()
    service.call("POST", "/api/user/register/",
                 {"username": name, "password": "secret-" + name, "email": name + "@x.test"})
    return service.call("POST", "/api/user/login/",
                        {"username": name, "password": "secret-" + name})["token"]


def list_latency(service, token, other, path, readers, seconds):
    stop = threading.Event()

    def read():
        while not stop.is_set():
            service.call("GET", path, token=token)

    threads = [threading.Thread(target=read) for _ in range(readers)]
    for thread in threads:
        thread.start()
    time.sleep(0.5 if readers else 0)
    latencies = []
    ends = time.monotonic() + seconds
    while time.monotonic() < ends:
        started = time.monotonic()
        service.call("GET", "/api/company-list/", token=other)
        latencies.append(time.monotonic() - started)
    stop.set()
    for thread in threads:
        thread.join()
    latencies.sort()
    print("%3d readers: company list median %7.1f ms, 90%% %7.1f ms, highest %7.1f ms (%d lists)"
          % (readers, 1000 * statistics.median(latencies),
             1000 * latencies[int(0.9 * (len(latencies) - 1))], 1000 * latencies[-1],
             len(latencies)), flush=True)


def small_bodies(service, other, count):
    body = gzip.compress(b"[" + b"{}," * (1024 * 1024 // 3 - 1) + b"{}]")

    def send():
        connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=120)
        connection.request("POST", "/api/company-list/", body,
                           {"Authorization": "Token " + other, "Content-Encoding": "gzip",
                            "Content-Type": "application/json"})
        statuses.append(connection.getresponse().status)
        connection.close()

    statuses = []
    before = service.rss_mb()
    highest, took = memory.run_sampled(service, [send] * count, every=0.005)
    print("%d gzip bodies of %d bytes (1 MiB opened): before %.1f MB, highest %.1f MB, "
          "%.2f s, replies %s" % (count, len(body), before, highest, took,
                                   sorted(set(statuses))))
    time.sleep(1)
    print("  1 s after: %.1f MB" % service.rss_mb())
    time.sleep(4)
    print("  5 s after: %.1f MB" % service.rss_mb(), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--items", type=int, default=10000)
    parser.add_argument("--readers", default="0,8,32")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--bodies", type=int, default=256)
    parser.add_argument("--password", default=memory.demo_password())
    args = parser.parse_args()

    folder = memory.tempfile.mkdtemp(prefix="kavrelo-requests-")
    data = os.path.join(folder, "data.sqlite")
    service = memory.Service(args.service, data)
    token, stat, user = memory.make_statement(service, args.password)
    service.stop()
    memory.fill(data, stat, user, args.items)

    service = memory.Service(args.service, data)
    other = other_account(service)
    path = "/api/fina-stat-detail-list/?fina_stat=" + stat
    for readers in [int(n) for n in args.readers.split(",")]:
        list_latency(service, token, other, path, readers, args.seconds)
    small_bodies(service, other, args.bodies)
    service.stop()


if __name__ == "__main__":
    main()
