#!/usr/bin/env python3
"""Export speed beside the databases' own tools: one table of N rows x 5 columns (int, text with
commas and quotes, numeric, timestamp, float8) per database kind, every format of both exports
(export_data, and export_table_data without filters or sort: the references read the table as
it is stored), each timed as a whole process (start-up,
connect, export, exit) against a reference tool run as a whole process on the same table, in
alternated rounds (ours, reference, ours, reference, ...). Every output's rows are counted and
its checksum must be the same in every round.

References: CSV    PostgreSQL COPY ... TO STDOUT (psql), mariadb --batch, sqlite3 -csv
            JSON   psql COPY (SELECT row_to_json(t) ...), mariadb --batch, sqlite3 -json
            SQL    pg_dump --inserts, mysqldump --skip-extended-insert (one INSERT per row, as
                   ours), sqlite3 .dump
The SQL cases write the table's definition too, as the reference does.

Prints the machine's load before and after, per case the median seconds of both sides, their
ratio (ours / reference; the target is at most 1.2) and the peak RSS of our process (which
counts the image it was forked from, about 19 MiB of this script).

Needs the servers of scripts/services.sh (source its env.sh). WRAP="perf record -g" (any command
prefix) runs our side under it, for profiling.
Usage: bench/export_bench.py build/tavrino-headless [rows] [rounds]
"""
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HEADLESS = sys.argv[1] if len(sys.argv) > 1 else "build/tavrino-headless"
ROWS = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
ENV = os.environ
WORK = tempfile.mkdtemp(prefix="tv-export-bench-")
SQLITE_DB = os.path.join(WORK, "bench.db")
TABLE = "bench_export"


def pg_env():
    return dict(ENV, PGPASSWORD=ENV["TAVRINO_PG_PASSWORD"])


def my_env():
    return dict(ENV, MYSQL_PWD=ENV["TAVRINO_MY_PASSWORD"])


def pg_conn_args():
    return ["-h", ENV["TAVRINO_PG_HOST"], "-p", ENV["TAVRINO_PG_PORT"], "-U", ENV["TAVRINO_PG_USER"]]


def psql_cmd(*extra):
    return ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", *pg_conn_args(), ENV["TAVRINO_PG_DB"], *extra]


def my_args():
    return ["--protocol=TCP", "-h", ENV["TAVRINO_MY_HOST"], "-P", ENV["TAVRINO_MY_PORT"], "-u", ENV["TAVRINO_MY_USER"]]


def create_data():
    t, n = TABLE, ROWS
    subprocess.run(psql_cmd("-c", f"""SET client_min_messages = warning; DROP TABLE IF EXISTS {t};
        CREATE TABLE {t} AS SELECT g AS id, 'name ' || g || ', "quoted", and more' AS t,
          (g / 7.0)::numeric(14,4) AS n, timestamp '2024-01-01' + g * interval '1.5 second' AS ts,
          g / 3.0::float8 AS f FROM generate_series(1, {n}) g"""), env=pg_env(), check=True)
    subprocess.run(psql_cmd("-c", f"VACUUM ANALYZE {t}"), env=pg_env(), check=True)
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


def ours(kind, fmt, view, out):
    """One whole headless process: start, connect, export, exit. Returns (seconds, peak RSS KiB)."""
    cid, config, password = profile(kind)
    t0 = time.monotonic()
    p = subprocess.Popen(os.environ.get("WRAP", "").split() + [HEADLESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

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
    if view:
        send(2, "export_table_data", {"connectionId": cid, "tableName": TABLE, "format": fmt, "filePath": out})
    else:
        send(2, "export_data", {"connectionId": cid, "exportId": "b", "options": {
            "tables": [TABLE], "output_path": out, "format": fmt, "include_schema": fmt == "sql",
            "include_data": True}})
    for line in p.stdout:
        msg = json.loads(line)
        if view and msg.get("id") == 2:
            if "err" in msg or msg["ok"] != ROWS:
                raise SystemExit(str(msg))
            break
        if msg.get("event") == "export-progress" and msg["payload"]["status"] != "processing":
            if msg["payload"]["status"] != "complete":
                raise SystemExit(msg["payload"]["error"])
            break
    p.stdin.close()
    for _ in p.stdout:
        pass
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        raise SystemExit(f"headless exited with {status}")
    return time.monotonic() - t0, usage.ru_maxrss


def reference_cmd(kind, fmt):
    t = TABLE
    if kind == "Postgres":
        if fmt == "csv":
            return "COPY TO STDOUT", psql_cmd("-c", f"COPY (SELECT * FROM {t}) TO STDOUT WITH (FORMAT csv, HEADER)"), \
                pg_env()
        if fmt == "json":
            return "COPY row_to_json", psql_cmd("-c", f"COPY (SELECT row_to_json(x) FROM {t} x) TO STDOUT"), pg_env()
        return "pg_dump --inserts", ["pg_dump", "--inserts", *pg_conn_args(), "-t", t, ENV["TAVRINO_PG_DB"]], pg_env()
    if kind == "MySql":
        if fmt == "sql":
            return "mysqldump", ["mysqldump", *my_args(), "--skip-extended-insert", ENV["TAVRINO_MY_DB"], t], my_env()
        return "mariadb --batch", ["mariadb", *my_args(), "--batch", ENV["TAVRINO_MY_DB"], "-e",
                                   f"SELECT * FROM {t}"], my_env()
    if fmt == "csv":
        return "sqlite3 -csv", ["sqlite3", "-csv", "-header", SQLITE_DB, f"SELECT * FROM {t}"], None
    if fmt == "json":
        return "sqlite3 -json", ["sqlite3", "-json", SQLITE_DB, f"SELECT * FROM {t}"], None
    return "sqlite3 .dump", ["sqlite3", SQLITE_DB, f".dump {t}"], None


def reference(cmd, env, out):
    t0 = time.monotonic()
    with open(out, "wb") as f:
        p = subprocess.Popen(cmd, stdout=f, stderr=subprocess.PIPE, env=env)
        _, status, _ = os.wait4(p.pid, 0)
    elapsed = time.monotonic() - t0
    if status != 0:
        raise SystemExit(f"{cmd[0]} failed: {p.stderr.read().decode()}")
    return elapsed


def count_rows(path, fmt, header):
    """Rows of an output and its checksum: INSERT statements, JSON objects (by their "id" key), or
    lines less the header (the bench's texts hold no line break). Read line by line, so this
    process stays small (a child's peak RSS counts the image it was forked from)."""
    n, lines, digest = 0, 0, hashlib.sha256()
    with open(path, "rb") as f:
        for line in f:
            lines += 1
            if fmt == "sql":
                # The checksum of a script covers its INSERT lines: pg_dump writes a random key
                # each run.
                if line.startswith(b"INSERT INTO "):
                    n += 1
                    digest.update(line)
                continue
            digest.update(line)
            if fmt == "json" and header is None:
                n += line.count(b'"id":')
    if fmt != "sql" and not (fmt == "json" and header is None):
        n = lines - (1 if header else 0)
    return n, digest.hexdigest()[:12]


def ref_header(kind, fmt):
    """Whether the reference's output starts with a header line; None for JSON objects."""
    if fmt == "json" and kind != "MySql":
        return None
    return fmt == "csv" or kind == "MySql"


def load():
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} CPUs"


def main():
    create_data()
    print(f"{ROWS} rows, {ROUNDS} alternated rounds per case, whole processes; before: {load()}")
    print(f"{'kind':9} {'command':17} {'fmt':4} {'ours s':>8} {'reference':>18} {'ref s':>8} {'ratio':>6} "
          f"{'RSS MiB':>8}  rows, checksums")
    misses = []
    for kind in ("Postgres", "MySql", "Sqlite"):
        for view in (False, True):
            for fmt in ("csv", "json", "sql"):
                name, cmd, env = reference_cmd(kind, fmt)
                our_out = os.path.join(WORK, f"ours.{fmt}")
                ref_out = os.path.join(WORK, f"ref.{fmt}")
                our_times, ref_times, rss, our_sums, ref_sums = [], [], 0, set(), set()
                for _ in range(ROUNDS):
                    s, r = ours(kind, fmt, view, our_out)
                    our_times.append(s)
                    rss = max(rss, r)
                    n, digest = count_rows(our_out, fmt, True if fmt == "csv" else None)
                    if n != ROWS:
                        raise SystemExit(f"{kind} {fmt}: ours wrote {n} rows, not {ROWS}")
                    our_sums.add(digest)
                    ref_times.append(reference(cmd, env, ref_out))
                    n, digest = count_rows(ref_out, fmt, ref_header(kind, fmt))
                    if n != ROWS:
                        raise SystemExit(f"{kind} {fmt}: {name} wrote {n} rows, not {ROWS}")
                    ref_sums.add(digest)
                if len(our_sums) != 1 or len(ref_sums) != 1:
                    raise SystemExit(f"{kind} {fmt}: outputs differ between rounds: {our_sums} {ref_sums}")
                o, r = statistics.median(our_times), statistics.median(ref_times)
                command = "export_table_data" if view else "export_data"
                print(f"{kind:9} {command:17} {fmt:4} {o:8.3f} {name:>18} {r:8.3f} {o / r:6.2f} {rss / 1024:8.1f}  "
                      f"{ROWS}, {our_sums.pop()} / {ref_sums.pop()}", flush=True)
                if o / r > 1.2:
                    misses.append(f"{kind} {command} {fmt}")
    print(f"after: {load()}")
    print("every case within 1.2x" if not misses else "over 1.2x: " + ", ".join(misses))


if __name__ == "__main__":
    if "TAVRINO_PG_PORT" not in ENV:
        raise SystemExit("source the env.sh of scripts/services.sh first")
    try:
        main()
    finally:
        subprocess.run(["rm", "-rf", WORK])
