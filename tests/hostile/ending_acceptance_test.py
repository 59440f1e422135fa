#!/usr/bin/env python3
"""Ending the headless front door by a signal while statements run: SIGTERM and SIGINT stop them
on the server (a streamed query, a whole-answer query and a list of changes, none of which has
sent a row) before the process ends by that signal, and the changes are not committed.

Needs the PostgreSQL server of scripts/services.sh (source its env.sh); exits 77 (skipped)
without it. Usage: ending_acceptance_test.py HEADLESS_BINARY
"""
import os
import signal
import subprocess
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_door import HeadlessDoor  # noqa: E402

HEADLESS = sys.argv[1] if len(sys.argv) > 1 else "build/tavrino-headless"
ENV = os.environ


def psql(sql):
    r = subprocess.run([os.path.join(ENV["TAVRINO_PG_BIN"], "psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                        "-h", ENV["TAVRINO_PG_SOCKET_DIR"], "-p", ENV["TAVRINO_PG_PORT"], "-U", ENV["TAVRINO_PG_USER"],
                        "-d", ENV["TAVRINO_PG_DB"], "-c", sql],
                       capture_output=True, text=True, env={**ENV, "PGPASSWORD": ENV["TAVRINO_PG_PASSWORD"]})
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return r.stdout.strip()


def running(marker):
    return int(psql("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() "
                    "AND query LIKE '%%%s%%'" % marker))


def until(what, check, seconds):
    end = time.monotonic() + seconds
    while not check():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Ending(unittest.TestCase):
    def end_by(self, sig):
        tag = uuid.uuid4().hex[:8]
        table = "ending_" + tag
        psql("CREATE TABLE %s (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO %s VALUES (1, 'a');" % (table, table))
        door = HeadlessDoor(HEADLESS, stderr=subprocess.DEVNULL)
        try:
            conn = str(uuid.uuid4())
            a = door.call("connect", {"config": {
                "id": conn, "name": "pg", "db_type": "Postgres", "host": ENV["TAVRINO_PG_HOST"],
                "port": int(ENV["TAVRINO_PG_PORT"]), "username": ENV["TAVRINO_PG_USER"],
                "database": ENV["TAVRINO_PG_DB"], "ssl_enabled": False, "ssh_enabled": False},
                "password": ENV["TAVRINO_PG_PASSWORD"]})
            self.assertIn("ok", a)
            marks = {k: "%s_%s" % (k, tag) for k in ("stream", "whole", "change")}
            door.write(door.line("execute_query_streaming", {"connectionId": conn, "queryId": str(uuid.uuid4()),
                                                             "sql": "SELECT pg_sleep(60), '%s'" % marks["stream"]},
                                 door.new_id()))
            door.write(door.line("execute_query", {"connectionId": conn,
                                                   "sql": "SELECT pg_sleep(60), '%s'" % marks["whole"]}, door.new_id()))
            door.write(door.line("execute_mutations", {"connectionId": conn, "statements": [
                "UPDATE %s SET v = v || 'x' WHERE pg_sleep(30) IS NOT NULL AND '%s' <> ''" % (table, marks["change"])]},
                door.new_id()))
            until("the statements to run", lambda: all(running(m) == 1 for m in marks.values()), 20)
            ended = time.monotonic()
            door.proc.send_signal(sig)
            door.proc.wait(5)
            self.assertEqual(door.proc.returncode, -sig)
            until("the statements to stop", lambda: all(running(m) == 0 for m in marks.values()), 5)
            self.assertLess(time.monotonic() - ended, 5)
            self.assertEqual(psql("SELECT v FROM %s" % table), "a")
        finally:
            if door.proc.poll() is None:
                door.proc.kill()
                door.proc.wait()
            psql("DROP TABLE IF EXISTS " + table)

    def test_sigterm_stops_what_runs(self):
        self.end_by(signal.SIGTERM)

    def test_sigint_stops_what_runs(self):
        self.end_by(signal.SIGINT)


if __name__ == "__main__":
    if "TAVRINO_PG_PORT" not in ENV:
        print("test servers not running")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
