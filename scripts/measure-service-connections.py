#!/usr/bin/env python3
"""The stand-in service's connections under load, each step beside the same work alone.

usage: scripts/measure-service-connections.py [--service build/bin/kavrelo-service]
                                               [--busy 600] [--seconds 8] [--bodies 128]
                                               [--wrk-seconds 10]

1. Busy keep-alive connections: BUSY clients (wrk) each ask for the company list again as soon
   as a reply comes, on one kept-alive connection each, while another account opens a new
   connection for each of its requests for SECONDS; it prints that account's latency, and the
   same alone.
2. Large bodies: BODIES clients (wrk) of one account each send 1 MB bodies to "company-list/"
   while another account makes a company (a body of some 100 bytes) one after another; its
   latency, and alone.
3. Requests sent together: three POSTs of a company and a GET in one send on one connection;
   the replies that come back and the companies made.
4. With --wrk-seconds above 0, `wrk` on the company list with 16 and then 200 connections.
Not a test: the figures depend on the machine (docs/figures.md, "Local service").
"""

import argparse
import http.client
import importlib.util
import json
import os
import re
import socket
import statistics
import subprocess
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "memory", os.path.join(ROOT, "scripts", "measure-service-memory.py"))
memory = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(memory)

COMPANY = {"name": "测量公司", "trade_code": 1, "stock_market": 1}


def account(service, name):
    service.call("POST", "/api/user/register/",
                 {"username": name, "password": "secret-" + name, "email": name + "@x.test"})
    return service.call("POST", "/api/user/login/",
                        {"username": name, "password": "secret-" + name})["token"]


def timed(service, token, method, path, body=None):
    """One request on a new connection; its seconds and status (0: no reply in 120 s)."""
    started = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=120)
        connection.request(method, path, body, {"Authorization": "Token " + token,
                                                "Content-Type": "application/json"})
        status = connection.getresponse().status
        connection.close()
    except OSError:
        status = 0
    return time.monotonic() - started, status


def summary(label, samples):
    times = sorted(t for t, _ in samples)
    statuses = sorted(set(s for _, s in samples))
    print("  %-28s median %8.1f ms, highest %8.1f ms (%d requests, replies %s)"
          % (label, 1000 * statistics.median(times), 1000 * times[-1], len(times), statuses),
          flush=True)


def probe(service, token, method, path, body, seconds, gap=0.1):
    samples = []
    ends = time.monotonic() + seconds
    while time.monotonic() < ends:
        samples.append(timed(service, token, method, path, body))
        time.sleep(gap)
    return samples


def load(service, token, connections, seconds, body=None):
    """wrk on the company list in the background (a GET, or a POST of body), as a crowd of
    clients that send again as soon as a reply comes, without this interpreter's lock."""
    script = memory.tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
    if body is not None:
        script.write("wrk.method = \"POST\"\nwrk.body = %s\n"
                     "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
                     % json.dumps(body))
    script.close()
    return subprocess.Popen(
        ["wrk", "-t4", "-c%d" % connections, "-d%ds" % seconds, "--timeout", "60s",
         "-s", script.name, "-H", "Authorization: Token " + token,
         "http://127.0.0.1:%d/api/company-list/" % service.port],
        stdout=subprocess.PIPE, text=True)


def crowd_summary(crowd):
    out = crowd.communicate()[0]
    keep = [line.strip() for line in out.splitlines()
            if line.strip().startswith(("Requests/sec", "Socket errors", "Non-2xx"))]
    print("  the crowd: %s" % " | ".join(keep), flush=True)


def busy_connections(service, token, other, count, seconds):
    print("1. busy keep-alive connections (%d) on the company list" % count, flush=True)
    summary("alone:", probe(service, other, "GET", "/api/company-list/", None, 3))
    crowd = load(service, token, count, int(seconds) + 4)
    time.sleep(2)
    summary("beside them:", probe(service, other, "GET", "/api/company-list/", None, seconds))
    crowd_summary(crowd)


def large_bodies(service, token, other, count, seconds):
    print("2. %d bodies of 1 MB at once, another account makes companies" % count, flush=True)
    small = json.dumps(COMPANY)
    summary("alone:", probe(service, other, "POST", "/api/company-list/", small, 3))
    large = json.dumps(dict(COMPANY, desc="x" * 30000, pad=["y" * 1000] * 1000))
    crowd = load(service, token, count, int(seconds) + 3, large)
    time.sleep(1)
    summary("beside them:", probe(service, other, "POST", "/api/company-list/", small, seconds))
    crowd_summary(crowd)


def sent_together(service, token):
    print("3. three POSTs and a GET in one send", flush=True)
    body = json.dumps(COMPANY).encode()
    head = "Authorization: Token %s\r\nHost: x\r\nContent-Type: application/json\r\n" % token
    post = ("POST /api/company-list/ HTTP/1.1\r\n%sContent-Length: %d\r\n\r\n"
            % (head, len(body))).encode() + body
    get = ("GET /api/company-list/ HTTP/1.1\r\n%s\r\n" % head).encode()
    before = service.call("GET", "/api/company-list/", token=token)["count"]
    connection = socket.create_connection(("127.0.0.1", service.port))
    connection.settimeout(3)
    connection.sendall(post * 3 + get)
    received = b""
    try:
        while True:
            data = connection.recv(65536)
            if not data:
                break
            received += data
            if received.count(b"HTTP/1.1 ") == 4 and received.endswith(b"}"):
                break
    except socket.timeout:
        pass
    connection.close()
    statuses = [status.decode() for status in re.findall(rb"HTTP/1\.1 (\d{3})", received)]
    after = service.call("GET", "/api/company-list/", token=token)["count"]
    print("  replies %s, companies made %d" % (statuses, after - before), flush=True)


def wrk(service, token, seconds):
    print("4. wrk on the company list", flush=True)
    for connections in (16, 200):
        out = subprocess.run(
            ["wrk", "-t4", "-c%d" % connections, "-d%ds" % seconds, "--timeout", "5s",
             "-H", "Authorization: Token " + token,
             "http://127.0.0.1:%d/api/company-list/?page=1" % service.port],
            capture_output=True, text=True).stdout
        keep = [line.strip() for line in out.splitlines()
                if line.strip().startswith(("Latency", "Requests/sec", "Socket errors",
                                            "Non-2xx"))]
        print("  -c%-4d %s" % (connections, " | ".join(keep)), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--busy", type=int, default=600)
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--bodies", type=int, default=128)
    parser.add_argument("--wrk-seconds", type=int, default=10)
    parser.add_argument("--steps", default="1,2,3,4")
    parser.add_argument("--password", default=memory.demo_password())
    args = parser.parse_args()

    folder = memory.tempfile.mkdtemp(prefix="kavrelo-connections-")
    service = memory.Service(args.service, os.path.join(folder, "data.sqlite"))
    token = service.call("POST", "/api/user/login/",
                         {"username": "demo", "password": args.password})["token"]
    other = account(service, "other%d" % os.getpid())
    heavy = account(service, "heavy%d" % os.getpid())
    steps = args.steps.split(",")
    if "1" in steps:
        busy_connections(service, token, other, args.busy, args.seconds)
    if "2" in steps:
        large_bodies(service, heavy, other, args.bodies, args.seconds)
    if "3" in steps:
        sent_together(service, other)
    if "4" in steps and args.wrk_seconds > 0:
        wrk(service, token, args.wrk_seconds)
    service.stop()


if __name__ == "__main__":
    main()
