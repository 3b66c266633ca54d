#!/usr/bin/env python3
"""kvdb against the sqlite3 shell (and ogr2ogr) on the same rows.

    python3 bench/cli_vs_sqlite.py --kvdb build/bin/kvdb [--sizes 100000,1000000]
                                   [--runs 5] [--dir /tmp] [--markdown]

For each size one CSV file of customers (CUSTNO C 8, NAME C 25, CITY C 15,
BALANCE N 12.2, SINCE D, ACTIVE L; random rows from a fixed seed) is made,
and each task runs --runs times on both sides, one program at a time, so
that one core is busy.  Every figure is wall-clock seconds; the table gives
the best and the median of the runs and the peak resident memory of the
program (the largest of its runs).  SQLite's columns are TEXT, so that both
sides hold and print the same text; its filter casts the balance.  Before the
timed runs the outputs of both sides are compared byte for byte.

Tasks:
  import          kvdb create + import       | sqlite3 CREATE TABLE + .import
  import, index   kvdb create + index + import --index
                                             | CREATE TABLE + CREATE INDEX + .import
  dump            kvdb dump --format csv     | sqlite3 -csv -header SELECT *
  filtered dump   kvdb dump --filter ...     | SELECT ... WHERE ...   (and ogr2ogr -where)
  delete + pack   kvdb delete --filter + pack (every tenth record)
                                             | DELETE ... WHERE, and DELETE + VACUUM
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FIELDS = ["CUSTNO:C:8", "NAME:C:25", "CITY:C:15", "BALANCE:N:12:2", "SINCE:D", "ACTIVE:L"]
SQL_TABLE = ("CREATE TABLE cust (CUSTNO TEXT, NAME TEXT, CITY TEXT, BALANCE TEXT, SINCE TEXT,"
             " ACTIVE TEXT)")
KV_FILTER = "BALANCE > 5000 .AND. CITY = 'Paris'"
SQL_FILTER = "CAST(BALANCE AS REAL) > 5000 AND CITY = 'Paris'"
OGR_FILTER = "BALANCE > 5000 AND CITY = 'Paris'"
KV_TENTH = "SUBSTR(CUSTNO, 8, 1) = '0'"
SQL_TENTH = "substr(CUSTNO, 8, 1) = '0'"

CITIES = ["Paris", "Lyon", "Basel", "Ghent", "Porto", "Graz", "Turku", "Bergen"]
FIRST = ["Ada", "Bruno", "Clara", "Dmitri", "Elena", "Farid", "Greta", "Hugo", "Ines", "Jonas"]
LAST = ["Keller", "Moreau", "Novak", "Dubois", "Rossi", "Berg", "Larsen", "Horvat", "Silva"]


def make_csv(path, n):
    rnd = random.Random(20240601 + n)
    numbers = list(range(1, n + 1))
    rnd.shuffle(numbers)
    with open(path, "w", newline="") as out:
        out.write("CUSTNO,NAME,CITY,BALANCE,SINCE,ACTIVE\r\n")
        rows = []
        for i in range(n):
            rows.append("%08d,%s-%s-%d,%s,%d.%02d,%04d%02d%02d,%s\r\n" % (
                numbers[i], FIRST[rnd.randrange(10)], LAST[rnd.randrange(9)],
                rnd.randrange(1000), CITIES[rnd.randrange(8)], rnd.randrange(20000),
                rnd.randrange(100), 1990 + rnd.randrange(35), 1 + rnd.randrange(12),
                1 + rnd.randrange(28), "T" if rnd.randrange(3) else "F"))
            if len(rows) == 100000:
                out.writelines(rows)
                rows = []
        out.writelines(rows)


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


def steps(*commands):
    """A task made of several programs run one after another."""
    return list(commands)


class Figures:
    def __init__(self):
        self.times = {}   # (task, side) -> [seconds]
        self.memory = {}  # (task, side) -> KB
        self.order = []

    def add(self, task, side, seconds, kb):
        key = (task, side)
        if key not in self.times:
            self.times[key] = []
            self.memory[key] = 0
            if task not in self.order:
                self.order.append(task)
        self.times[key].append(seconds)
        self.memory[key] = max(self.memory[key], kb)


def timed(figures, task, side, commands, cwd, prepare=None, runs=1):
    for _ in range(runs):
        if prepare:
            prepare()
        total, peak = 0.0, 0
        for argv in commands:
            seconds, kb = run(argv, cwd)
            total += seconds
            peak = max(peak, kb)
        figures.add(task, side, total, peak)


def same_output(kv_argv, sql_argv, cwd, what):
    a = os.path.join(cwd, "kv.out")
    b = os.path.join(cwd, "sql.out")
    with open(a, "wb") as out:
        run(kv_argv, cwd, out)
    with open(b, "wb") as out:
        run(sql_argv, cwd, out)
    same = subprocess.run(["cmp", "-s", a, b]).returncode == 0
    lines = sum(1 for _ in open(a, "rb")) - 1
    os.remove(a)
    os.remove(b)
    print("  %s: %s (%d rows)" % (what, "same text" if same else "DIFFERENT TEXT", lines),
          file=sys.stderr)
    return same


def one_size(n, kvdb, base, runs, ogr):
    work = tempfile.mkdtemp(prefix="kvbench-", dir=base)
    figures = Figures()
    try:
        print("%d records: making the rows" % n, file=sys.stderr)
        make_csv(os.path.join(work, "rows.csv"), n)

        def clean(*names):
            def remove():
                for name in os.listdir(work):
                    if name.upper().split(".")[0] in names:
                        os.remove(os.path.join(work, name))
            return remove

        create = [kvdb, "create", "cust", "--replace"] + FIELDS
        print("  import", file=sys.stderr)
        timed(figures, "import", "kvdb",
              steps(create, [kvdb, "import", "cust", "rows.csv"]), work, clean("CUST"), runs)
        timed(figures, "import", "sqlite3",
              steps(["sqlite3", "cust.db", SQL_TABLE, ".import --csv --skip 1 rows.csv cust"]),
              work, clean("CUST"), runs)
        print("  import, index", file=sys.stderr)
        timed(figures, "import, index on NAME", "kvdb",
              steps(create, [kvdb, "index", "cust", "byname", "NAME", "--replace"],
                    [kvdb, "import", "cust", "rows.csv", "--index", "byname"]),
              work, clean("CUST", "BYNAME"), runs)
        timed(figures, "import, index on NAME", "sqlite3",
              steps(["sqlite3", "cust.db", SQL_TABLE, "CREATE INDEX byname ON cust(NAME)",
                     ".import --csv --skip 1 rows.csv cust"]),
              work, clean("CUST"), runs)
        # The tables the scans read: without the index.
        clean("CUST", "BYNAME")()
        run(create, work)
        run([kvdb, "import", "cust", "rows.csv"], work)
        run(["sqlite3", "cust.db", SQL_TABLE, ".import --csv --skip 1 rows.csv cust"], work)

        kv_dump = [kvdb, "dump", "cust", "--format", "csv"]
        sqlite_csv = ["sqlite3", "-csv", "-header", "-newline", "\r\n", "cust.db"]
        sql_dump = sqlite_csv + ["SELECT * FROM cust"]
        kv_filtered = kv_dump + ["--filter", KV_FILTER]
        sql_filtered = sqlite_csv + ["SELECT * FROM cust WHERE " + SQL_FILTER]
        same_output(kv_dump, sql_dump, work, "dump")
        same_output(kv_filtered, sql_filtered, work, "filtered dump")
        print("  dump", file=sys.stderr)
        timed(figures, "dump csv", "kvdb", [kv_dump], work, None, runs)
        timed(figures, "dump csv", "sqlite3", [sql_dump], work, None, runs)
        print("  filtered dump", file=sys.stderr)
        timed(figures, "filtered dump", "kvdb", [kv_filtered], work, None, runs)
        timed(figures, "filtered dump", "sqlite3", [sql_filtered], work, None, runs)
        names = [f for f in os.listdir(work) if f.upper() == "CUST.DBF"]
        table = os.path.join(work, names[0])
        if ogr:
            timed(figures, "filtered dump", "ogr2ogr",
                  [["ogr2ogr", "-f", "CSV", "/vsistdout/", names[0], "-where", OGR_FILTER]],
                  work, None, runs)

        print("  delete + pack", file=sys.stderr)
        shutil.copyfile(table, os.path.join(work, "saved.dbf"))
        shutil.copyfile(os.path.join(work, "cust.db"), os.path.join(work, "saved.db"))

        def fresh_table():
            shutil.copyfile(os.path.join(work, "saved.dbf"), table)

        def fresh_db():
            shutil.copyfile(os.path.join(work, "saved.db"), os.path.join(work, "cust.db"))

        timed(figures, "delete every 10th + pack", "kvdb",
              steps([kvdb, "delete", "cust", "--filter", KV_TENTH], [kvdb, "pack", "cust"]),
              work, fresh_table, runs)
        timed(figures, "delete every 10th + pack", "sqlite3",
              steps(["sqlite3", "cust.db", "DELETE FROM cust WHERE " + SQL_TENTH]),
              work, fresh_db, runs)
        timed(figures, "delete every 10th + pack", "sqlite3 + VACUUM",
              steps(["sqlite3", "cust.db", "DELETE FROM cust WHERE " + SQL_TENTH, "VACUUM"]),
              work, fresh_db, runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return figures


def report(n, figures, runs):
    print("\n## %s records (%d runs each)\n" % (format(n, ","), runs))
    print("| task | program | best s | median s | median µs/record | peak RSS MB | median / sqlite3 |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for task in figures.order:
        sides = [side for (t, side) in figures.times if t == task]
        base = statistics.median(figures.times[(task, "sqlite3")])
        for side in sides:
            times = figures.times[(task, side)]
            median = statistics.median(times)
            print("| %s | %s | %.3f | %.3f | %.2f | %.1f | %.2fx |" % (
                task, side, min(times), median, median / n * 1e6,
                figures.memory[(task, side)] / 1024.0, median / base))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvdb", required=True)
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--no-ogr", action="store_true")
    args = parser.parse_args()
    kvdb = os.path.abspath(args.kvdb)
    ogr = not args.no_ogr and shutil.which("ogr2ogr") is not None
    for n in [int(s) for s in args.sizes.split(",")]:
        figures = one_size(n, kvdb, args.dir, args.runs, ogr)
        report(n, figures, args.runs)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
