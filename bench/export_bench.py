#!/usr/bin/env python3
"""Export speed and memory: 1M rows x 5 columns (int, text with commas and quotes, numeric,
timestamp, float8) per database kind and format, through the headless front door, beside the
databases' own tools on the same table in the same run (COPY ... TO STDOUT and psql's \\copy;
sqlite3 -csv / -json / .dump; mariadb --batch and mysqldump). Prints rows/s, the ratio of our
time to the reference's, and the exporting process's peak RSS at 10k and 1M rows.

Needs the servers of scripts/services.sh (source its env.sh).
Usage: bench/export_bench.py build/tavrino-headless [rows]
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import uuid

HEADLESS = sys.argv[1] if len(sys.argv) > 1 else "build/tavrino-headless"
BIG = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
SMALL = 10_000
ENV = os.environ
WORK = tempfile.mkdtemp(prefix="tv-export-bench-")
SQLITE_DB = os.path.join(WORK, "bench.db")


def run_measured(cmd, stdin=None, stdout=None, env=None, input_text=None):
    """Runs a command; returns (seconds, peak RSS in KiB)."""
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE if input_text else stdin, stdout=stdout or subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=env)
    if input_text:
        p.stdin.write(input_text.encode())
        p.stdin.close()
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.monotonic() - t0
    if status != 0:
        raise SystemExit(f"{cmd[0]} failed: {p.stderr.read().decode()}")
    return elapsed, usage.ru_maxrss


def pg_env():
    return dict(ENV, PGPASSWORD=ENV["TAVRINO_PG_PASSWORD"])


def psql_cmd(*extra):
    return ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", ENV["TAVRINO_PG_HOST"], "-p", ENV["TAVRINO_PG_PORT"],
            "-U", ENV["TAVRINO_PG_USER"], ENV["TAVRINO_PG_DB"], *extra]


def my_env():
    return dict(ENV, MYSQL_PWD=ENV["TAVRINO_MY_PASSWORD"])


def my_args():
    return ["--protocol=TCP", "-h", ENV["TAVRINO_MY_HOST"], "-P", ENV["TAVRINO_MY_PORT"], "-u", ENV["TAVRINO_MY_USER"]]


def table(n):
    return f"bench_export_{n}"


def create_data():
    for n in (SMALL, BIG):
        t = table(n)
        subprocess.run(psql_cmd("-c", f"""SET client_min_messages = warning; DROP TABLE IF EXISTS {t};
            CREATE TABLE {t} AS SELECT g AS id, 'name ' || g || ', "quoted", and more' AS t,
              (g / 7.0)::numeric(14,4) AS n, timestamp '2024-01-01' + g * interval '1.5 second' AS ts,
              g / 3.0::float8 AS f FROM generate_series(1, {n}) g"""), env=pg_env(), check=True)
        subprocess.run(["mariadb", *my_args(), ENV["TAVRINO_MY_DB"], "-e", f"""DROP TABLE IF EXISTS {t};
            CREATE TABLE {t} (id INT, t VARCHAR(80), n DECIMAL(14,4), ts DATETIME(3), f DOUBLE);
            INSERT INTO {t} SELECT seq, CONCAT('name ', seq, ', "quoted", and more'), seq / 7.0,
              TIMESTAMP '2024-01-01 00:00:00' + INTERVAL (seq * 1500000) MICROSECOND, seq / 3.0
              FROM seq_1_to_{n}"""], env=my_env(), check=True)
        subprocess.run(["sqlite3", SQLITE_DB, f"""DROP TABLE IF EXISTS {t};
            CREATE TABLE {t} (id INTEGER, t TEXT, n NUMERIC, ts TEXT, f REAL);
            WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < {n})
            INSERT INTO {t} SELECT g, 'name ' || g || ', "quoted", and more', round(g / 7.0, 4),
              datetime('2024-01-01', '+' || (g * 1.5) || ' seconds'), g / 3.0 FROM s;"""], check=True)


def profile(kind):
    cid = str(uuid.uuid4())
    if kind == "Postgres":
        return cid, {"id": cid, "name": "b", "db_type": "Postgres", "host": ENV["TAVRINO_PG_HOST"],
                     "port": int(ENV["TAVRINO_PG_PORT"]), "username": ENV["TAVRINO_PG_USER"],
                     "database": ENV["TAVRINO_PG_DB"], "ssl_enabled": False, "ssh_enabled": False}, \
            ENV["TAVRINO_PG_PASSWORD"]
    if kind == "MySql":
        return cid, {"id": cid, "name": "b", "db_type": "MySql", "host": ENV["TAVRINO_MY_HOST"],
                     "port": int(ENV["TAVRINO_MY_PORT"]), "username": ENV["TAVRINO_MY_USER"],
                     "database": ENV["TAVRINO_MY_DB"], "ssl_enabled": False, "ssh_enabled": False}, \
            ENV["TAVRINO_MY_PASSWORD"]
    return cid, {"id": cid, "name": "b", "db_type": "Sqlite", "database": SQLITE_DB, "ssl_enabled": False,
                 "ssh_enabled": False}, None


def ours(kind, fmt, n, view=False):
    """One export in a fresh headless process: seconds from the call to "complete" (or, for the
    one-table export of a table view, to its answer), peak RSS."""
    cid, config, password = profile(kind)
    out = os.path.join(WORK, f"ours_{kind}_{n}.{fmt}")
    p = subprocess.Popen([HEADLESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def send(i, cmd, args):
        p.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n")
        p.stdin.flush()

    send(1, "connect", {"config": config, "password": password})
    for line in p.stdout:
        msg = json.loads(line)
        if msg.get("id") == 1:
            if "err" in msg:
                raise SystemExit(msg["err"])
            break
    t0 = time.monotonic()
    if view:
        send(2, "export_table_data", {"connectionId": cid, "tableName": table(n), "sortColumn": "id",
                                      "format": fmt, "filePath": out})
    else:
        send(2, "export_data", {"connectionId": cid, "exportId": "b", "options": {
            "tables": [table(n)], "output_path": out, "format": fmt, "include_schema": False, "include_data": True}})
    elapsed = None
    for line in p.stdout:
        msg = json.loads(line)
        if view and msg.get("id") == 2:
            if "err" in msg or msg["ok"] != n:
                raise SystemExit(str(msg))
            elapsed = time.monotonic() - t0
            break
        if msg.get("event") == "export-progress" and msg["payload"]["status"] != "processing":
            if msg["payload"]["status"] != "complete":
                raise SystemExit(msg["payload"]["error"])
            elapsed = time.monotonic() - t0
            break
    p.stdin.close()
    for _ in p.stdout:
        pass
    _, _, usage = os.wait4(p.pid, 0)
    return elapsed, usage.ru_maxrss


def reference(kind, fmt, n):
    t = table(n)
    out = open(os.path.join(WORK, f"ref_{kind}_{n}.{fmt}"), "wb")
    try:
        if kind == "Postgres":
            if fmt == "csv-copy":
                return "COPY TO STDOUT", run_measured(
                    psql_cmd("-c", f"COPY (SELECT * FROM {t}) TO STDOUT WITH (FORMAT csv, HEADER)"),
                    stdout=out, env=pg_env())
            return "psql \\copy", run_measured(
                psql_cmd("-c", f"\\copy {t} TO '{out.name}.copy' csv header"), env=pg_env())
        if kind == "Sqlite":
            if fmt == "csv":
                return "sqlite3 -csv", run_measured(["sqlite3", "-csv", "-header", SQLITE_DB, f"SELECT * FROM {t}"],
                                                    stdout=out)
            if fmt == "json":
                return "sqlite3 -json", run_measured(["sqlite3", "-json", SQLITE_DB, f"SELECT * FROM {t}"], stdout=out)
            return "sqlite3 .dump", run_measured(["sqlite3", SQLITE_DB, f".dump {t}"], stdout=out)
        if fmt == "sql":
            return "mysqldump", run_measured(["mysqldump", *my_args(), "--skip-extended-insert", ENV["TAVRINO_MY_DB"], t],
                                             stdout=out, env=my_env())
        return "mariadb --batch", run_measured(["mariadb", *my_args(), "--batch", ENV["TAVRINO_MY_DB"], "-e",
                                                f"SELECT * FROM {t}"], stdout=out, env=my_env())
    finally:
        out.close()


def main():
    create_data()
    print(f"rows: {BIG} (RSS also at {SMALL}); ratio = our time / reference time (lower is better)")
    print(f"{'kind':9} {'format':5} {'ours rows/s':>12} {'reference':>16} {'ref rows/s':>12} {'ratio':>6} "
          f"{'RSS 10k':>9} {'RSS 1M':>9} {'growth':>8}")
    for kind in ("Postgres", "MySql", "Sqlite"):
        for fmt in ("csv", "json", "sql"):
            small_s, small_rss = ours(kind, fmt, SMALL)
            big_s, big_rss = ours(kind, fmt, BIG)
            # PostgreSQL has no JSON or INSERT dump of its own that streams: every format is
            # measured against COPY, and CSV against psql's \copy as well.
            ref_formats = ["csv-copy", "copy"] if kind == "Postgres" and fmt == "csv" else \
                ["csv-copy"] if kind == "Postgres" else [fmt]
            for rf in ref_formats:
                name, (ref_s, _) = reference(kind, rf, BIG)
                print(f"{kind:9} {fmt:5} {BIG / big_s:12.0f} {name:>16} {BIG / ref_s:12.0f} {big_s / ref_s:6.2f} "
                      f"{small_rss / 1024:8.1f}M {big_rss / 1024:8.1f}M {(big_rss - small_rss) / 1024:7.1f}M")


def main_view():
    print(f"one-table export of a table view (sorted by id), {BIG} rows; RSS at {SMALL} and {BIG} rows")
    print(f"{'kind':9} {'format':5} {'rows/s':>12} {'RSS 10k':>9} {'RSS 1M':>9} {'growth':>8}")
    for kind in ("Postgres", "MySql", "Sqlite"):
        for fmt in ("csv", "json", "sql"):
            _, small_rss = ours(kind, fmt, SMALL, view=True)
            big_s, big_rss = ours(kind, fmt, BIG, view=True)
            print(f"{kind:9} {fmt:5} {BIG / big_s:12.0f} {small_rss / 1024:8.1f}M {big_rss / 1024:8.1f}M "
                  f"{(big_rss - small_rss) / 1024:7.1f}M")


if __name__ == "__main__":
    if "TAVRINO_PG_PORT" not in ENV:
        raise SystemExit("source the env.sh of scripts/services.sh first")
    try:
        main()
        print()
        main_view()
    finally:
        subprocess.run(["rm", "-rf", WORK])
