#!/usr/bin/env python3
"""kvdb against the sqlite3 shell (and ogr2ogr) on the same rows.

    python3 bench/cli_vs_sqlite.py --kvdb build/bin/kvdb [--sizes 100000,1000000]
                                   [--runs 5] [--dir /tmp] [--tasks dump,check,...]
                                   [--no-ogr]

For each size two CSV files are made from a fixed seed: customers (CUSTNO
C 8, NAME C 25, CITY C 15, BALANCE N 12.2, SINCE D, ACTIVE L), where some
names hold commas and double quotes so that both writers have to quote, and
the same customers with a memo column NOTES of about 300 bytes of text
(spaces, commas, quotes).  SQLite's columns are TEXT, so that both sides
hold and print the same text; its filter casts the balance.  Before the
timed runs the outputs of both sides are compared row by row (parsed as
CSV, since the two writers quote different fields).

Runs are interleaved: each round runs every task once on every side, the
sides of a task in an order that rotates from round to round, so that a
slow stretch of a shared machine falls on both sides alike.  Every figure
is wall-clock seconds; the table gives the best and the median of the
rounds, their spread (largest less smallest, as a share of the median) and
the peak resident memory of the program.

Durability: kvdb never syncs to disk except where it must order its
journal, and sqlite3 by default syncs every commit (journal_mode DELETE,
synchronous FULL).  Every task that writes is therefore run on SQLite twice:
"sqlite3" with its defaults and "sqlite3, no sync" with journal_mode OFF
and synchronous OFF, the setting that matches kvdb.  Ratios are taken
against "sqlite3, no sync" where it exists, else against "sqlite3".

Tasks (name: kvdb | sqlite3):
  import        create + import                | CREATE TABLE + .import
  import+index  create + import + index NAME   | CREATE TABLE + .import + CREATE INDEX
                (both load first, then index, as an SQLite user would)
  import-keep   create + index + import --index | CREATE TABLE + CREATE INDEX + .import
                (the index kept up through the load)
  dump          dump --format csv              | -csv -header SELECT *
  filtered      dump --filter ...              | SELECT ... WHERE ...   (and ogr2ogr -where)
  json          dump --format json             | -json SELECT *
  index-order   dump --index byname            | SELECT * ... INDEXED BY byname ORDER BY NAME
  check         check (two indexes)            | PRAGMA integrity_check (two indexes)
  export        export to an SQLite file       | .import of the same CSV
  pack          delete every 10th + pack       | DELETE ... WHERE (and + VACUUM)
  memo-import   create + import, memo column   | CREATE TABLE + .import
  memo-dump     dump csv of the memo table     | -csv SELECT *
  memo-json     dump json of the memo table    | -json SELECT *
  import-pydbf  create + import                | python3-dbf: create, append row by row
                (up to 200,000 records; needs Debian's python3-dbf)
"""
import argparse
import csv
import hashlib
import io
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FIELDS = ["CUSTNO:C:8", "NAME:C:25", "CITY:C:15", "BALANCE:N:12:2", "SINCE:D", "ACTIVE:L"]
COLUMNS = "CUSTNO TEXT, NAME TEXT, CITY TEXT, BALANCE TEXT, SINCE TEXT, ACTIVE TEXT"
SQL_TABLE = "CREATE TABLE cust (%s)" % COLUMNS
SQL_MEMO_TABLE = "CREATE TABLE memo (%s, NOTES TEXT)" % COLUMNS
NO_SYNC = ["PRAGMA journal_mode=OFF;", "PRAGMA synchronous=OFF;"]
KV_FILTER = "BALANCE > 5000 .AND. CITY = 'Paris'"
SQL_FILTER = "CAST(BALANCE AS REAL) > 5000 AND CITY = 'Paris'"
OGR_FILTER = "BALANCE > 5000 AND CITY = 'Paris'"
KV_TENTH = "SUBSTR(CUSTNO, 8, 1) = '0'"
SQL_TENTH = "substr(CUSTNO, 8, 1) = '0'"

CITIES = ["Paris", "Lyon", "Basel", "Ghent", "Porto", "Graz", "Turku", "Bergen"]
FIRST = ["Ada", "Bruno", "Clara", "Dmitri", "Elena", "Farid", "Greta", "Hugo", "Ines", "Jonas"]
LAST = ["Keller", "Moreau", "Novak", "Dubois", "Rossi", "Berg", "Larsen", "Horvat", "Silva"]
WORDS = ["order", "delivered", "late", "invoice", "paid", "call back", "discount",
         "\"urgent\"", "returned, refunded", "address changed", "new contact", "ok"]

ALL_TASKS = ["import", "import+index", "import-keep", "dump", "filtered", "json",
             "index-order", "check", "export", "pack", "memo-import", "memo-dump", "memo-json",
             "import-pydbf"]

# python3-dbf's side of import-pydbf: the same table made and filled from the
# CSV file, one append a row.
PYDBF_LOAD = '''import csv, sys, datetime, dbf
t = dbf.Table(sys.argv[1], "CUSTNO C(8); NAME C(25); CITY C(15); BALANCE N(12,2); SINCE D; ACTIVE L",
              codepage="cp1252")
t.open(dbf.READ_WRITE)
with open(sys.argv[2], newline="") as f:
    rows = csv.reader(f)
    next(rows)
    for custno, name, city, balance, since, active in rows:
        t.append((custno, name, city, float(balance),
                  datetime.date(int(since[:4]), int(since[4:6]), int(since[6:])), active == "T"))
t.close()
'''
SYSTEM_PYTHON = "/usr/bin/python3"


def csv_field(text):
    if any(c in text for c in ",\"\r\n"):
        return '"' + text.replace('"', '""') + '"'
    return text


def make_csv(path, n, memo_path=None):
    """The customers; with memo_path also the same rows with a NOTES column."""
    rnd = random.Random(20240601 + n)
    numbers = list(range(1, n + 1))
    rnd.shuffle(numbers)
    out = open(path, "w", newline="")
    memo = open(memo_path, "w", newline="") if memo_path else None
    out.write("CUSTNO,NAME,CITY,BALANCE,SINCE,ACTIVE\r\n")
    if memo:
        memo.write("CUSTNO,NAME,CITY,BALANCE,SINCE,ACTIVE,NOTES\r\n")
    rows, memo_rows = [], []
    for i in range(n):
        first, last = FIRST[rnd.randrange(10)], LAST[rnd.randrange(9)]
        kind = rnd.randrange(10)
        if kind == 0:
            name = "%s, %s %d" % (last, first, rnd.randrange(1000))
        elif kind == 1:
            name = '%s "%s" %d' % (first, last, rnd.randrange(1000))
        else:
            name = "%s-%s-%d" % (first, last, rnd.randrange(1000))
        row = "%08d,%s,%s,%d.%02d,%04d%02d%02d,%s" % (
            numbers[i], csv_field(name), CITIES[rnd.randrange(8)], rnd.randrange(20000),
            rnd.randrange(100), 1990 + rnd.randrange(35), 1 + rnd.randrange(12),
            1 + rnd.randrange(28), "T" if rnd.randrange(3) else "F")
        rows.append(row + "\r\n")
        if memo:
            words = []
            while sum(len(w) + 1 for w in words) < 250 + rnd.randrange(100):
                words.append(WORDS[rnd.randrange(len(WORDS))])
            memo_rows.append(row + "," + csv_field(" ".join(words)) + "\r\n")
        if len(rows) == 100000:
            out.writelines(rows)
            rows = []
            if memo:
                memo.writelines(memo_rows)
                memo_rows = []
    out.writelines(rows)
    out.close()
    if memo:
        memo.writelines(memo_rows)
        memo.close()


def run(argv, cwd, stdout=subprocess.DEVNULL):
    """Runs one program; (seconds, peak resident KB).  Fails on a bad exit.

    GNU time measures the memory: a child forked from this script would
    count the script's own pages until it execs the program."""
    memory = os.path.join(cwd, ".rss")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", memory] + argv, cwd=cwd,
                          stdout=stdout, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(argv),
                                          done.stderr.decode(errors="replace")))
    with open(memory) as f:
        kb = int(f.read().split()[-1])
    os.remove(memory)
    return seconds, kb


class Figures:
    def __init__(self):
        self.times = {}   # (task, side) -> [seconds]
        self.memory = {}  # (task, side) -> KB
        self.order = []   # (task, side) in the order first run

    def add(self, task, side, seconds, kb):
        key = (task, side)
        if key not in self.times:
            self.times[key] = []
            self.memory[key] = 0
            self.order.append(key)
        self.times[key].append(seconds)
        self.memory[key] = max(self.memory[key], kb)


class Side:
    """One program's way of doing a task: commands run one after another,
    after `prepare` (untimed) has put the files it starts from in place."""

    def __init__(self, name, commands, prepare=None):
        self.name, self.commands, self.prepare = name, commands, prepare


def rows_digest(path):
    """A digest of the CSV rows, independent of how their fields were quoted."""
    digest = hashlib.sha256()
    count = 0
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            digest.update(("\x1f".join(row) + "\x1e").encode())
            count += 1
    return digest.hexdigest(), count - 1


def same_rows(kv_argv, sql_argv, cwd, what):
    digests = []
    for argv, name in ((kv_argv, "kv.out"), (sql_argv, "sql.out")):
        path = os.path.join(cwd, name)
        with open(path, "wb") as out:
            run(argv, cwd, out)
        digests.append(rows_digest(path))
        os.remove(path)
    same = digests[0] == digests[1]
    print("  %s: %s (%d rows)" % (what, "same rows" if same else "DIFFERENT ROWS",
                                   digests[0][1]), file=sys.stderr)
    return same


def one_size(n, kvdb, base, runs, ogr, tasks):
    work = tempfile.mkdtemp(prefix="kvbench-", dir=base)
    figures = Figures()

    def path(name):
        return os.path.join(work, name)

    def remove(*stems):
        def clean():
            for name in os.listdir(work):
                if name.upper().split(".")[0] in stems:
                    os.remove(path(name))
        return clean

    def restore(pairs):
        def put_back():
            for saved, name in pairs:
                shutil.copyfile(path(saved), path(name))
        return put_back

    try:
        print("%d records: making the rows" % n, file=sys.stderr)
        # The memo table only when a task uses it (at 10M it takes gigabytes).
        memo = any(t.startswith("memo-") for t in tasks)
        make_csv(path("rows.csv"), n, path("notes.csv") if memo else None)

        create = [kvdb, "create", "cust", "--replace"] + FIELDS
        create_memo = [kvdb, "create", "memo", "--replace"] + FIELDS + ["NOTES:M"]
        sqlite_import = ".import --csv --skip 1 rows.csv cust"
        memo_import = ".import --csv --skip 1 notes.csv memo"
        # The loading tasks write tables of their own (LOAD, MLOAD), so that
        # the tables the reading tasks use stay as they are.
        load = [kvdb, "create", "load", "--replace"] + FIELDS
        load_memo = [kvdb, "create", "mload", "--replace"] + FIELDS + ["NOTES:M"]

        def sqlite_pair(database, script, prepare):
            """The sqlite3 side of a task that writes, with and without sync."""
            return [Side("sqlite3", [["sqlite3", database] + script], prepare),
                    Side("sqlite3, no sync", [["sqlite3", database] + NO_SYNC + script],
                         prepare)]

        plan = {}
        plan["import"] = [Side("kvdb", [load, [kvdb, "import", "load", "rows.csv"]],
                               remove("LOAD"))] + \
            sqlite_pair("load.db", [SQL_TABLE, sqlite_import], remove("LOAD"))
        plan["import+index"] = [
            Side("kvdb", [load, [kvdb, "import", "load", "rows.csv"],
                          [kvdb, "index", "load", "lname", "NAME", "--replace"]],
                 remove("LOAD", "LNAME"))] + \
            sqlite_pair("load.db", [SQL_TABLE, sqlite_import, "CREATE INDEX byname ON cust(NAME)"],
                        remove("LOAD"))
        plan["import-keep"] = [
            Side("kvdb", [load, [kvdb, "index", "load", "lname", "NAME", "--replace"],
                          [kvdb, "import", "load", "rows.csv", "--index", "lname"]],
                 remove("LOAD", "LNAME"))] + \
            sqlite_pair("load.db", [SQL_TABLE, "CREATE INDEX byname ON cust(NAME)", sqlite_import],
                        remove("LOAD"))
        if n <= 200000 and subprocess.run([SYSTEM_PYTHON, "-c", "import dbf"],
                                          stderr=subprocess.DEVNULL).returncode == 0:
            with open(path("pydbf_load.py"), "w") as f:
                f.write(PYDBF_LOAD)
            plan["import-pydbf"] = [
                Side("kvdb", [load, [kvdb, "import", "load", "rows.csv"]], remove("LOAD")),
                Side("python3-dbf", [[SYSTEM_PYTHON, "pydbf_load.py", "pyload.dbf", "rows.csv"]],
                     remove("PYLOAD"))]
        plan["memo-import"] = [
            Side("kvdb", [load_memo, [kvdb, "import", "mload", "notes.csv"]], remove("MLOAD"))] + \
            sqlite_pair("mload.db", [SQL_MEMO_TABLE, memo_import], remove("MLOAD"))

        # The tables the reading tasks use: loaded, with two indexes.
        remove("CUST", "BYNAME", "BYNO", "MEMO")()
        setup = [create, [kvdb, "import", "cust", "rows.csv"],
                 [kvdb, "index", "cust", "byname", "NAME"],
                 [kvdb, "index", "cust", "byno", "CUSTNO"],
                 ["sqlite3", "cust.db", SQL_TABLE, sqlite_import,
                  "CREATE INDEX byname ON cust(NAME)", "CREATE INDEX byno ON cust(CUSTNO)"]]
        if memo:
            setup += [create_memo, [kvdb, "import", "memo", "notes.csv"],
                      ["sqlite3", "memo.db", SQL_MEMO_TABLE, memo_import]]
        for argv in setup:
            run(argv, work)
        on_disk = {f.upper(): f for f in os.listdir(work)}
        table = on_disk["CUST.DBF"]
        saved = [("saved.dbf", table), ("saved.db", "cust.db"),
                 ("saved1.ntx", on_disk["BYNAME.NTX"]), ("saved2.ntx", on_disk["BYNO.NTX"])]
        for copy, name in saved:
            shutil.copyfile(path(name), path(copy))
        put_back = restore(saved)

        sqlite_csv = ["sqlite3", "-csv", "-header", "-newline", "\r\n"]
        kv_dump = [kvdb, "dump", "cust", "--format", "csv"]
        sql_dump = sqlite_csv + ["cust.db", "SELECT * FROM cust"]
        kv_filtered = kv_dump + ["--filter", KV_FILTER]
        sql_filtered = sqlite_csv + ["cust.db", "SELECT * FROM cust WHERE " + SQL_FILTER]
        kv_ordered = kv_dump + ["--index", "byname"]
        sql_ordered = sqlite_csv + ["cust.db",
                                    "SELECT * FROM cust INDEXED BY byname ORDER BY NAME"]
        kv_memo = [kvdb, "dump", "memo", "--format", "csv"]
        sql_memo = sqlite_csv + ["memo.db", "SELECT * FROM memo"]
        plan["dump"] = [Side("kvdb", [kv_dump]), Side("sqlite3", [sql_dump])]
        plan["filtered"] = [Side("kvdb", [kv_filtered]), Side("sqlite3", [sql_filtered])]
        if ogr:
            plan["filtered"].append(Side("ogr2ogr", [["ogr2ogr", "-f", "CSV", "/vsistdout/",
                                                     table, "-where", OGR_FILTER]]))
        plan["json"] = [Side("kvdb", [[kvdb, "dump", "cust", "--format", "json"]]),
                        Side("sqlite3", [["sqlite3", "-json", "cust.db", "SELECT * FROM cust"]])]
        plan["index-order"] = [Side("kvdb", [kv_ordered]), Side("sqlite3", [sql_ordered])]
        plan["check"] = [Side("kvdb", [[kvdb, "check", "cust", "byname", "byno"]]),
                         Side("sqlite3", [["sqlite3", "cust.db", "PRAGMA integrity_check"]])]
        plan["export"] = [
            Side("kvdb", [[kvdb, "export", "cust", "out.db"]], remove("OUT")),
            Side("sqlite3", [["sqlite3", "out.db", SQL_TABLE, sqlite_import]], remove("OUT")),
            Side("sqlite3, no sync", [["sqlite3", "out.db"] + NO_SYNC + [SQL_TABLE, sqlite_import]],
                 remove("OUT"))]
        plan["pack"] = [
            Side("kvdb", [[kvdb, "delete", "cust", "--filter", KV_TENTH],
                          [kvdb, "pack", "cust", "byname", "byno"]], put_back)] + \
            sqlite_pair("cust.db", ["DELETE FROM cust WHERE " + SQL_TENTH], put_back) + \
            [Side("sqlite3 + VACUUM", [["sqlite3", "cust.db", "DELETE FROM cust WHERE " +
                                        SQL_TENTH, "VACUUM"]], put_back)]
        plan["memo-dump"] = [Side("kvdb", [kv_memo]), Side("sqlite3", [sql_memo])]
        plan["memo-json"] = [Side("kvdb", [[kvdb, "dump", "memo", "--format", "json"]]),
                             Side("sqlite3", [["sqlite3", "-json", "memo.db",
                                               "SELECT * FROM memo"]])]

        for what, kv, sql in (("dump", kv_dump, sql_dump),
                              ("filtered", kv_filtered, sql_filtered),
                              ("index-order", kv_ordered, sql_ordered),
                              ("memo-dump", kv_memo, sql_memo)):
            if what in tasks:
                same_rows(kv, sql, work, what)

        chosen = [t for t in tasks if t in plan]
        for round_number in range(runs):
            print("  round %d of %d" % (round_number + 1, runs), file=sys.stderr)
            for task in chosen:
                sides = plan[task]
                shift = round_number % len(sides)
                for side in sides[shift:] + sides[:shift]:
                    if side.prepare:
                        side.prepare()
                    total, peak = 0.0, 0
                    for argv in side.commands:
                        seconds, kb = run(argv, work)
                        total += seconds
                        peak = max(peak, kb)
                    figures.add(task, side.name, total, peak)
                if task == "pack":
                    put_back()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return figures


def report(n, figures, runs):
    print("\n## %s records (%d interleaved rounds)\n" % (format(n, ","), runs))
    print("| task | program | best s | median s | spread | median µs/record | peak RSS MB"
          " | median / peer |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    tasks = []
    for task, _ in figures.order:
        if task not in tasks:
            tasks.append(task)
    for task in tasks:
        sides = [side for (t, side) in figures.order if t == task]
        peer = next(p for p in ("sqlite3, no sync", "sqlite3", "python3-dbf") if p in sides)
        base = statistics.median(figures.times[(task, peer)])
        for side in sides:
            times = figures.times[(task, side)]
            median = statistics.median(times)
            spread = (max(times) - min(times)) / median if median > 0 else 0.0
            print("| %s | %s | %.3f | %.3f | %.0f%% | %.2f | %.1f | %.2fx |" % (
                task, side, min(times), median, spread * 100, median / n * 1e6,
                figures.memory[(task, side)] / 1024.0, median / base))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvdb", required=True)
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--tasks", default=",".join(ALL_TASKS))
    parser.add_argument("--no-ogr", action="store_true")
    args = parser.parse_args()
    kvdb = os.path.abspath(args.kvdb)
    ogr = not args.no_ogr and shutil.which("ogr2ogr") is not None
    tasks = args.tasks.split(",")
    unknown = [t for t in tasks if t not in ALL_TASKS]
    if unknown:
        sys.exit("unknown task(s): %s (known: %s)" % (", ".join(unknown), ", ".join(ALL_TASKS)))
    for n in [int(s) for s in args.sizes.split(",")]:
        figures = one_size(n, kvdb, args.dir, args.runs, ogr, tasks)
        report(n, figures, args.runs)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
