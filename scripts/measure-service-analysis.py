#!/usr/bin/env python3
"""Another user's small analysis beside tasks counted small that are not.

usage: scripts/measure-service-analysis.py [--service build/bin/kavrelo-service] [--rounds 3]
                                            [--vs OTHER_SERVICE] [--only gaming]

Starts the service on a fresh data file and times, from its creation to state 100, a small task
(one company, the analysed year and the one before, the official indicators) of a user of its own:

- alone;
- "turned heavy": two accounts each queue six tasks counted small (401 periods, three companies,
  the official indicators: 19,248 by the count of earlier builds; a balance sheet of 1,000 items,
  so that each runs about a second), then each adds 300 indicators of 20,000-character formulas,
  sixteen requests at once, while most of those tasks still wait;
- "long formulas": four accounts each with one task counted small by earlier builds (401 periods,
  one company, the official indicators and 11 of 20,000 characters under a code that three
  chapters show: 10,827), which runs some seconds alone (timed first).

- "gaming": 3 (then 6) accounts each queue six one-chapter tasks (`chapters` "5") first, over the
  two years, whose balance sheet of the earlier year has 2,000 items of 20,000-character formulas
  (counted 4 by settings and indicators alone; a second or more each), then the small task.

With --vs, the other service runs the same steps right after each step, on data of its own. The
settings' 400 comparison periods are one year written 400 times into the data file while the
service is stopped, as a setting stored before duplicates were refused could hold. Each step ends
its tasks by restarting the service on a fresh data file. Not a test: the figures depend on the
machine (docs/figures.md, "Local service").
"""

import argparse
import datetime
import importlib.util
import os
import sqlite3
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
module_place = importlib.util.spec_from_file_location(
    "memory", os.path.join(ROOT, "scripts", "measure-service-memory.py"))
memory = importlib.util.module_from_spec(module_place)
module_place.loader.exec_module(memory)

LAST = datetime.date.today().year - 1
YEARS = ["%d-12-31" % LAST, "%d-12-31" % (LAST - 1)]
FORMULA = "1+" * 9999 + "1"


class World:
    def __init__(self, program):
        self.program = program
        self.folder = tempfile.mkdtemp(prefix="kavrelo-analysis-")
        self.data = os.path.join(self.folder, "data.sqlite")
        self.service = memory.Service(program, self.data)
        self.accounts = 0

    def call(self, *args, **kwargs):
        return self.service.call(*args, **kwargs)

    def account(self):
        self.accounts += 1
        name = "load%d" % self.accounts
        self.call("POST", "/api/user/register/",
                  {"username": name, "password": "secret-" + name, "email": name + "@x.test"})
        return self.call("POST", "/api/user/login/",
                         {"username": name, "password": "secret-" + name})["token"]

    def company(self, token):
        company = self.call("POST", "/api/company-list/",
                            {"name": "测算公司", "trade_code": 1, "stock_market": 1},
                            token=token)["id"]
        templates = self.call("GET", "/api/fina-stat-list/?is_template=True",
                              token=token)["results"]
        for period in YEARS:
            for template in templates:
                self.call("POST", "/api/fina-stat-list/?source_template_id=" + template["id"],
                          {"name": "x", "is_template": False, "type": template["type"],
                           "company": company, "period_type": 0, "period": period},
                          token=token)
        return company

    def setting(self, token):
        return self.call("POST", "/api/analyze-period-setting-core-list/",
                         {"name": "s", "is_template": False, "period_type": 0,
                          "period": YEARS[0],
                          "comparers": [{"period": YEARS[1], "period_type": 0}]},
                         token=token)["id"]

    def accounts_with_balance_sheets(self, count, periods):
        """This many accounts, each with three companies and a setting: the accounts (token,
        companies, setting) and the balance sheets of those periods (id, user)."""
        accounts = []
        statements = []
        for _ in range(count):
            token = self.account()
            companies = [self.company(token) for _ in range(3)]
            accounts.append((token, companies, self.setting(token)))
            user = self.call("GET", "/api/user-extra-info/", token=token)["user_id"]
            for company in companies:
                for stat in self.call("GET", "/api/fina-stat-list/?company=%s&is_template=False"
                                      % company, token=token)["results"]:
                    if stat["period"] in periods and stat["type"] == 0:
                        statements.append((stat["id"], user))
        return accounts, statements

    def widen(self, settings, comparers=400, statements=(), items=1000, formulas=False):
        """Gives the settings this many comparison periods and the statements (id, user) this
        many items (with formulas: each computed by a 20,000-character formula), the service
        stopped meanwhile."""
        self.service.stop()
        for stat, user in statements:
            if not formulas:
                memory.fill(self.data, stat, user, items)
        db = sqlite3.connect(self.data)
        for stat, user in statements if formulas else ():
            db.executemany("INSERT INTO fina_stat_details (id, fina_stat, name, code, parent_code, "
                           "value, plus_sign, formula, compute_mode, immutable, description, "
                           "sorting_factor, create_time, create_user) VALUES (?, ?, ?, ?, '', 0, "
                           "1, ?, 2, 0, '', ?, '', ?)",
                           [("%s-g%d" % (stat, i), stat, "公式%d" % i, "gs%d" % i, FORMULA,
                             1000 + i, user) for i in range(items)])
        for setting in settings:
            db.execute("DELETE FROM period_comparers WHERE setting_id = ?", (setting,))
            db.executemany("INSERT INTO period_comparers (id, setting_id, position, period, "
                           "period_type) VALUES (?, ?, ?, ?, 0)",
                           [("%s-%d" % (setting, i), setting, i, YEARS[1])
                            for i in range(comparers)])
        db.commit()
        db.close()
        self.service = memory.Service(self.program, self.data)

    def indicators(self, token, code, count, parallel=1):
        package = self.call("POST", "/api/fina-indic-list/", {"name": "长公式"}, token=token)["id"]

        def add(first):
            for i in range(first, count, parallel):
                self.call("POST", "/api/fina-indic-detail-list/?summary=" + package,
                          {"name": "长%d" % i, "code": code or "c%d" % i, "formula": FORMULA},
                          token=token)

        threads = [threading.Thread(target=add, args=(i,)) for i in range(parallel)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    def task(self, token, company, setting, competitors="", chapters="0"):
        return self.call("POST", "/api/analyze-action-list/",
                         {"company": company, "period_setting": setting, "state": 0,
                          "competitors": competitors, "chapters": chapters}, token=token)

    def ready_after(self, token, company, setting, competitors=""):
        started = time.monotonic()
        task = self.task(token, company, setting, competitors)
        while True:
            state = self.call("GET", "/api/analyze-action-list/%s/" % task["id"],
                              token=token)["state"]
            if state in (80, 100):
                return time.monotonic() - started, state
            time.sleep(0.01)

    def stop(self):
        self.service.stop()


def newcomer(world):
    token = world.account()
    return token, world.company(token), world.setting(token)


def alone(program):
    world = World(program)
    token, company, setting = newcomer(world)
    took = [world.ready_after(token, company, setting)[0] for _ in range(3)]
    world.stop()
    return min(took)


def turned_heavy(program):
    world = World(program)
    mine = newcomer(world)
    accounts, statements = world.accounts_with_balance_sheets(2, [YEARS[1]])
    world.widen([setting for _, _, setting in accounts], statements=statements)
    for token, companies, setting in accounts:
        for _ in range(6):
            world.task(token, companies[0], setting, ";".join(companies[1:]))
    adders = [threading.Thread(target=world.indicators, args=(token, None, 300, 16))
              for token, _, _ in accounts]
    for adder in adders:
        adder.start()
    for adder in adders:
        adder.join()
    took, state = world.ready_after(*mine)
    world.stop()
    return took, state


def long_formulas(program):
    world = World(program)
    mine = newcomer(world)
    accounts = []
    for _ in range(5):
        token = world.account()
        accounts.append((token, world.company(token), world.setting(token)))
        world.indicators(token, "jll", 11)
    world.widen([setting for _, _, setting in accounts])
    first, others = accounts[0], accounts[1:]
    by_itself = world.ready_after(*first)
    for account in others:
        world.task(*account)
    time.sleep(0.5)
    took, state = world.ready_after(*mine)
    world.stop()
    return by_itself, took, state


def gaming(program, accounts, tasks_each=6, items=2000):
    world = World(program)
    mine = newcomer(world)
    queued = []
    statements = []
    for _ in range(accounts):
        token, company, setting = newcomer(world)
        queued.append((token, company, setting))
        user = world.call("GET", "/api/user-extra-info/", token=token)["user_id"]
        for stat in world.call("GET", "/api/fina-stat-list/?company=%s&is_template=False"
                               % company, token=token)["results"]:
            if stat["period"] == YEARS[1] and stat["type"] == 0:
                statements.append((stat["id"], user))
    world.widen([setting for _, _, setting in queued], comparers=1, statements=statements,
                items=items, formulas=True)
    for token, company, setting in queued:
        for _ in range(tasks_each):
            world.task(token, company, setting, chapters="5")
    took, state = world.ready_after(*mine)
    world.stop()
    return took, state


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(ROOT, "build", "bin", "kavrelo-service"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--vs")
    parser.add_argument("--only")
    args = parser.parse_args()
    programs = [args.service] + ([args.vs] if args.vs else [])
    for program in programs:
        if not os.path.exists(program):
            sys.exit("no service at " + program)
    if args.only == "gaming":
        for round in range(args.rounds):
            for accounts in (3, 6):
                for program in programs:
                    took, state = gaming(program, accounts)
                    print("round %d, %s: small task beside %d accounts x 6 gaming tasks queued "
                          "first: %.2f s (state %d)" % (round + 1, program, accounts, took, state),
                          flush=True)
        return
    for round in range(args.rounds):
        print("round %d: small task alone %.2f s" % (round + 1, alone(args.service)), flush=True)
        took, state = turned_heavy(args.service)
        print("  beside 2 x 6 tasks turned heavy after queuing: %.2f s (state %d)"
              % (took, state), flush=True)
        (heavy, heavy_state), took, state = long_formulas(args.service)
        print("  a long-formula task counted small, alone: %.2f s (state %d); small task beside "
              "4 of them: %.2f s (state %d)" % (heavy, heavy_state, took, state), flush=True)


if __name__ == "__main__":
    main()
