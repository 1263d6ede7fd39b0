#!/usr/bin/env python3
"""A normal sign-in beside a crowd of clients sending wrong passwords, and the service's memory.

usage: scripts/measure-service-signin.py [--service build/bin/kavrelo-service]
                                          [--vs OTHER_SERVICE] [--crowds 32,128] [--signins 10]
                                          [--own-accounts | --at-demo]

Starts each service on a fresh data file, registers an account for the crowd to attack, and times
SIGNINS sign-ins of the demo account with its right password one after another, first alone, then
while each count of CROWDS clients sends sign-ins to the other account with a wrong password, one
after another each, without pause (with --own-accounts, each client to an account of its own,
registered first, the sign-in timed once every client has had an answer; with --at-demo, each
client to the demo account itself). For each step it prints the median and highest sign-in time,
the statuses the crowd got and the service's highest resident memory (VmRSS). With --vs, the
other service runs the same steps right after, on a data file of its own, so that the two meet
the same machine. Not a test: the figures depend on the machine (docs/figures.md).
"""

import argparse
import collections
import importlib.util
import json
import os
import statistics
import tempfile
import threading
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "memory", os.path.join(ROOT, "scripts", "measure-service-memory.py"))
memory = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(memory)


def post(service, path, body):
    """The status of a POST, whatever it is (0: no reply)."""
    request = urllib.request.Request(service.base + path, data=json.dumps(body).encode(),
                                     method="POST")
    request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=300) as reply:
            reply.read()
            return reply.status
    except urllib.error.HTTPError as error:
        return error.code
    except OSError:
        return 0


def sign_ins(service, password, count):
    times = []
    for _ in range(count):
        started = time.monotonic()
        status = post(service, "/api/user/login/", {"username": "demo", "password": password})
        times.append(time.monotonic() - started)
        if status != 200:
            print("  the demo sign-in got %d" % status)
    return times


def register(service, names):
    def one(name):
        post(service, "/api/user/register/",
             {"username": name, "password": "secret-" + name, "email": name + "@x.test"})

    threads = [threading.Thread(target=one, args=(name,)) for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def step(service, password, crowd, count, own_accounts=False, at_demo=False):
    stop = threading.Event()
    statuses = collections.Counter()
    lock = threading.Lock()
    answered = set()
    targets = ["demo" if at_demo else "besieged"] * crowd
    if own_accounts:
        targets = ["crowd%d" % i for i in range(crowd)]
        register(service, [name for name in targets if name != "besieged"])

    def attack(number):
        while not stop.is_set():
            status = post(service, "/api/user/login/",
                          {"username": targets[number], "password": "x"})
            with lock:
                statuses[status] += 1
                answered.add(number)

    attackers = [threading.Thread(target=attack, args=(i,)) for i in range(crowd)]
    for attacker in attackers:
        attacker.start()
    if crowd:
        time.sleep(2)  # the crowd is in
    while own_accounts and len(answered) < crowd:
        time.sleep(0.1)
    result = {}

    def measure():
        result["times"] = sign_ins(service, password, count)

    highest, _ = memory.run_sampled(service, [measure])
    stop.set()
    for attacker in attackers:
        attacker.join()
    times = result["times"]
    return statistics.median(times), max(times), highest, dict(statuses)


def run(program, password, crowds, count, own_accounts=False, at_demo=False):
    folder = tempfile.mkdtemp(prefix="kavrelo-signin-")
    service = memory.Service(program, os.path.join(folder, "data.sqlite"))
    post(service, "/api/user/register/",
         {"username": "besieged", "password": "secret-besieged", "email": "b@x.test"})
    rows = []
    for crowd in [0] + crowds:
        median, most, highest, statuses = step(service, password, crowd, count, own_accounts,
                                               at_demo)
        label = "alone" if crowd == 0 else "beside %d wrong-password %s" % (
            crowd, "accounts" if own_accounts else "clients")
        rows.append((label, median, most, highest, statuses))
        print("%-40s sign-in median %6.2f s, highest %6.2f s; VmRSS highest %7.1f MB; crowd %s"
              % (label, median, most, highest, statuses), flush=True)
    service.stop()
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--vs")
    parser.add_argument("--crowds", default="32,128")
    parser.add_argument("--signins", type=int, default=10)
    parser.add_argument("--password", default=memory.demo_password())
    parser.add_argument("--own-accounts", action="store_true")
    parser.add_argument("--at-demo", action="store_true")
    args = parser.parse_args()
    crowds = [int(c) for c in args.crowds.split(",")]
    for program in [args.service] + ([args.vs] if args.vs else []):
        print(program, flush=True)
        run(program, args.password, crowds, args.signins, args.own_accounts, args.at_demo)


if __name__ == "__main__":
    main()
