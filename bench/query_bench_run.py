"""What a user waits for and what it costs in memory: build/tavrino-headless as a whole process
beside psql, mariadb and sqlite3 as whole processes on the same rows.

Every case: one warm-up round of each side, then ROUNDS rounds taken alternately; the median wall
time (process start to exit) and the median peak resident memory (wait4 of that very process) of
each side. The output of both sides passes through the same reader into a file, and the rows of
the last round of each side are checked afterwards: same row count, same checksum of the cells
in their text form. Run by bench/query_bench.sh, which gives the arguments.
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

CONN_ID = "5e1f0a52-0c3b-4d57-9a61-6b2f3c4d5e6f"


def env(name):
    v = os.environ.get(name)
    if not v:
        sys.exit(f"{name} is not set: source the env.sh of scripts/services.sh")
    return v


# ---- the SQL of each case ----

def five_columns(kind, rows):
    if kind == "pg":
        return ("SELECT g::int8 AS id, (g % 1000)::int4 AS n, 'row ' || g AS s, g / 7.0::float8 AS f, "
                f"timestamp '2024-01-01' + g * interval '1 second' AS t FROM generate_series(1, {rows}) g")
    if kind == "mysql":
        return ("SELECT seq AS id, seq % 1000 AS n, CONCAT('row ', seq) AS s, seq / 7e0 AS f, "
                "TIMESTAMP'2024-01-01 00:00:00' + INTERVAL seq SECOND AS t FROM seq_1_to_" + str(rows))
    return f"SELECT id, n, s, f, t FROM bench_rows WHERE id <= {rows}"


def wide_columns(kind, rows):
    # Ten texts of 200 characters, each row's own.
    if kind == "pg":
        cols = ", ".join(f"lpad(g::text, 200, '{c}') AS c{i}" for i, c in enumerate("abcdefghij"))
        return f"SELECT {cols} FROM generate_series(1, {rows}) g"
    cols = ", ".join(f"c{i}" for i in range(10))
    return f"SELECT {cols} FROM bench_wide WHERE id <= {rows}"


def prepare_sqlite(path, rows, wide_rows):
    def count(table):
        r = subprocess.run(["sqlite3", path, f"SELECT count(*) FROM {table}"], capture_output=True, text=True)
        return int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else 0

    script = ""
    if count("bench_rows") < rows:
        script += ("DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, n INTEGER, "
                   "s TEXT, f REAL, t DATETIME); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                   f"WHERE i < {rows}) INSERT INTO bench_rows SELECT i, i % 1000, 'row ' || i, i / 7.0, "
                   "datetime('2024-01-01', '+' || i || ' seconds') FROM c;")
    if count("bench_wide") < wide_rows:
        pads = ", ".join(f"substr(replace(hex(zeroblob(100)), '00', '{c}{c}'), 1, 200 - length(i)) || i"
                         for c in "abcdefghij")
        script += ("DROP TABLE IF EXISTS bench_wide; CREATE TABLE bench_wide (id INTEGER PRIMARY KEY, "
                   + ", ".join(f"c{i} TEXT" for i in range(10)) + "); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL "
                   f"SELECT i + 1 FROM c WHERE i < {wide_rows}) INSERT INTO bench_wide SELECT i, {pads} FROM c;")
    if script:
        subprocess.run(["sqlite3", path], input=script, text=True, check=True)


# ---- the two sides ----

def connect_config(kind, sqlite_path):
    if kind == "pg":
        cfg = {"db_type": "Postgres", "host": env("TAVRINO_PG_HOST"), "port": int(env("TAVRINO_PG_PORT")),
               "username": env("TAVRINO_PG_USER"), "database": env("TAVRINO_PG_DB")}
        password = env("TAVRINO_PG_PASSWORD")
    elif kind == "mysql":
        cfg = {"db_type": "MySql", "host": env("TAVRINO_MY_HOST"), "port": int(env("TAVRINO_MY_PORT")),
               "username": env("TAVRINO_MY_USER"), "database": env("TAVRINO_MY_DB")}
        password = env("TAVRINO_MY_PASSWORD")
    else:
        cfg = {"db_type": "Sqlite", "database": sqlite_path}
        password = None
    cfg.update({"id": CONN_ID, "name": "bench", "ssl_enabled": False, "ssh_enabled": False})
    return {"config": cfg, "password": password}


def client_command(kind, sql, sqlite_path):
    if kind == "pg":
        return (["psql", "-X", "-q", "-A", "-t", "-F", "|", "-h", env("TAVRINO_PG_HOST"), "-p", env("TAVRINO_PG_PORT"),
                 "-U", env("TAVRINO_PG_USER"), "-d", env("TAVRINO_PG_DB"), "-c", sql],
                {"PGPASSWORD": env("TAVRINO_PG_PASSWORD")})
    if kind == "mysql":
        return (["mariadb", "--batch", "--skip-column-names", "--protocol=TCP", "-h", env("TAVRINO_MY_HOST"),
                 "-P", env("TAVRINO_MY_PORT"), "-u", env("TAVRINO_MY_USER"), env("TAVRINO_MY_DB"), "-e", sql],
                {"MYSQL_PWD": env("TAVRINO_MY_PASSWORD")})
    return ["sqlite3", "-csv", sqlite_path, sql], {}


def run_measured(argv, extra_env, out_path, work, feed=None):
    """Runs one process; returns (wall seconds, peak RSS KiB). Its output goes through this reader
    into out_path. `feed(proc, out)` drives the stdin of the headless door. The peak comes from
    /usr/bin/time: a child forked from this interpreter would carry the interpreter's own peak."""
    rss_path = os.path.join(work, "rss")
    argv = ["/usr/bin/time", "-f", "%M", "-o", rss_path, *argv]
    t0 = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE if feed else subprocess.DEVNULL, stdout=subprocess.PIPE,
                            env={**os.environ, **extra_env}, bufsize=0)
    with open(out_path, "wb") as out:
        if feed:
            feed(proc, out)
        else:
            while chunk := proc.stdout.read(1 << 20):
                out.write(chunk)
    proc.wait()
    wall = time.perf_counter() - t0
    if proc.returncode != 0:
        sys.exit(f"{argv[5]} ended with status {proc.returncode}")
    with open(rss_path) as f:
        return wall, int(f.read().split()[-1])


class LineHeads:
    """The first bytes of every line of a stream read in chunks (a long answer line is not kept)."""
    KEEP = 200

    def __init__(self):
        self.current = b""
        self.in_head = True

    def feed(self, chunk):
        heads = []
        start = 0
        while True:
            nl = chunk.find(b"\n", start)
            piece = chunk[start:] if nl < 0 else chunk[start:nl]
            if self.in_head:
                self.current += piece[: self.KEEP - len(self.current)]
                self.in_head = len(self.current) < self.KEEP
            if nl < 0:
                return heads
            heads.append(self.current)
            self.current, self.in_head = b"", True
            start = nl + 1


def headless_feed(connect_args, call, done_marker):
    """Sends connect, waits for its answer, sends `call`, copies output until a line that begins
    with done_marker (or an error answer), then closes stdin so that the door ends."""
    def feed(proc, out):
        proc.stdin.write((json.dumps({"id": 1, "cmd": "connect", "args": connect_args}) + "\n").encode())
        heads = LineHeads()
        sent = False
        finished = False
        while not finished:
            chunk = proc.stdout.read(1 << 20)
            if not chunk:
                sys.exit("the headless door ended early")
            out.write(chunk)
            for line in heads.feed(chunk):
                if not sent and line.startswith(b'{"id":1,'):
                    if not line.startswith(b'{"id":1,"ok":null}'):
                        sys.exit("connect failed: " + line.decode())
                    proc.stdin.write((json.dumps({"id": 2, "cmd": call[0], "args": call[1]}) + "\n").encode())
                    sent = True
                elif sent and (line.startswith(done_marker) or line.startswith(b'{"id":2,"err"')):
                    finished = True
        proc.stdin.close()
        while chunk := proc.stdout.read(1 << 20):
            out.write(chunk)
    return feed


# ---- checking the rows ----

def canon(cell):
    """One cell as text, the same for a JSON value and a client's text of it. Numbers are compared
    to 15 significant digits: sqlite3 prints a REAL no finer."""
    if cell is None:
        return "\\N"
    if isinstance(cell, bool):
        return "t" if cell else "f"
    if isinstance(cell, int):
        return str(cell)
    if isinstance(cell, float):
        return "%.15g" % cell
    s = str(cell)
    try:
        return str(int(s))
    except ValueError:
        pass
    if s[:1].isdigit() or s[:1] in "-.":
        try:
            return "%.15g" % float(s)
        except ValueError:
            pass
    return s


class Digest:
    def __init__(self):
        self.rows = 0
        self.h = hashlib.sha256()

    def add(self, cells):
        self.rows += 1
        self.h.update("\x1f".join(canon(c) for c in cells).encode())
        self.h.update(b"\n")

    def result(self):
        return self.rows, self.h.hexdigest()[:12]


def digest_headless(path, streamed):
    d = Digest()
    with open(path, "rb") as f:
        for line in f:
            m = json.loads(line)
            if streamed:
                if m.get("event") == "query-batch":
                    for row in m["payload"]["rows"]:
                        d.add(row)
            elif m.get("id") == 2:
                if "ok" not in m:
                    sys.exit("execute_query failed: " + m.get("err", ""))
                for row in m["ok"]["rows"]:
                    d.add(row)
    return d.result()


def digest_client(kind, path):
    import csv
    d = Digest()
    with open(path, newline="", encoding="utf-8") as f:
        if kind == "sqlite":
            for row in csv.reader(f):
                d.add(row)
        else:
            sep = "|" if kind == "pg" else "\t"
            for line in f:
                d.add(line.rstrip("\n").split(sep))
    return d.result()


# ---- the table ----

def main():
    headless, rounds, rows, wide_rows, sqlite_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
        int(sys.argv[4]), sys.argv[5]
    kinds = ["pg", "mysql", "sqlite"]
    client_name = {"pg": "psql", "mysql": "mariadb", "sqlite": "sqlite3 -csv"}
    prepare_sqlite(sqlite_path, rows, wide_rows)
    cases = []
    for k in kinds:
        cases.append((f"{k} {rows} x 5, execute_query", k, five_columns(k, rows), "execute_query"))
    for k in ["pg", "sqlite"]:
        cases.append((f"{k} {wide_rows} wide (10 x 200 chars)", k, wide_columns(k, wide_rows), "execute_query"))
    for k in kinds:
        cases.append((f"{k} {rows} x 5, stream", k, five_columns(k, rows), "execute_query_streaming"))

    work = tempfile.mkdtemp(prefix="tavrino-query-bench.")
    print(f"median of {rounds} rounds after a warm-up, rounds taken alternately; wall = process start to exit, "
          "peak = peak resident memory of that process")
    head = (f"{'case':<40} {'headless':>9} {'client':>9} {'time':>6} {'headless':>9} {'client':>9} {'peak':>6}  "
            f"{'rows':>8}  checksum (both sides)")
    print(head)
    print(f"{'':<40} {'wall s':>9} {'wall s':>9} {'ratio':>6} {'peak MiB':>9} {'peak MiB':>9} {'ratio':>6}")
    for name, kind, sql, cmd in cases:
        streamed = cmd == "execute_query_streaming"
        argv_c, env_c = client_command(kind, sql, sqlite_path)
        out_h, out_c = os.path.join(work, "headless.out"), os.path.join(work, "client.out")
        h, c = [], []
        for i in range(rounds + 1):
            args = {"connectionId": CONN_ID, "sql": sql}
            if streamed:
                qid = str(uuid.uuid4())
                args["queryId"] = qid
                marker = b'{"event":"query-complete","payload":{"query_id":"' + qid.encode()
            else:
                marker = b'{"id":2,"ok"'
            feed = headless_feed(connect_config(kind, sqlite_path), (cmd, args), marker)
            rh = run_measured([headless], {}, out_h, work, feed)
            rc = run_measured(argv_c, env_c, out_c, work)
            if i > 0:  # the first round of each side is the warm-up
                h.append(rh)
                c.append(rc)
        dh, dc = digest_headless(out_h, streamed), digest_client(kind, out_c)
        hw, cw = statistics.median(x[0] for x in h), statistics.median(x[0] for x in c)
        hm, cm = statistics.median(x[1] for x in h) / 1024, statistics.median(x[1] for x in c) / 1024
        same = "same" if dh == dc else f"DIFFER: headless {dh}, {client_name[kind]} {dc}"
        print(f"{name:<40} {hw:>9.2f} {cw:>9.2f} {hw / cw:>5.2f}x {hm:>9.0f} {cm:>9.0f} {hm / cm:>5.2f}x  "
              f"{dh[0]:>8}  {dh[1]} {same}", flush=True)
    for p in os.listdir(work):
        os.unlink(os.path.join(work, p))
    os.rmdir(work)
    print("client: psql / mariadb / sqlite3 -csv with their default settings, output read the same way as the door's")


if __name__ == "__main__":
    main()
