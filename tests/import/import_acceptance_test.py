#!/usr/bin/env python3
"""Imports through the headless front door against the test servers, with files written by the
databases' own tools (psql's \\copy, pg_dump, sqlite3's .dump): every record kept, failures named
by their place in the file, paths that cannot be read refused at once, dumps run on the
connection's own database, one import per import id.

Needs the servers of scripts/services.sh (source its env.sh); exits 77 (skipped) without them.
Usage: import_acceptance_test.py HEADLESS_BINARY
"""
import gzip
import os
import random
import shutil
import sqlite3
import string
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_door import HeadlessDoor  # noqa: E402

HEADLESS = sys.argv[1] if len(sys.argv) > 1 else "build/tavrino-headless"
ENV = os.environ
KINDS = ("Postgres", "MySql", "Sqlite")


def need_servers():
    return all(k in ENV for k in ("TAVRINO_PG_PORT", "TAVRINO_MY_PORT"))


def suffix():
    return "".join(random.choice(string.ascii_lowercase) for _ in range(8))


def psql(sql, db=None, check=True):
    env = dict(ENV, PGPASSWORD=ENV["TAVRINO_PG_PASSWORD"])
    cmd = ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", ENV["TAVRINO_PG_HOST"],
           "-p", ENV["TAVRINO_PG_PORT"], "-U", ENV["TAVRINO_PG_USER"], db or ENV["TAVRINO_PG_DB"], "-c", sql]
    r = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError("psql failed: " + r.stderr)
    return r.stdout.strip()


def pg_dump(args, out):
    env = dict(ENV, PGPASSWORD=ENV["TAVRINO_PG_PASSWORD"])
    subprocess.run(["pg_dump", "-h", ENV["TAVRINO_PG_HOST"], "-p", ENV["TAVRINO_PG_PORT"], "-U",
                    ENV["TAVRINO_PG_USER"], "-f", out] + args + [ENV["TAVRINO_PG_DB"]], env=env, check=True)


def profile(kind, cid, sqlite_path=None):
    if kind == "Postgres":
        return {"id": cid, "name": "pg", "db_type": "Postgres", "host": ENV["TAVRINO_PG_HOST"],
                "port": int(ENV["TAVRINO_PG_PORT"]), "username": ENV["TAVRINO_PG_USER"],
                "database": ENV["TAVRINO_PG_DB"], "ssl_enabled": False, "ssh_enabled": False}, \
            ENV["TAVRINO_PG_PASSWORD"]
    if kind == "MySql":
        return {"id": cid, "name": "my", "db_type": "MySql", "host": ENV["TAVRINO_MY_HOST"],
                "port": int(ENV["TAVRINO_MY_PORT"]), "username": ENV["TAVRINO_MY_USER"],
                "database": ENV["TAVRINO_MY_DB"], "ssl_enabled": False, "ssh_enabled": False}, \
            ENV["TAVRINO_MY_PASSWORD"]
    return {"id": cid, "name": "lite", "db_type": "Sqlite", "database": sqlite_path, "ssl_enabled": False,
            "ssh_enabled": False}, None


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Headless(HeadlessDoor):
    def __init__(self):
        super().__init__(HEADLESS, stderr=subprocess.DEVNULL)

    def ok(self, cmd, args, timeout=60):
        a = self.call(cmd, args, timeout)
        if "ok" not in a:
            raise AssertionError("%s failed: %s" % (cmd, a))
        return a["ok"]

    def connect(self, kind, sqlite_path=None):
        cid = str(uuid.uuid4())
        cfg, password = profile(kind, cid, sqlite_path)
        args = {"config": cfg}
        if password is not None:
            args["password"] = password
        self.ok("connect", args)
        return cid

    def rows(self, conn, sql):
        return self.ok("execute_query", {"connectionId": conn, "sql": sql})["rows"]

    def events(self, import_id):
        with self.cv:
            return [l["payload"] for l in self.lines
                    if l.get("event") == "import-progress" and l["payload"]["import_id"] == import_id]

    def start(self, cmd, conn, options, import_id=None):
        import_id = import_id or "i" + uuid.uuid4().hex[:8]
        a = self.call(cmd, {"connectionId": conn, "importId": import_id, "options": options})
        return import_id, a

    def wait_end(self, import_id, timeout=120):
        def ended(lines):
            return any(l.get("event") == "import-progress" and l["payload"]["import_id"] == import_id
                       and l["payload"]["status"] != "processing" for l in lines)

        self.wait(ended, timeout)
        time.sleep(0.2)  # anything that would (wrongly) follow the final event
        return self.events(import_id)

    def run(self, cmd, conn, options, timeout=120):
        import_id, a = self.start(cmd, conn, options)
        assert a.get("ok", "x") is None, a
        return self.wait_end(import_id, timeout)


def csv_options(path, table, create=True, batch=1000):
    return {"file_path": path, "table_name": table, "create_table_if_missing": create, "column_mapping": {},
            "has_header": True, "delimiter": ",", "skip_rows": 0, "batch_size": batch}


class ImportAcceptance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = Headless()
        cls.dir = tempfile.mkdtemp(prefix="tavrino-import-")
        os.chmod(cls.dir, 0o755)
        cls.lite_path = os.path.join(cls.dir, "lite.db")
        sqlite3.connect(cls.lite_path).close()
        cls.conn = {k: cls.h.connect(k, cls.lite_path) for k in KINDS}

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return p

    # ---- every record kept ----

    def test_a_one_column_file_written_by_psql_keeps_its_null_record_as_the_empty_text(self):
        src = "onecol_src_" + suffix()
        psql("CREATE TABLE %s (v text); INSERT INTO %s VALUES ('a'), (NULL), ('b'), ('');" % (src, src))
        path = self.path(src + ".csv")
        psql("\\copy (SELECT v FROM %s ORDER BY v NULLS FIRST) TO '%s' CSV HEADER" % (src, path))
        psql("DROP TABLE " + src)
        with open(path) as f:
            self.assertEqual(f.read(), 'v\n\n""\na\nb\n')  # psql writes NULL as an empty line
        for kind in KINDS:
            with self.subTest(kind=kind):
                table = "onecol_" + suffix()
                ev = self.h.run("import_csv", self.conn[kind], csv_options(path, table))
                self.assertEqual([(e["status"], e["rows_processed"]) for e in ev], [("complete", 4)], ev)
                rows = self.h.rows(self.conn[kind], "SELECT v FROM %s ORDER BY v" % table)
                self.assertEqual(rows, [[""], [""], ["a"], ["b"]])

    def test_a_refused_value_names_its_record_in_the_file_and_the_batches_before_it_stay(self):
        create = {"Postgres": "CREATE TABLE %s (n integer PRIMARY KEY, s text)",
                  "MySql": "CREATE TABLE %s (n INT PRIMARY KEY, s TEXT)",
                  "Sqlite": "CREATE TABLE %s (n INTEGER PRIMARY KEY, s TEXT) STRICT"}
        lines = ["n,s"] + ["%d,v%d" % (i, i) for i in range(1, 2501)]
        bad_value = list(lines)
        bad_value[1500] = "x1500,bad"
        duplicate = list(lines)
        duplicate[1200] = "7,again"
        across = list(lines)
        across[2400] = "1700,again"  # a key of the batch before
        cases = [("bad value", bad_value, 1500, 1000), ("duplicate key", duplicate, 1200, 1000),
                 ("duplicate of an earlier batch", across, 2400, 2000)]
        for kind in KINDS:
            for name, text, record, kept in cases:
                with self.subTest(kind=kind, case=name):
                    table = "refused_" + suffix()
                    self.h.rows(self.conn[kind], create[kind] % table)
                    path = self.write(table + ".csv", "\n".join(text) + "\n")
                    ev = self.h.run("import_csv", self.conn[kind], csv_options(path, table, create=False))
                    self.assertEqual([e["status"] for e in ev], ["processing"] * (kept // 1000) + ["error"], ev)
                    self.assertEqual(ev[-1]["rows_processed"], 0)
                    want = "record %d (line %d): " % (record, record + 1)
                    self.assertTrue(ev[-1]["error"].startswith(want), ev[-1]["error"])
                    self.assertEqual(self.h.rows(self.conn[kind], "SELECT COUNT(*) FROM " + table), [[kept]])

    def test_copy_data_is_escaped_so_every_value_arrives_as_written(self):
        # Values COPY would read otherwise: a lone "\.", leading backslashes, quotes, tabs, line ends.
        values = ["\\.", "\\N", "\\", "a\\b", "tab\there", "q\"q", "line\nfeed", "cr\rx", "", "a,b", " pad "]
        text = "v,w\n" + "".join('"%s",%d\n' % (v.replace('"', '""'), i) for i, v in enumerate(values))
        path = self.write("escapes.csv", text)
        table = "escapes_" + suffix()
        ev = self.h.run("import_csv", self.conn["Postgres"], csv_options(path, table))
        self.assertEqual(ev[-1]["status"], "complete", ev)
        rows = self.h.rows(self.conn["Postgres"], 'SELECT v FROM %s ORDER BY w::int' % table)
        self.assertEqual([r[0] for r in rows], values)
        # A NUL character is refused naming its record; its batch stays out.
        path = self.write("nul.csv", b"v\na\nb\x00c\nd\n")
        for kind in KINDS:
            with self.subTest(kind=kind):
                table = "nul_" + suffix()
                ev = self.h.run("import_csv", self.conn[kind], csv_options(path, table))
                self.assertEqual(ev[-1]["status"], "error", ev)
                self.assertEqual(ev[-1]["error"],
                                 "record 2 (line 3): the value for column v contains a NUL character")
                self.assertEqual(self.h.rows(self.conn[kind], "SELECT COUNT(*) FROM " + table), [[0]])

    # ---- paths that cannot be read ----

    def test_a_path_that_is_not_a_regular_file_is_refused_at_once(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        cases = [(self.dir, "a directory", 1000000000), ("/dev/zero", "a character device", 0), (fifo, "a FIFO", 0)]
        for path, what, skip in cases:
            with self.subTest(path=path):
                t0 = time.monotonic()
                a = self.h.call("preview_csv", {"filePath": path, "delimiter": ",", "hasHeader": True,
                                                "skipRows": skip}, timeout=30)
                self.assertLess(time.monotonic() - t0, 1.0)
                self.assertEqual(a.get("err"), "Cannot read %s: it is %s, not a regular file" % (path, what))
                ev = self.h.run("import_csv", self.conn["Sqlite"], csv_options(path, "never_" + suffix()), 30)
                self.assertEqual([(e["status"], e["error"]) for e in ev],
                                 [("error", "Cannot read %s: it is %s, not a regular file" % (path, what))])

    def test_a_file_without_line_breaks_is_refused_naming_record_one_in_bounded_memory(self):
        path = self.path("long.csv")
        with open(path, "wb") as f:
            chunk = b"x" * (1 << 20)
            for _ in range(300):
                f.write(chunk)
        h = Headless()
        try:
            t0 = time.monotonic()
            a = h.call("preview_csv", {"filePath": path, "delimiter": ",", "hasHeader": False, "skipRows": 0},
                       timeout=60)
            self.assertLess(time.monotonic() - t0, 20.0)
            self.assertEqual(a.get("err"), "CSV error: record 1 (line 1) is longer than 256 MiB")
            self.assertLess(peak_rss_mib(h.proc.pid), 600.0)
        finally:
            h.close()
            os.remove(path)

    # ---- dumps ----

    def sqlite_dump(self, name):
        src = self.path(name + "_src.db")
        db = sqlite3.connect(src)
        # The child table comes first, so the dump inserts its row before the parent table is
        # there: it restores only with the foreign keys off, as the dump's first line sets them.
        db.executescript("""
            CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id), note TEXT);
            CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT);
            CREATE INDEX child_parent ON child(parent_id);
            CREATE TRIGGER child_note AFTER INSERT ON child WHEN NEW.note IS NULL
                BEGIN UPDATE child SET note = 'none; really' WHERE id = NEW.id; END;
            INSERT INTO child VALUES (1, 2, 'child before its parent');
            INSERT INTO parent VALUES (2, 'O''Brien; Jr.');
        """)
        db.commit()
        db.close()
        out = self.path(name + ".sql")
        with open(out, "w") as f:
            subprocess.run(["sqlite3", src, ".dump"], stdout=f, check=True)
        return out

    def test_a_dump_into_an_in_memory_database_stays_on_that_connection(self):
        dump = self.sqlite_dump("mem")
        with open(dump) as f:
            self.assertTrue(f.read().startswith("PRAGMA foreign_keys=OFF;"))
        conn = self.h.connect("Sqlite", ":memory:")
        self.assertEqual(self.h.rows(conn, "PRAGMA foreign_keys"), [[1]])
        ev = self.h.run("import_sql_dump", conn, {"file_path": dump, "stop_on_error": True})
        self.assertEqual(ev[-1]["status"], "complete", ev)
        self.assertEqual(self.h.rows(conn, "SELECT name FROM sqlite_master WHERE type IN ('table', 'index', "
                                           "'trigger') ORDER BY name"),
                         [["child"], ["child_note"], ["child_parent"], ["parent"]])
        self.assertEqual(self.h.rows(conn, "SELECT name FROM parent"), [["O'Brien; Jr."]])
        # What the dump turned off in its session is on again.
        self.assertEqual(self.h.rows(conn, "PRAGMA foreign_keys"), [[1]])
        # A dump that ends inside its own transaction is not reported done.
        left_open = self.write("left_open.sql", "BEGIN;\nCREATE TABLE lost (n);\n")
        ev = self.h.run("import_sql_dump", conn, {"file_path": left_open, "stop_on_error": True})
        self.assertEqual(ev[-1]["status"], "error", ev)
        self.assertEqual(self.h.rows(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'lost'"), [[0]])
        self.assertEqual(self.h.rows(conn, "SELECT COUNT(*) FROM parent"), [[1]])

    def test_a_failing_statement_is_named_by_its_number_and_first_line(self):
        text = ("-- a dump\nCREATE TABLE named_%s (n INTEGER);\n\nINSERT INTO named_%s\n  VALUES (1);\n"
                "/* a comment */\nINSERT INTO\n  no_such_table_%s VALUES (2);\nINSERT INTO named_%s VALUES (3);\n")
        for kind in KINDS:
            with self.subTest(kind=kind):
                s = suffix()
                path = self.write("named_%s.sql" % s, text % (s, s, s, s))
                ev = self.h.run("import_sql_dump", self.conn[kind], {"file_path": path})
                self.assertEqual(ev[-1]["status"], "error", ev)
                self.assertTrue(ev[-1]["error"].startswith("statement 3 (line 7): "), ev[-1]["error"])
                self.assertIn("no_such_table_" + s, ev[-1]["error"])
                s = suffix()
                path = self.write("named_%s.sql" % s, text % (s, s, s, s))
                ev = self.h.run("import_sql_dump", self.conn[kind], {"file_path": path, "stop_on_error": False})
                self.assertTrue(ev[-1]["error"].startswith(
                    "1 of 4 statements failed; first at statement 3 (line 7): "), ev[-1]["error"])

    def test_archives_and_compressed_dumps_are_refused_saying_what_they_are(self):
        table = "archived_" + suffix()
        psql("CREATE TABLE %s (n int); INSERT INTO %s VALUES (1);" % (table, table))
        custom = self.path("custom.dump")
        pg_dump(["-Fc", "-t", table], custom)
        plain = self.path("plain.sql")
        pg_dump(["-t", table], plain)
        psql("DROP TABLE " + table)
        gz = plain + ".gz"
        with open(plain, "rb") as f, gzip.open(gz, "wb") as g:
            g.write(f.read())
        cases = [(custom, "The file is a pg_dump archive in the custom format, not an SQL script: restore it "
                          "with pg_restore, or write a plain SQL dump (pg_dump --format=plain)"),
                 (gz, "The file is compressed with gzip, not an SQL script: decompress it first and import the "
                      "plain SQL dump")]
        for path, want in cases:
            with self.subTest(path=path):
                ev = self.h.run("import_sql_dump", self.conn["Postgres"], {"file_path": path})
                self.assertEqual([(e["status"], e["error"]) for e in ev], [("error", want)])
        ev = self.h.run("import_sql_dump", self.conn["Postgres"], {"file_path": plain})
        self.assertEqual(ev[-1]["status"], "complete", ev)
        self.assertEqual(psql("SELECT n FROM " + table), "1")
        psql("DROP TABLE " + table)

    def slow_sqlite_dump(self, table, rows=2500000):
        return self.write(table + ".sql", "BEGIN;\nCREATE TABLE %s (x);\nINSERT INTO %s WITH RECURSIVE c(x) AS "
                                          "(SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %d) SELECT x FROM c;\n"
                                          "COMMIT;\n" % (table, table, rows))

    def test_a_command_during_a_dump_on_a_sqlite_file_waits_for_its_lock(self):
        table = "slow_" + suffix()
        conn = self.conn["Sqlite"]
        self.h.rows(conn, "CREATE TABLE IF NOT EXISTS during (n)")
        import_id, a = self.start("import_sql_dump", conn, {"file_path": self.slow_sqlite_dump(table)})
        self.assertIsNone(a.get("ok", "x"), a)
        # The dump holds the write lock once its journal is there.
        deadline = time.monotonic() + 10
        while not os.path.exists(self.lite_path + "-journal") and time.monotonic() < deadline:
            time.sleep(0.005)
        t0 = time.monotonic()
        a = self.h.call("execute_query", {"connectionId": conn, "sql": "INSERT INTO during VALUES (1)"})
        took = time.monotonic() - t0
        if "ok" not in a:
            self.assertGreaterEqual(took, 4.9, a)
        ev = self.h.wait_end(import_id)
        self.assertEqual(ev[-1]["status"], "complete", ev)
        self.assertTrue("ok" in a, a)
        self.assertEqual(self.h.rows(conn, "SELECT COUNT(*) FROM " + table), [[2500000]])

    def start(self, cmd, conn, options, import_id=None):
        return self.h.start(cmd, conn, options, import_id)

    # ---- one import per import id ----

    def test_a_second_import_under_a_running_import_id_is_refused(self):
        table = "busy_" + suffix()
        conn = self.conn["Sqlite"]
        import_id, a = self.start("import_sql_dump", conn, {"file_path": self.slow_sqlite_dump(table, 1000000)})
        self.assertIsNone(a.get("ok", "x"), a)
        again = self.h.call("import_csv", {"connectionId": conn, "importId": import_id,
                                           "options": csv_options(self.write("x.csv", "a\n1\n"), "x_" + suffix())})
        self.assertEqual(again.get("err"), "An import with the id %s is still running" % import_id)
        ev = self.h.wait_end(import_id)
        self.assertEqual([e["status"] for e in ev], ["complete"], ev)
        # Once it has ended, the id may be used again.
        _, a = self.start("import_csv", conn, csv_options(self.write("y.csv", "a\n1\n"), "y_" + suffix()), import_id)
        self.assertIsNone(a.get("ok", "x"), a)
        self.h.wait(lambda lines: sum(1 for l in lines if l.get("event") == "import-progress"
                                      and l["payload"]["import_id"] == import_id
                                      and l["payload"]["status"] != "processing") == 2)
        self.assertEqual([e["status"] for e in self.h.events(import_id)], ["complete", "complete"])


if __name__ == "__main__":
    if not need_servers():
        print("skipped: the test servers are not running (source the env.sh of scripts/services.sh)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
