"""Cell conversion per type, as a user of the headless front door sees it: execute_query of one
PostgreSQL column of each common type (int, bigint, md5 text, numeric(12,3), timestamp, date) and
of a table holding the first five together, build/tavrino-headless as a whole process beside
psql --csv as a whole process on the same rows. One warm-up round of each side, then ROUNDS
rounds taken alternately; medians of wall time and peak memory; the rows of the last round of
each side are checked (count and checksum of the cells' text). The load is printed beside.

    D=$(mktemp -d); bash scripts/services.sh start $D; source $D/env.sh
    python3 bench/cell_types_bench.py [BUILD_DIR] [ROUNDS] [ROWS]

Target: the five-column table at most 1.0x psql --csv. Quote ratios: the machines are shared.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import query_bench_run as q  # noqa: E402

TABLE = "tavrino_bench_types"


def psql(sql, csv=False):
    argv = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", q.env("TAVRINO_PG_HOST"), "-p", q.env("TAVRINO_PG_PORT"),
            "-U", q.env("TAVRINO_PG_USER"), "-d", q.env("TAVRINO_PG_DB")]
    if csv:
        argv.append("--csv")
    return argv + ["-c", sql], {"PGPASSWORD": q.env("TAVRINO_PG_PASSWORD")}


def prepare(rows):
    argv, extra = psql(f"SELECT count(*) FROM {TABLE}")
    r = subprocess.run(argv, env={**os.environ, **extra}, capture_output=True, text=True)
    have = r.stdout.split()
    if r.returncode == 0 and any(x.isdigit() and int(x) == rows for x in have):
        return
    script = (f"DROP TABLE IF EXISTS {TABLE}; CREATE TABLE {TABLE} (i int, b bigint, t text, n numeric(12,3), "
              f"ts timestamp, d date); INSERT INTO {TABLE} SELECT g, g::bigint * 1000003, md5(g::text), "
              f"(g * 7.123)::numeric(12,3), timestamp '2024-01-01' + g * interval '1.25 second', "
              f"date '2000-01-01' + (g % 10000) FROM generate_series(1, {rows}) g; ANALYZE {TABLE};")
    argv, extra = psql(script)
    subprocess.run(argv, env={**os.environ, **extra}, check=True, capture_output=True)


class Digest(q.Digest):
    """A fraction of a second is compared without its trailing zeros: psql writes the fewest
    digits, the door 3, 6 or 9."""

    def add(self, cells):
        super().add([FRACTION.sub(r"\1", c) if isinstance(c, str) else c for c in cells])


FRACTION = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d*[1-9])?)\.?0*$")


def digest_headless(path):
    d = Digest()
    with open(path, "rb") as f:
        for line in f:
            m = json.loads(line)
            if m.get("id") == 2:
                if "ok" not in m:
                    sys.exit("execute_query failed: " + m.get("err", ""))
                for row in m["ok"]["rows"]:
                    d.add(row)
    return d.result()


def digest_csv(path):
    import csv
    d = Digest()
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        next(reader, None)  # the header
        for row in reader:
            d.add(row)
    return d.result()


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 500000
    headless = os.path.join(build, "tavrino-headless")
    prepare(rows)
    cases = [(name, f"SELECT {col} FROM {TABLE}") for name, col in
             [("int", "i"), ("bigint", "b"), ("md5 text", "t"), ("numeric(12,3)", "n"), ("timestamp", "ts"),
              ("date", "d")]]
    cases.append(("int, bigint, md5, numeric, timestamp", f"SELECT i, b, t, n, ts FROM {TABLE}"))
    work = tempfile.mkdtemp(prefix="tavrino-types-bench.")
    print(f"PostgreSQL, {rows} rows per case, execute_query through the headless door beside psql --csv; "
          f"median of {rounds} alternated rounds after a warm-up")
    print(f"load average before: {load()}")
    print(f"{'column(s)':<38} {'headless':>9} {'psql':>9} {'time':>6} {'headless':>9} {'psql':>9}  rows, checksum")
    print(f"{'':<38} {'wall s':>9} {'wall s':>9} {'ratio':>6} {'peak MiB':>9} {'peak MiB':>9}")
    for name, sql in cases:
        out_h, out_c = os.path.join(work, "headless.out"), os.path.join(work, "client.out")
        argv_c, env_c = psql(sql, csv=True)
        h, c = [], []
        for i in range(rounds + 1):
            feed = q.headless_feed(q.connect_config("pg", None), ("execute_query", {"connectionId": q.CONN_ID, "sql": sql}),
                                   b'{"id":2,"ok"')
            rh = q.run_measured([headless], {}, out_h, work, feed)
            rc = q.run_measured(argv_c, env_c, out_c, work)
            if i > 0:
                h.append(rh)
                c.append(rc)
        dh, dc = digest_headless(out_h), digest_csv(out_c)
        hw, cw = statistics.median(x[0] for x in h), statistics.median(x[0] for x in c)
        hm, cm = statistics.median(x[1] for x in h) / 1024, statistics.median(x[1] for x in c) / 1024
        same = "same" if dh == dc else f"DIFFER: headless {dh}, psql {dc}"
        print(f"{name:<38} {hw:>9.2f} {cw:>9.2f} {hw / cw:>5.2f}x {hm:>9.0f} {cm:>9.0f}  {dh[0]} {dh[1]} {same}",
              flush=True)
    for p in os.listdir(work):
        os.unlink(os.path.join(work, p))
    os.rmdir(work)
    print(f"load average after: {load()}   (target: the five-column table at most 1.00x)")


if __name__ == "__main__":
    main()
