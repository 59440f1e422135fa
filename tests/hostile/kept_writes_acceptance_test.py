#!/usr/bin/env python3
"""Writes that are answered as done stay done, through the headless front door against the test
servers: a session setting (autocommit off) or an open transaction never carries over to the
next user of a pooled connection, a text that leaves work uncommitted answers an error instead of
success, and a mutation list reads MySQL executable comments and CALL as what the server runs.
What the databases hold is checked with their own clients, on connections of their own.

Needs the servers of scripts/services.sh (source its env.sh); exits 77 (skipped) without them.
Usage: kept_writes_acceptance_test.py HEADLESS_BINARY
"""
import os
import shutil
import sqlite3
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
LEFT_OPEN = "the statement left a transaction open; it was rolled back"


def need_servers():
    return all(k in ENV for k in ("TAVRINO_PG_PORT", "TAVRINO_MY_PORT"))


def server_config(kind):
    if kind == "Postgres":
        cfg = {"name": "pg", "db_type": "Postgres", "host": ENV["TAVRINO_PG_HOST"], "port": int(ENV["TAVRINO_PG_PORT"]),
               "username": ENV["TAVRINO_PG_USER"], "database": ENV["TAVRINO_PG_DB"]}
        password = ENV["TAVRINO_PG_PASSWORD"]
    else:
        cfg = {"name": "my", "db_type": "MySql", "host": ENV["TAVRINO_MY_HOST"], "port": int(ENV["TAVRINO_MY_PORT"]),
               "username": ENV["TAVRINO_MY_USER"], "database": ENV["TAVRINO_MY_DB"]}
        password = ENV["TAVRINO_MY_PASSWORD"]
    cfg.update({"id": str(uuid.uuid4()), "ssl_enabled": False, "ssh_enabled": False})
    return {"config": cfg, "password": password}


class Outside:
    """The database seen by its own client, never through the program's pool."""

    def __init__(self, kind, sqlite_path=None):
        self.kind, self.sqlite_path = kind, sqlite_path

    def scalar(self, sql):
        if self.kind == "Sqlite":
            c = sqlite3.connect(self.sqlite_path)
            try:
                return str(c.execute(sql).fetchone()[0])
            finally:
                c.close()
        if self.kind == "MySql":
            cmd = ["mariadb", "-h", ENV["TAVRINO_MY_HOST"], "-P", ENV["TAVRINO_MY_PORT"], "-u", ENV["TAVRINO_MY_USER"],
                   "-N", "-B", ENV["TAVRINO_MY_DB"], "-e", sql]
            env = dict(ENV, MYSQL_PWD=ENV["TAVRINO_MY_PASSWORD"])
        else:
            cmd = ["psql", "-h", ENV["TAVRINO_PG_HOST"], "-p", ENV["TAVRINO_PG_PORT"], "-U", ENV["TAVRINO_PG_USER"],
                   "-d", ENV["TAVRINO_PG_DB"], "-X", "-A", "-t", "-c", sql]
            env = dict(ENV, PGPASSWORD=ENV["TAVRINO_PG_PASSWORD"])
        return subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout.strip()


class KeptWrites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavrino-kept-")
        cls.h = HeadlessDoor(HEADLESS, env=dict(ENV, HOME=cls.home), stderr=subprocess.DEVNULL)
        cls.sqlite_path = os.path.join(cls.home, "kept.db")
        sqlite3.connect(cls.sqlite_path).close()

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def ok(self, cmd, args):
        a = self.h.call(cmd, args)
        self.assertIn("ok", a, "%s failed: %s" % (cmd, a))
        return a["ok"]

    def query(self, conn, sql):
        return self.h.call("execute_query", {"connectionId": conn, "sql": sql})

    def connect(self, kind):
        if kind == "Sqlite":
            cfg = {"id": str(uuid.uuid4()), "name": "lite", "db_type": "Sqlite", "database": self.sqlite_path,
                   "ssl_enabled": False, "ssh_enabled": False}
            self.ok("connect", {"config": cfg})
            return cfg["id"]
        args = server_config(kind)
        self.ok("connect", args)
        return args["config"]["id"]

    def table(self, conn):
        t = "kept_" + uuid.uuid4().hex[:8]
        self.ok("execute_query", {"connectionId": conn, "sql": "CREATE TABLE %s (a INTEGER)" % t})
        self.addCleanup(lambda: self.h.call("execute_query", {"connectionId": conn, "sql": "DROP TABLE %s" % t}))
        return t

    def test_autocommit_off_never_loses_the_next_write(self):
        conn = self.connect("MySql")
        outside = Outside("MySql")
        t = self.table(conn)
        for n, setting in enumerate(["SET autocommit=0", "SET SESSION autocommit = OFF", "SET @@autocommit := 0"]):
            with self.subTest(setting=setting):
                a1 = self.query(conn, setting)
                time.sleep(0.3)  # the connection is back in the pool (or closed) before the next call
                value = 912 + n
                a2 = self.query(conn, "INSERT INTO %s VALUES (%d)" % (t, value))
                seen = outside.scalar("SELECT COUNT(*) FROM %s WHERE a = %d" % (t, value))
                said_not_kept = any("err" in a and "rolled back" in a["err"] for a in (a1, a2))
                self.assertTrue(seen == "1" or said_not_kept, (a1, a2, seen))
                if "ok" in a2:
                    self.assertEqual(a2["ok"]["affected_rows"], 1)
                    self.assertEqual(seen, "1", "a write answered as done was lost")
                for _ in range(10):
                    self.assertEqual(self.query(conn, "SELECT @@autocommit")["ok"]["rows"], [[1]])

    def test_a_mutation_list_that_turns_autocommit_off_is_refused(self):
        conn = self.connect("MySql")
        outside = Outside("MySql")
        t = self.table(conn)
        for setting in ["SET @y=1, autocommit=0", "SET @y=1, @z=2, @@session.autocommit=0"]:
            with self.subTest(setting=setting):
                a = self.h.call("execute_mutations", {"connectionId": conn, "statements": [setting]})
                self.assertIn("err", a)
                self.assertIn(setting, a["err"])
                time.sleep(0.3)
                a2 = self.query(conn, "INSERT INTO %s VALUES (7)" % t)
                self.assertIn("ok", a2)
                for _ in range(10):
                    self.assertEqual(self.query(conn, "SELECT @@autocommit")["ok"]["rows"], [[1]])
        self.assertEqual(outside.scalar("SELECT COUNT(*) FROM %s" % t), "2")

    def test_work_left_uncommitted_answers_an_error(self):
        texts = {"Postgres": ["BEGIN; INSERT INTO {t} VALUES (5)", "START TRANSACTION; INSERT INTO {t} VALUES (5)"],
                 "MySql": ["SET autocommit=0; INSERT INTO {t} VALUES (5)", "START TRANSACTION; INSERT INTO {t} VALUES (5)",
                           "BEGIN; INSERT INTO {t} VALUES (5); SELECT a FROM {t}"],
                 "Sqlite": ["BEGIN; INSERT INTO {t} VALUES (5)", "BEGIN IMMEDIATE; INSERT INTO {t} VALUES (5)"]}
        for kind in ("Postgres", "MySql", "Sqlite"):
            conn = self.connect(kind)
            outside = Outside(kind, self.sqlite_path)
            t = self.table(conn)
            for text in texts[kind]:
                sql = text.format(t=t)
                with self.subTest(kind=kind, sql=sql, door="execute_query"):
                    a = self.query(conn, sql)
                    self.assertEqual(a.get("err"), LEFT_OPEN, a)
                    self.assertEqual(outside.scalar("SELECT COUNT(*) FROM %s" % t), "0")
                with self.subTest(kind=kind, sql=sql, door="execute_query_streaming"):
                    qid = str(uuid.uuid4())
                    self.assertIsNone(self.ok("execute_query_streaming",
                                              {"connectionId": conn, "queryId": qid, "sql": sql}))
                    ends = ("query-complete", "query-error")
                    self.h.wait(lambda lines: any(l.get("event") in ends and l["payload"].get("query_id") == qid
                                                  for l in lines))
                    end = [l for l in self.h.lines if l.get("event") in ends and l["payload"].get("query_id") == qid]
                    self.assertEqual(end[0]["event"], "query-error", end)
                    self.assertEqual(end[0]["payload"]["error"], LEFT_OPEN)
                    self.assertEqual(outside.scalar("SELECT COUNT(*) FROM %s" % t), "0")
            # A text that fails inside the transaction it opened says that the work before the
            # failure is gone too.
            failing = {"Postgres": "BEGIN; INSERT INTO {t} VALUES (5); SELECT 1/0",
                       "MySql": "START TRANSACTION; INSERT INTO {t} VALUES (5); INSERT INTO missing_{t} VALUES (1)",
                       "Sqlite": "BEGIN; INSERT INTO {t} VALUES (5); INSERT INTO missing_{t} VALUES (1)"}[kind]
            with self.subTest(kind=kind, sql=failing):
                a = self.query(conn, failing.format(t=t))
                self.assertIn("err", a)
                self.assertTrue(a["err"].endswith(" (%s)" % LEFT_OPEN), a)
                self.assertNotEqual(a["err"], " (%s)" % LEFT_OPEN)
                self.assertEqual(outside.scalar("SELECT COUNT(*) FROM %s" % t), "0")
            # The pool serves on with fresh connections; a plain write is kept.
            self.assertEqual(self.query(conn, "INSERT INTO %s VALUES (6)" % t)["ok"]["affected_rows"], 1)
            self.assertEqual(outside.scalar("SELECT COUNT(*) FROM %s" % t), "1")
            # A transaction the text opens and ends itself is fine.
            a = self.query(conn, "BEGIN; INSERT INTO %s VALUES (8); COMMIT" % t)
            self.assertIn("ok", a)
            self.assertEqual(outside.scalar("SELECT COUNT(*) FROM %s" % t), "2")

    def test_executable_comments_and_call_are_refused_before_anything_runs(self):
        conn = self.connect("MySql")
        outside = Outside("MySql")
        t = self.table(conn)
        mark = uuid.uuid4().hex[:8]
        proc = "kept_p_" + mark
        self.ok("execute_query", {"connectionId": conn,
                                  "sql": "CREATE PROCEDURE %s() BEGIN CREATE TABLE kept_byproc_%s (a int); END" % (proc, mark)})
        self.addCleanup(lambda: self.h.call("execute_query", {"connectionId": conn, "sql": "DROP PROCEDURE %s" % proc}))
        forms = ["/*! CREATE TABLE kept_a_%s(a int) */" % mark,
                 "/*!COMMIT*/",
                 "/*M!100000 COMMIT */",
                 "CALL %s()" % proc,
                 "/*!50000 CREATE TABLE kept_b_%s(a int) */" % mark,
                 "/*M! COMMIT */",
                 "/*!99999 SELECT 1 */ COMMIT",
                 "# a remark\nCOMMIT",
                 "call %s" % proc]
        for x in forms:
            with self.subTest(statement=x):
                statements = ["INSERT INTO %s VALUES (1)" % t, x, "INSERT INTO missing_%s VALUES (1)" % mark]
                a = self.h.call("execute_mutations", {"connectionId": conn, "statements": statements})
                self.assertIn("err", a)
                self.assertIn(x, a["err"])
                self.assertEqual(outside.scalar("SELECT COUNT(*) FROM %s" % t), "0")
                self.assertEqual(outside.scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                                                "DATABASE() AND TABLE_NAME LIKE 'kept\\_%%\\_%s'" % mark), "0")
        # What an executable comment holds is read as part of its statement, not refused as such.
        n = self.ok("execute_mutations", {"connectionId": conn,
                                          "statements": ["INSERT INTO %s VALUES (1) /*!, (2) */" % t]})
        self.assertEqual(n, 2)
        self.assertEqual(outside.scalar("SELECT COUNT(*) FROM %s" % t), "2")


if __name__ == "__main__":
    if not need_servers():
        print("test servers not running")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
