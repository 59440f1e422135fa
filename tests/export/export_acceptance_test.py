#!/usr/bin/env python3
"""Exports through the headless front door against the test servers, checked with the
databases' own clients: CSV loaded back with psql's \\copy, SQL scripts restored with psql,
mariadb and sqlite3, JSON read with python's json module.

Needs the servers of scripts/services.sh (source its env.sh); exits 77 (skipped) without them.
Usage: export_acceptance_test.py HEADLESS_BINARY
"""
import json
import os
import random
import shutil
import sqlite3
import string
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_door import HeadlessDoor  # noqa: E402

HEADLESS = sys.argv[1] if len(sys.argv) > 1 else "build/tavrino-headless"
ENV = os.environ


def need_servers():
    return all(k in ENV for k in ("TAVRINO_PG_PORT", "TAVRINO_MY_PORT"))


class Headless(HeadlessDoor):
    """The headless door with the export's own waits."""

    def __init__(self):
        super().__init__(HEADLESS)

    def export_events(self, export_id):
        with self.cv:
            return [l["payload"] for l in self.lines
                    if l.get("event") == "export-progress" and l["payload"]["export_id"] == export_id]

    def export(self, conn, options, timeout=120):
        """Starts export_data and waits for its final event; returns all its events."""
        export_id = "e" + uuid.uuid4().hex[:8]
        a = self.call("export_data", {"connectionId": conn, "exportId": export_id, "options": options})
        assert a.get("ok", "x") is None, a

        def ended(lines):
            return any(l.get("event") == "export-progress" and l["payload"]["export_id"] == export_id
                       and l["payload"]["status"] in ("complete", "error") for l in lines)

        self.wait(ended, timeout)
        time.sleep(0.2)  # anything that would (wrongly) follow the final event
        return self.export_events(export_id)


def pg_profile(cid, database=None):
    return {"id": cid, "name": "pg", "db_type": "Postgres", "host": ENV["TAVRINO_PG_HOST"],
            "port": int(ENV["TAVRINO_PG_PORT"]), "username": ENV["TAVRINO_PG_USER"],
            "database": database or ENV["TAVRINO_PG_DB"], "ssl_enabled": False, "ssh_enabled": False}


def my_profile(cid, database=None):
    return {"id": cid, "name": "my", "db_type": "MySql", "host": ENV["TAVRINO_MY_HOST"],
            "port": int(ENV["TAVRINO_MY_PORT"]), "username": ENV["TAVRINO_MY_USER"],
            "database": database or ENV["TAVRINO_MY_DB"], "ssl_enabled": False, "ssh_enabled": False}


def sqlite_profile(cid, path):
    return {"id": cid, "name": "lite", "db_type": "Sqlite", "database": path, "ssl_enabled": False,
            "ssh_enabled": False}


def psql(sql=None, file=None, db=None, options=None, check=True):
    env = dict(ENV, PGPASSWORD=ENV["TAVRINO_PG_PASSWORD"])
    if options:
        env["PGOPTIONS"] = options
    cmd = ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", ENV["TAVRINO_PG_HOST"],
           "-p", ENV["TAVRINO_PG_PORT"], "-U", ENV["TAVRINO_PG_USER"], db or ENV["TAVRINO_PG_DB"]]
    cmd += ["-f", file] if file else ["-c", sql]
    r = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError("psql failed: " + r.stderr)
    return r.stdout.strip()


def mariadb(sql=None, db=None, stdin_file=None):
    env = dict(ENV, MYSQL_PWD=ENV["TAVRINO_MY_PASSWORD"])
    cmd = ["mariadb", "--protocol=TCP", "-h", ENV["TAVRINO_MY_HOST"], "-P", ENV["TAVRINO_MY_PORT"],
           "-u", ENV["TAVRINO_MY_USER"], "--batch", "--skip-column-names"]
    if db:
        cmd.append(db)
    if sql is not None:
        cmd += ["-e", sql]
    stdin = open(stdin_file, "rb") if stdin_file else None
    try:
        r = subprocess.run(cmd, env=env, capture_output=True, stdin=stdin)
    finally:
        if stdin:
            stdin.close()
    if r.returncode != 0:
        raise AssertionError("mariadb failed: " + r.stderr.decode())
    return r.stdout.decode().strip()


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def suffix():
    return "".join(random.choice(string.ascii_lowercase) for _ in range(8))


class ExportAcceptance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = Headless()
        cls.dir = tempfile.mkdtemp(prefix="tv-export-")
        cls.pg = str(uuid.uuid4())
        a = cls.h.call("connect", {"config": pg_profile(cls.pg), "password": ENV["TAVRINO_PG_PASSWORD"]})
        assert "ok" in a, a

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_one_final(self, events, status):
        finals = [e for e in events if e["status"] != "processing"]
        self.assertEqual(len(finals), 1, events)
        self.assertEqual(finals[0]["status"], status, events)
        self.assertEqual(events[-1], finals[0], "nothing follows the final event")
        self.assertEqual(finals[0]["current_table"], "")
        self.assertEqual(finals[0]["rows_exported"], 0)
        return finals[0]

    def test_csv_round_trip_through_psql_copy(self):
        t = "ex_csv_" + suffix()
        psql(f"""CREATE TABLE {t} (id int primary key, txt text, n numeric(10,2), ts timestamptz, f float8);
                 INSERT INTO {t} SELECT g, 'row ' || g || ', "quoted"' || E'\\nline two, ' || repeat('x', g % 7),
                        g / 7.0, timestamptz '2024-01-02 03:04:05.123456+02' + g * interval '1 minute',
                        g / 3.0 FROM generate_series(1, 2500) g;
                 UPDATE {t} SET f = 'NaN' WHERE id = 5; UPDATE {t} SET f = '-Infinity' WHERE id = 6;""")
        out = self.path(t + ".csv")
        events = self.h.export(self.pg, {"tables": [t], "output_path": out, "format": "csv",
                                         "include_schema": False, "include_data": False})
        self.assertEqual([(e["status"], e["current_table"], e["rows_exported"]) for e in events],
                         [("processing", t, 1000), ("processing", t, 2000), ("complete", "", 0)])
        self.assertTrue(all(e["error"] is None for e in events))
        psql(f"CREATE TABLE {t}_copy (LIKE {t})")
        psql(f"\\copy {t}_copy FROM '{out}' csv header")
        self.assertEqual(psql(f"SELECT count(*) FROM (SELECT * FROM {t} EXCEPT SELECT * FROM {t}_copy) x"), "0")
        self.assertEqual(psql(f"SELECT count(*) FROM (SELECT * FROM {t}_copy EXCEPT SELECT * FROM {t}) x"), "0")
        self.assertEqual(psql(f"SELECT count(*) FROM {t}_copy"), "2500")

    def test_postgres_script_restores_data_into_an_empty_copy(self):
        t = "ex_pgsql_" + suffix()
        psql(f"""CREATE TABLE {t} (id int, f float8, r real, b bytea, j jsonb, iv interval, a int4[],
                                  ts timestamptz, d date, u uuid, n numeric, txt text, flag bool, t2 timestamp);
                 INSERT INTO {t} VALUES
                   (1, 'NaN', 0.1, '\\x00ff5c27'::bytea, '{{"a": [1, "x''y"], "b": null}}', '1 day 02:03:04.5',
                    '{{1,2,NULL}}', '2024-01-02 03:04:05.123456+02', '2024-02-29', 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11',
                    'NaN', E'back\\\\slash O''Brien\\nline', true, 'infinity'),
                   (2, 'Infinity', -0.0, ''::bytea, '[]', '-3 mons', '{{}}', '1999-12-31 23:59:59.999+00', '0044-03-15 BC',
                    NULL, 1.50, '', false, '2024-01-02 03:04:05.5'),
                   (3, '-Infinity', 3.4e38, NULL, 'null', '00:00:00.000001', NULL, '-infinity', 'infinity', NULL,
                    -123456789012345678901234567890.0001, NULL, NULL, NULL),
                   (4, 1e300, 1e-7, '\\x'::bytea, '"s"', NULL, '{{-1}}', NULL, NULL, NULL, 0, 'tab\\there', NULL, NULL);""")
        out = self.path(t + ".sql")
        events = self.h.export(self.pg, {"tables": [t], "output_path": out, "format": "sql",
                                         "include_schema": False, "include_data": True})
        self.assert_one_final(events, "complete")
        schema = "ex_restore_" + suffix()
        psql(f"CREATE SCHEMA {schema}; CREATE TABLE {schema}.{t} (LIKE public.{t})")
        psql(file=out, options=f"-c search_path={schema}")
        for a, b in ((f"public.{t}", f"{schema}.{t}"), (f"{schema}.{t}", f"public.{t}")):
            self.assertEqual(psql(f"SELECT count(*) FROM (SELECT * FROM {a} EXCEPT ALL SELECT * FROM {b}) x"), "0")
        self.assertEqual(psql(f"SELECT count(*) FROM {schema}.{t}"), "4")

    def test_sqlite_script_restores_schema_and_data_into_a_new_file(self):
        src = self.path("src_" + suffix() + ".db")
        db = sqlite3.connect(src)
        db.executescript('''CREATE TABLE "odd ""name""" (id INTEGER PRIMARY KEY, r REAL, t TEXT, b BLOB, n, d DATE);
                            INSERT INTO "odd ""name""" VALUES (1, 1.5, 'O''Brien', x'00ff', NULL, '2024-01-02');
                            INSERT INTO "odd ""name""" VALUES (2, 9e999, 'a\\b' || char(10) || 'c', x'', 12, 20240102);
                            INSERT INTO "odd ""name""" VALUES (3, -9e999, '12', NULL, 0.1, NULL);
                            INSERT INTO "odd ""name""" VALUES (4, 1e-300, '', x'27', 'text', 1.0);
                            INSERT INTO "odd ""name""" VALUES (5, 0.1, 'nul' || char(0) || 'inside', NULL, NULL, NULL);
                            CREATE TABLE other (k TEXT);''')
        db.commit()
        db.close()
        cid = str(uuid.uuid4())
        self.assertIn("ok", self.h.call("connect", {"config": sqlite_profile(cid, src), "password": None}))
        out = self.path("lite_" + suffix() + ".sql")
        events = self.h.export(cid, {"tables": ['odd "name"', "other"], "output_path": out, "format": "sql",
                                     "include_schema": True, "include_data": True})
        self.assert_one_final(events, "complete")
        text = read(out)
        self.assertTrue(text.startswith('CREATE TABLE "odd ""name""" ('), text)
        self.assertIn(";\n\nINSERT INTO", text)
        self.assertTrue(text.endswith('CREATE TABLE other (k TEXT);\n\n\n'), repr(text[-60:]))
        new = self.path("new_" + suffix() + ".db")
        with open(out, "rb") as f:
            r = subprocess.run(["sqlite3", new], stdin=f, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        db = sqlite3.connect(src)
        db.execute("ATTACH ? AS n", (new,))
        for a, b in (("main", "n"), ("n", "main")):
            q = f'SELECT count(*) FROM (SELECT * FROM {a}."odd ""name""" EXCEPT SELECT * FROM {b}."odd ""name""")'
            self.assertEqual(db.execute(q).fetchone()[0], 0)
        same_types = db.execute('SELECT count(*) FROM main."odd ""name""" a JOIN n."odd ""name""" b USING (id) '
                                'WHERE typeof(a.t) = typeof(b.t) AND typeof(a.b) = typeof(b.b)').fetchone()[0]
        self.assertEqual(same_types, 5)
        db.close()

    def test_mariadb_script_restores_schema_and_data_into_an_empty_database(self):
        src_db = "ex_src_" + suffix()
        new_db = "ex_new_" + suffix()
        mariadb(f"CREATE DATABASE {src_db}; CREATE DATABASE {new_db}")
        mariadb(r"""CREATE TABLE t (id BIGINT UNSIGNED PRIMARY KEY, f FLOAT, d DOUBLE, dec1 DECIMAL(12,3),
                                   s VARCHAR(50), bin VARBINARY(8), bl BLOB, dt DATETIME(6), ts TIMESTAMP(3) NULL,
                                   da DATE, ti TIME, y YEAR, b1 BIT(1), b9 BIT(9), j JSON, e ENUM('a','b'),
                                   st SET('x','y'), tiny TINYINT(1));
                   INSERT INTO t VALUES
                    (18446744073709551615, 0.1, 1e300, -123456789.125, 'O''Brien \\ back', X'00FF27', X'5C',
                     '2024-01-02 03:04:05.123456', '2024-01-02 03:04:05.500', '2024-02-29', '-01:02:03', 2024,
                     b'1', b'100000001', '{"a": [1, "x\\"y"]}', 'b', 'x,y', 1),
                    (1, -0, 1.5e-300, 0, '', X'', '', '1000-01-01 00:00:00', NULL, '0000-00-00', '00:00:00', 1901, b'0',
                     b'0', 'null', NULL, '', 0),
                    (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                     NULL, NULL);""", db=src_db)
        cid = str(uuid.uuid4())
        self.assertIn("ok", self.h.call("connect", {"config": my_profile(cid, src_db),
                                                     "password": ENV["TAVRINO_MY_PASSWORD"]}))
        out = self.path("my_" + suffix() + ".sql")
        events = self.h.export(cid, {"tables": ["t"], "output_path": out, "format": "sql",
                                     "include_schema": True, "include_data": True})
        self.assert_one_final(events, "complete")
        mariadb(db=new_db, stdin_file=out)
        cols = "id, f, d, dec1, s, HEX(bin), HEX(bl), dt, ts, da, ti, y, b1+0, b9+0, j, e, st, tiny"
        dump = lambda db: mariadb(f"SELECT {cols} FROM t ORDER BY id", db=db)
        self.assertEqual(dump(new_db), dump(src_db))
        self.assertEqual(mariadb("SELECT count(*) FROM t", db=new_db), "3")
        mariadb(f"DROP DATABASE {src_db}; DROP DATABASE {new_db}")

    def test_json_equals_the_table_value_for_value(self):
        t = "ex_json_" + suffix()
        psql(f"""CREATE TABLE {t} (id bigint, "Name" text, n numeric(8,3), ts timestamp, tz timestamptz,
                                  b bytea, f float8, r real, ok bool, u uuid, j jsonb);
                 INSERT INTO {t} VALUES
                  (9007199254740993, 'é "q" \\ x', 1.5, '2024-01-02 03:04:05.1', '2024-01-02 03:04:05.123456+02',
                   '\\x0aff', 0.1, 0.5, true, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{{"k": 1}}'),
                  (-9223372036854775808, E'line\\nfeed', -0.001, '2024-01-02 03:04:05', NULL, NULL, 1e20, 1, false,
                   NULL, NULL);""")
        out = self.path(t + ".json")
        events = self.h.export(self.pg, {"tables": [t], "output_path": out, "format": "json",
                                         "include_schema": True, "include_data": False})
        self.assert_one_final(events, "complete")
        raw = read(out)
        self.assertTrue(raw.startswith("[\n{") and raw.endswith("}\n]"), raw)
        rows = json.loads(raw)
        self.assertEqual(rows, [
            {"Name": 'é "q" \\ x', "b": "\\x0aff", "f": 0.1, "id": 9007199254740993, "j": '{"k": 1}',
             "n": "1.500", "ok": True, "r": 0.5, "ts": "2024-01-02 03:04:05.100",
             "tz": "2024-01-02 01:04:05.123456 UTC", "u": "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
            {"Name": "line\nfeed", "b": None, "f": 1e20, "id": -9223372036854775808, "j": None, "n": "-0.001",
             "ok": False, "r": 1.0, "ts": "2024-01-02 03:04:05", "tz": None, "u": None},
        ])
        # Members in byte order of their names, as written.
        self.assertLess(raw.index('"Name"'), raw.index('"b"'))
        self.assertIn('"f":1e+20', raw)

    def test_two_tables_give_two_named_files_and_a_slash_stays_in_the_folder(self):
        a, b = "ex_two_a_" + suffix(), "ex/two_" + suffix()
        psql(f'CREATE TABLE {a} (x int); INSERT INTO {a} VALUES (1), (2); CREATE TABLE "{b}" (y text);')
        sub = self.path("two_" + suffix())
        os.mkdir(sub)
        out = os.path.join(sub, "out.csv")
        events = self.h.export(self.pg, {"tables": [a, b], "output_path": out, "format": "csv",
                                         "include_schema": False, "include_data": False})
        self.assert_one_final(events, "complete")
        self.assertEqual(sorted(os.listdir(sub)), sorted([f"out.csv_{a}.csv", f"out.csv_{b.replace('/', '_')}.csv"]))
        self.assertEqual(read(os.path.join(sub, f"out.csv_{a}.csv")), "x\n1\n2\n")
        self.assertEqual(os.path.getsize(os.path.join(sub, f"out.csv_{b.replace('/', '_')}.csv")), 0)
        events = self.h.export(self.pg, {"tables": [a, b], "output_path": os.path.join(sub, "o.json"),
                                         "format": "json", "include_schema": False, "include_data": False})
        self.assert_one_final(events, "complete")
        self.assertEqual(json.loads(read(os.path.join(sub, f"o.json_{b.replace('/', '_')}.json"))), [])

    def test_table_view_export_with_filters_sort_and_format_check(self):
        t = "ex_view_" + suffix()
        psql(f"CREATE TABLE {t} (id int, grp text, v float8); "
             f"INSERT INTO {t} SELECT g, CASE WHEN g % 2 = 0 THEN 'even' ELSE 'odd' END, g * 1.0 "
             f"FROM generate_series(1, 50) g")
        out = self.path(t + ".json")
        filters = [{"id": "1", "column": "grp", "operator": "=", "value": "even", "enabled": True},
                   {"id": "2", "column": "id", "operator": ">", "value": "1000", "enabled": False}]
        args = {"connectionId": self.pg, "tableName": t, "filters": filters, "sortColumn": "id",
                "sortDirection": "DESC", "format": "json", "filePath": out}
        a = self.h.call("export_table_data", args)
        self.assertEqual(a.get("ok"), 25, a)
        rows = json.loads(read(out))
        self.assertEqual([r["id"] for r in rows], list(range(50, 0, -2)))
        self.assertEqual(rows[0], {"grp": "even", "id": 50, "v": 50.0})
        self.assertIn('    "v": 50.0\n', read(out))
        # A bad format leaves an existing file as it was and touches nothing else.
        with open(out, "w") as f:
            f.write("keep me")
        a = self.h.call("export_table_data", dict(args, format="XML"))
        self.assertEqual(a.get("err"), "Unsupported export format")
        self.assertEqual(read(out), "keep me")
        # A failing query (no such column) leaves the file as it was, and no stray file behind.
        bad = dict(args, sortColumn="nope")
        a = self.h.call("export_table_data", bad)
        self.assertIn("nope", a.get("err", ""))
        self.assertEqual(read(out), "keep me")
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".part")], [])
        # csv and sql of the same view.
        a = self.h.call("export_table_data", dict(args, format="csv", filePath=out + ".csv", filters=None))
        self.assertEqual(a.get("ok"), 50)
        lines = read(out + ".csv").split("\n")
        self.assertEqual(lines[:2], ["id,grp,v", "50,even,50.0"])
        a = self.h.call("export_table_data", dict(args, format="sql", filePath=out + ".sql"))
        self.assertEqual(a.get("ok"), 25)
        # The statements write values as export_data's scripts do (a whole float without a point).
        self.assertTrue(read(out + ".sql").startswith(
            f'INSERT INTO "{t}" ("id", "grp", "v") VALUES (50, \'even\', 50);\n'))
        # Another schema, named by the optional schema argument.
        s = "ex_s_" + suffix()
        psql(f"CREATE SCHEMA {s}; CREATE TABLE {s}.{t} (z int); INSERT INTO {s}.{t} VALUES (7)")
        a = self.h.call("export_table_data", {"connectionId": self.pg, "tableName": t, "schema": s,
                                              "format": "sql", "filePath": out + ".s.sql"})
        self.assertEqual(a.get("ok"), 1, a)
        self.assertEqual(read(out + ".s.sql"), f'INSERT INTO "{s}"."{t}" ("z") VALUES (7);\n')

    def test_missing_table_ends_with_one_error_and_the_connection_answers_at_once(self):
        a = "ex_miss_" + suffix()
        psql(f"CREATE TABLE {a} AS SELECT g AS x FROM generate_series(1, 1500) g")
        sub = self.path("miss_" + suffix())
        os.mkdir(sub)
        out = os.path.join(sub, "out.csv")
        missing = "no_such_" + suffix()
        events = self.h.export(self.pg, {"tables": [a, missing, a], "output_path": out, "format": "csv",
                                         "include_schema": False, "include_data": False})
        err = self.assert_one_final(events, "error")
        self.assertEqual(err["error"], f'relation "{missing}" does not exist')
        self.assertEqual([e["rows_exported"] for e in events if e["status"] == "processing"], [1000])
        self.assertEqual(len(read(os.path.join(sub, f"out.csv_{a}.csv")).splitlines()), 1501)
        self.assertEqual(os.path.getsize(os.path.join(sub, f"out.csv_{missing}.csv")), 0)
        t0 = time.monotonic()
        r = self.h.call("execute_query", {"connectionId": self.pg, "sql": "SELECT 1 AS one"})
        self.assertEqual(r["ok"]["rows"], [[1]])
        self.assertLess(time.monotonic() - t0, 2.0)
        # JSON: the failing table's file holds its opening bracket.
        events = self.h.export(self.pg, {"tables": [a, missing], "output_path": os.path.join(sub, "o.json"),
                                         "format": "json", "include_schema": False, "include_data": False})
        self.assert_one_final(events, "error")
        self.assertEqual(read(os.path.join(sub, f"o.json_{missing}.json")), "[\n")

    def test_format_connection_and_options_errors(self):
        out = self.path("never.csv")
        for fmt in ("CSV", " csv", ""):
            events = self.h.export(str(uuid.uuid4()), {"tables": ["x"], "output_path": out, "format": fmt,
                                                       "include_schema": False, "include_data": False})
            self.assertEqual(self.assert_one_final(events, "error")["error"], "Unsupported format")
        events = self.h.export(str(uuid.uuid4()), {"tables": ["x"], "output_path": out, "format": "csv",
                                                   "include_schema": False, "include_data": False})
        self.assertEqual(self.assert_one_final(events, "error")["error"], "Connection not found")
        self.assertFalse(os.path.exists(out))
        events = self.h.export(self.pg, [[], out, "sql", True, True])
        self.assertEqual(events, [{"export_id": events[0]["export_id"], "current_table": "", "rows_exported": 0,
                                   "status": "complete", "error": None}])
        self.assertEqual(os.path.getsize(out), 0)
        a = self.h.call("export_data", {"connectionId": self.pg, "exportId": "x",
                                        "options": {"tables": [], "output_path": out, "format": "csv",
                                                    "include_schema": False}})
        self.assertEqual(a["err"], "invalid argument `options` for command `export_data`: missing field `include_data`")
        a = self.h.call("export_data", {"connectionId": self.pg, "exportId": "x", "options": [[], out, "csv", True]})
        self.assertIn("invalid length 4, expected struct ExportOptions with 5 elements", a["err"])

    def test_several_exports_at_once(self):
        t = "ex_many_" + suffix()
        psql(f"CREATE TABLE {t} AS SELECT g AS x, md5(g::text) AS h FROM generate_series(1, 20000) g")
        ids = []
        for i in range(4):
            export_id = f"many{i}"
            ids.append(export_id)
            self.h.call("export_data", {"connectionId": self.pg, "exportId": export_id,
                                        "options": {"tables": [t], "output_path": self.path(f"{t}_{i}.json"),
                                                    "format": "json", "include_schema": False,
                                                    "include_data": False}})
        self.h.wait(lambda lines: all(any(l.get("event") == "export-progress" and l["payload"]["export_id"] == e
                                          and l["payload"]["status"] == "complete" for l in lines) for e in ids), 120)
        for i, e in enumerate(ids):
            ev = self.h.export_events(e)
            self.assertEqual(len([x for x in ev if x["status"] == "processing"]), 20)
            self.assertEqual(len(json.loads(read(self.path(f"{t}_{i}.json")))), 20000)


if __name__ == "__main__":
    if not need_servers():
        print("test servers not running (source the env.sh of scripts/services.sh)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])
