#!/usr/bin/env python3
"""Hostile input and faults through the headless front door against the test servers: lines
nested far too deep, cancels written with their start, the SSH session of a tunnelled connection
killed under a running statement, reconnects of one SSH connection, and mutation lists that
cannot be one transaction. What runs on the servers is checked with the servers' own views.

Needs the servers of scripts/services.sh (source its env.sh); exits 77 (skipped) without them.
Usage: faults_acceptance_test.py HEADLESS_BINARY
"""
import os
import shutil
import signal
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


def need_servers():
    return all(k in ENV for k in ("TAVRINO_PG_PORT", "TAVRINO_MY_PORT", "TAVRINO_SSH_PORT"))


class Headless(HeadlessDoor):
    """The headless door with the checks these cases share."""

    def __init__(self, env=None):
        super().__init__(HEADLESS, env=env, stderr=subprocess.DEVNULL)

    def ok(self, cmd, args, timeout=60):
        a = self.call(cmd, args, timeout)
        if "ok" not in a:
            raise AssertionError("%s failed: %s" % (cmd, a))
        return a["ok"]

    def rows(self, conn, sql):
        return self.ok("execute_query", {"connectionId": conn, "sql": sql})["rows"]


def server_config(kind, **extra):
    if kind == "Postgres":
        cfg = {"name": "pg", "db_type": "Postgres", "host": ENV["TAVRINO_PG_HOST"], "port": int(ENV["TAVRINO_PG_PORT"]),
               "username": ENV["TAVRINO_PG_USER"], "database": ENV["TAVRINO_PG_DB"]}
        password = ENV["TAVRINO_PG_PASSWORD"]
    else:
        cfg = {"name": "my", "db_type": "MySql", "host": ENV["TAVRINO_MY_HOST"], "port": int(ENV["TAVRINO_MY_PORT"]),
               "username": ENV["TAVRINO_MY_USER"], "database": ENV["TAVRINO_MY_DB"]}
        password = ENV["TAVRINO_MY_PASSWORD"]
    cfg.update({"id": str(uuid.uuid4()), "ssl_enabled": False, "ssh_enabled": False})
    cfg.update(extra)
    return {"config": cfg, "password": password}


def ssh_config(kind):
    return server_config(kind, ssh_enabled=True, ssh_host=ENV["TAVRINO_SSH_HOST"],
                         ssh_port=int(ENV["TAVRINO_SSH_PORT"]), ssh_username=ENV["TAVRINO_SSH_KEY_USER"],
                         ssh_auth_method="key", ssh_private_key_path=ENV["TAVRINO_SSH_KEY_ED25519"])


# The machine's established IPv4 TCP connections and the sockets of a process, from /proc.
def established():
    out = []
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            p = line.split()
            if p[3] == "01":
                out.append((int(p[1].rsplit(":", 1)[1], 16), int(p[2].rsplit(":", 1)[1], 16), p[9]))
    return out


def socket_inodes(pid):
    out = set()
    d = "/proc/%s/fd" % pid
    try:
        names = os.listdir(d)
    except OSError:
        return out
    for n in names:
        try:
            t = os.readlink(os.path.join(d, n))
        except OSError:
            continue
        if t.startswith("socket:["):
            out.add(t[8:-1])
    return out


def sockets_to(pid, port):
    mine = socket_inodes(pid)
    return sum(1 for lp, rp, inode in established() if rp == port and inode in mine)


def open_files(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def kill_session_servers(pid, ssh_port):
    """Kills the sshd processes serving the SSH sessions of process `pid`; the listener stays."""
    mine = socket_inodes(pid)
    all_tcp = established()
    ours = {lp for lp, rp, inode in all_tcp if rp == ssh_port and inode in mine}
    theirs = {inode for lp, rp, inode in all_tcp if lp == ssh_port and rp in ours}
    killed = 0
    for p in os.listdir("/proc"):
        if not p.isdigit() or int(p) in (pid, os.getpid()):
            continue
        if socket_inodes(p) & theirs:
            try:
                os.kill(int(p), signal.SIGKILL)
                killed += 1
            except OSError:
                pass
    return killed


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavrino-faults-")
        os.makedirs(os.path.join(cls.home, ".ssh"))
        shutil.copy(ENV["TAVRINO_SSH_KNOWN_HOSTS"], os.path.join(cls.home, ".ssh", "known_hosts"))
        env = dict(ENV)
        env["HOME"] = cls.home
        cls.h = Headless(env)
        cls.sqlite_path = os.path.join(cls.home, "faults.db")
        sqlite3.connect(cls.sqlite_path).close()

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def connect(self, args):
        self.h.ok("connect", args)
        return args["config"]["id"]

    def connect_kind(self, kind):
        if kind == "Sqlite":
            cfg = {"id": str(uuid.uuid4()), "name": "lite", "db_type": "Sqlite", "database": self.sqlite_path,
                   "ssl_enabled": False, "ssh_enabled": False}
            return self.connect({"config": cfg})
        return self.connect(server_config(kind))

    def test_deep_lines_are_answered_and_serving_goes_on(self):
        for depth in (100000, 1000000):
            nested = "[" * depth + "]" * depth
            i = self.h.new_id()
            self.h.write('{"id":%d,"cmd":"get_tables","args":{"x":%s}}\n' % (i, nested))
            a = self.h.answer(i)
            self.assertIn("err", a)
            self.assertIn("512", a["err"])
            before = len(self.h.lines)
            self.h.write('{"id":%s,"cmd":"get_tables","args":{}}\n' % nested)
            self.h.wait(lambda lines: len(lines) > before and any(
                l.get("id", 0) is None and "err" in l for l in lines[before:]))
            self.assertIn("512", [l for l in self.h.lines[before:] if "err" in l][0]["err"])
        # Still serving.
        self.assertIn("connectionId", self.h.call("get_tables", {}).get("err", ""))

    def test_a_cancel_written_with_its_start_is_never_lost(self):
        for kind in ("Postgres", "MySql", "Sqlite"):
            with self.subTest(kind=kind):
                conn = self.connect_kind(kind)
                marker = "mk" + uuid.uuid4().hex[:10]
                sql = {"Postgres": "SELECT g, pg_sleep(0) FROM generate_series(1, 50000000) g /* %s */" % marker,
                       "MySql": "SELECT seq FROM seq_1_to_50000000 /* %s */" % marker,
                       "Sqlite": "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c"}[kind]
                for trial in range(40):
                    qid = str(uuid.uuid4())
                    s, c = self.h.new_id(), self.h.new_id()
                    self.h.write(self.h.line("execute_query_streaming", {"connectionId": conn, "queryId": qid, "sql": sql}, s) +
                                 self.h.line("cancel_query", {"queryId": qid}, c))
                    self.h.answer(s)
                    self.h.answer(c)
                    time.sleep(0.1)
                    lines = list(self.h.lines)
                    at = max(n for n, l in enumerate(lines) if l.get("id") == c)
                    mine = [(n, l) for n, l in enumerate(lines)
                            if "event" in l and l["payload"].get("query_id") == qid]
                    self.assertFalse([l for n, l in mine if l["event"] in ("query-complete", "query-error")], trial)
                    self.assertLessEqual(sum(1 for n, l in mine if n > at and l["event"] == "query-batch"), 1, trial)
                time.sleep(1)
                h1, h2 = marker[:4], marker[4:]
                if kind == "Postgres":
                    left = self.h.rows(conn, "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                                             "query LIKE '%%' || '%s' || '%s' || '%%'" % (h1, h2))
                    self.assertEqual(left, [[0]])
                elif kind == "MySql":
                    left = self.h.rows(conn, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                                             "COMMAND = 'Query' AND INFO LIKE CONCAT('%%', '%s', '%s', '%%')" % (h1, h2))
                    self.assertEqual(left, [[0]])
                self.assertEqual(self.h.rows(conn, "SELECT 1"), [[1]])

    def test_a_killed_ssh_session_is_named_and_replaced(self):
        ssh_port = int(ENV["TAVRINO_SSH_PORT"])
        conn = self.connect(ssh_config("Postgres"))
        sleep = "SELECT pg_sleep(30) /* mk%s */" % uuid.uuid4().hex[:10]
        qid = str(uuid.uuid4())
        self.assertIsNone(self.h.ok("execute_query_streaming", {"connectionId": conn, "queryId": qid, "sql": sleep}))
        for _ in range(100):
            running = self.h.rows(conn, "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                                        "query = '%s'" % sleep)
            if running == [[1]]:
                break
            time.sleep(0.05)
        self.assertEqual(running, [[1]])
        self.assertGreaterEqual(kill_session_servers(self.h.proc.pid, ssh_port), 1)
        killed_at = time.monotonic()
        self.h.wait(lambda lines: any("event" in l and l["payload"].get("query_id") == qid for l in lines), 10)
        ev = [l for l in self.h.lines if "event" in l and l["payload"].get("query_id") == qid]
        self.assertEqual(ev[0]["event"], "query-error")
        self.assertTrue(ev[0]["payload"]["error"].startswith("SSH tunnel lost: "), ev[0])
        # Within a second queries work again without a new connect; one that fails names SSH.
        worked = False
        while not worked and time.monotonic() - killed_at < 1.0:
            a = self.h.call("execute_query", {"connectionId": conn, "sql": "SELECT 'after'"})
            worked = "ok" in a
            if not worked:
                self.assertIn("SSH", a["err"])
        self.assertTrue(worked, "no query worked within a second of the session's death")
        self.assertEqual(self.h.rows(conn, "SELECT 'still'"), [["still"]])

    def test_reconnects_leave_one_ssh_session(self):
        ssh_port = int(ENV["TAVRINO_SSH_PORT"])
        args = ssh_config("Postgres")
        conn = self.connect(args)
        self.assertEqual(self.h.rows(conn, "SELECT 1"), [[1]])
        pid = self.h.proc.pid
        base_sockets = sockets_to(pid, ssh_port)
        base_files = open_files(pid)
        for _ in range(20):
            self.h.ok("connect", args)
            self.assertEqual(self.h.rows(conn, "SELECT 2"), [[2]])
        for _ in range(50):  # sessions close a moment after their last connection
            if sockets_to(pid, ssh_port) <= base_sockets:
                break
            time.sleep(0.1)
        self.assertLessEqual(sockets_to(pid, ssh_port), base_sockets)
        self.assertLessEqual(open_files(pid), base_files + 2)

    def test_lists_that_cannot_be_one_transaction_are_refused(self):
        for kind in ("Postgres", "MySql", "Sqlite"):
            with self.subTest(kind=kind):
                conn = self.connect_kind(kind)
                t = "faults_" + uuid.uuid4().hex[:8]
                self.h.ok("execute_query", {"connectionId": conn, "sql": "CREATE TABLE %s (a INTEGER)" % t})
                lists = [["INSERT INTO %s VALUES (1)" % t, "COMMIT", "INSERT INTO missing_%s VALUES (1)" % t]]
                if kind == "MySql":
                    lists.append(["INSERT INTO %s VALUES (1)" % t, "CREATE TABLE %s_b (a INTEGER)" % t])
                for statements in lists:
                    a = self.h.call("execute_mutations", {"connectionId": conn, "statements": statements})
                    self.assertIn("err", a)
                    self.assertIn(statements[1].split()[0], a["err"])
                    self.assertEqual(self.h.rows(conn, "SELECT COUNT(*) FROM %s" % t), [[0]])
                self.h.ok("execute_query", {"connectionId": conn, "sql": "DROP TABLE %s" % t})


if __name__ == "__main__":
    if not need_servers():
        print("test servers not running")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
