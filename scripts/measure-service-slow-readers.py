#!/usr/bin/env python3
"""Another user's company list beside clients that take a large reply slowly.

usage: scripts/measure-service-slow-readers.py [--service build/bin/kavrelo-service]
                                                [--vs OTHER_SERVICE] [--readers 0,256]
                                                [--items 10000] [--seconds 10]

Gives a statement of the demo account ITEMS line items (written into the data file as
measure-service-memory.py does; 4 MB a list at 10,000), then for each count of READERS has that
many clients ask for the list and read the reply 4 KB every 50 ms (each again once it has it or
is refused), while another account asks for its company list on a new connection one request
after another for SECONDS. Prints that list's median and highest time, the statuses the slow
readers got and the service's highest resident memory (VmRSS). With --vs, the other service runs
the same right after. Not a test: the figures depend on the machine (docs/figures.md).
"""

import argparse
import collections
import importlib.util
import os
import socket
import statistics
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
place = importlib.util.spec_from_file_location(
    "memory", os.path.join(ROOT, "scripts", "measure-service-memory.py"))
memory = importlib.util.module_from_spec(place)
place.loader.exec_module(memory)
connections = importlib.util.spec_from_file_location(
    "connections", os.path.join(ROOT, "scripts", "measure-service-connections.py"))
conn = importlib.util.module_from_spec(connections)
connections.loader.exec_module(conn)


def slow_reader(port, request, stop, statuses, lock):
    while not stop.is_set():
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.sendall(request)
            got = b""
            while b"\r\n\r\n" not in got:
                piece = sock.recv(4096)
                if not piece:
                    break
                got += piece
            status = int(got[9:12]) if len(got) >= 12 else 0
            head = got.split(b"\r\n\r\n", 1)[0].lower()
            length = int(head.split(b"content-length:", 1)[1].split(b"\r\n")[0]) \
                if b"content-length:" in head else 0
            left = length - (len(got) - len(head) - 4)
            while left > 0 and not stop.is_set():
                piece = sock.recv(4096)
                if not piece:
                    status = -status
                    break
                left -= len(piece)
                time.sleep(0.05)
            sock.close()
        except OSError:
            status = 0
        with lock:
            statuses[status] += 1
        if status != 200:
            time.sleep(0.05)


def step(service, program_token, other, stat, readers, seconds):
    request = ("GET /api/fina-stat-detail-list/?fina_stat=%s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Authorization: Token %s\r\n\r\n" % (stat, program_token)).encode()
    stop = threading.Event()
    statuses = collections.Counter()
    lock = threading.Lock()
    threads = [threading.Thread(target=slow_reader,
                                args=(service.port, request, stop, statuses, lock))
               for _ in range(readers)]
    for thread in threads:
        thread.start()
    if readers:
        time.sleep(3)  # the readers are in
    times = []

    def measure():
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            took, status = conn.timed(service, other, "GET", "/api/company-list/")
            times.append((took, status))

    highest, _ = memory.run_sampled(service, [measure])
    stop.set()
    for thread in threads:
        thread.join()
    took = [t for t, _ in times]
    print("  beside %4d slow readers: list median %8.1f ms, highest %8.1f ms (%d requests, "
          "statuses %s); VmRSS highest %7.1f MB; readers got %s"
          % (readers, 1000 * statistics.median(took), 1000 * max(took), len(took),
             dict(collections.Counter(s for _, s in times)), highest, dict(statuses)),
          flush=True)


def run(program, password, counts, items, seconds):
    print(program, flush=True)
    folder = memory.tempfile.mkdtemp(prefix="kavrelo-slow-readers-")
    data = os.path.join(folder, "data.sqlite")
    service = memory.Service(program, data)
    token, stat, user = memory.make_statement(service, password)
    service.stop()
    memory.fill(data, stat, user, items)
    service = memory.Service(program, data)
    other = conn.account(service, "other%d" % os.getpid())
    for readers in counts:
        step(service, token, other, stat, readers, seconds)
    service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--vs")
    parser.add_argument("--readers", default="0,256")
    parser.add_argument("--items", type=int, default=10000)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--password", default=memory.demo_password())
    args = parser.parse_args()
    counts = [int(n) for n in args.readers.split(",")]
    for program in [args.service] + ([args.vs] if args.vs else []):
        run(program, args.password, counts, args.items, args.seconds)


if __name__ == "__main__":
    main()
