#!/usr/bin/env python3
"""Answers stay bounded and texts stay whole, through the headless front door: the assistant's
reply is read up to 4 MiB (an endless or a huge one fails soon, in little memory), a one-letter
password does not eat the letters of a server's message, and a command's id comes back exactly
as it was written.

The assistant's service is the local stand-in tests/ai_standin.py. The password case needs the
servers of scripts/services.sh (source its env.sh) and is skipped without them.
Usage: bounded_answers_acceptance_test.py HEADLESS_BINARY
"""
import base64
import json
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from headless_door import HeadlessDoor  # noqa: E402

HEADLESS = sys.argv[1] if len(sys.argv) > 1 else "build/tavrino-headless"
ENV = os.environ
MIB = 1 << 20
TOO_LARGE = "Failed to call Groq API: the reply is larger than 4 MiB"


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class StandIn:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tavrino-standin-")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "ai_standin.py"), self.dir],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.dir, "port")
        for _ in range(300):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())

    def script(self, replies):
        with open(os.path.join(self.dir, "replies.json"), "w") as f:
            json.dump(replies, f)

    def flags(self, timeout_ms):
        return ["--ai-endpoint", "https://127.0.0.1:%d/openai/v1/chat/completions" % self.port,
                "--ai-ca", os.path.join(self.dir, "ca.pem"), "--ai-timeout-ms", str(timeout_ms)]

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class AssistantReplySize(unittest.TestCase):
    TIME_LIMIT_MS = 3000

    @classmethod
    def setUpClass(cls):
        cls.standin = StandIn()
        cls.home = tempfile.mkdtemp(prefix="tavrino-bounded-")
        cls.db = os.path.join(cls.home, "a.db")
        c = sqlite3.connect(cls.db)
        c.execute("CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)")
        c.commit()
        c.close()

    @classmethod
    def tearDownClass(cls):
        cls.standin.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def ask(self, replies):
        self.standin.script(replies)
        env = dict(ENV, HOME=self.home, YOUR_GROQ_API_KEY="gsk_standin_key")
        h = HeadlessDoor(HEADLESS, env=env, stderr=subprocess.DEVNULL, flags=self.standin.flags(self.TIME_LIMIT_MS))
        try:
            cfg = {"id": str(uuid.uuid4()), "name": "lite", "db_type": "Sqlite", "database": self.db,
                   "ssl_enabled": False, "ssh_enabled": False}
            self.assertIn("ok", h.call("connect", {"config": cfg}))
            started = time.monotonic()
            i = h.new_id()
            h.write(h.line("text_to_sql", {"connectionId": cfg["id"], "prompt": "all customers"}, i))
            answer = h.answer(i, timeout=60)
            took = time.monotonic() - started
            raw = [r for r, l in zip(h.raw_lines, h.lines) if l.get("id") == i][0]
            return answer, raw, took, peak_rss_mib(h.proc.pid)
        finally:
            h.close()

    def test_an_endless_success_reply_fails_soon_in_little_memory(self):
        answer, raw, took, rss = self.ask([{"status": 200, "headers": [["Content-Type", "application/json"]],
                                            "body": "x" * 4096, "endless": True}])
        self.assertEqual(answer.get("err"), TOO_LARGE)
        self.assertLess(took, self.TIME_LIMIT_MS / 1000.0)
        self.assertLess(rss, 200)

    def test_a_long_success_reply_with_its_length_fails_the_same(self):
        answer, raw, took, rss = self.ask([{"status": 200, "headers": [["Content-Type", "application/json"]],
                                            "body": " " * MIB, "repeat": 5}])
        self.assertEqual(answer.get("err"), TOO_LARGE)

    def test_a_reply_just_under_the_limit_is_read(self):
        sql = "SELECT " + "1" * (4 * MIB - 200)
        body = json.dumps({"choices": [{"message": {"content": sql}}]})
        self.assertLess(len(body), 4 * MIB)
        answer, raw, took, rss = self.ask([{"status": 200, "headers": [["Content-Type", "application/json"]],
                                            "body": body}])
        self.assertEqual(answer.get("ok"), sql)

    def test_a_huge_error_body_gives_a_short_answer(self):
        for piece in ("x" * 1024, "\x01" * 1024, "\xff" * 1024):
            with self.subTest(piece=repr(piece[:1])):
                answer, raw, took, rss = self.ask([{"status": 500, "body_b64": base64.b64encode(
                    piece.encode("latin-1")).decode(), "repeat": 100 * 1024}])
                self.assertIn("err", answer)
                self.assertLess(len(raw), 10 * MIB)
                self.assertTrue(answer["err"] == TOO_LARGE or answer["err"].startswith(
                    "API error (500 Internal Server Error): "), answer["err"][:200])
                self.assertLess(rss, 200)


class PasswordInMessages(unittest.TestCase):
    def test_a_one_letter_password_leaves_the_words_of_a_refusal(self):
        if "TAVRINO_PG_PORT" not in ENV:
            self.skipTest("test servers not running")
        h = HeadlessDoor(HEADLESS, env=dict(ENV), stderr=subprocess.DEVNULL)
        try:
            for kind, user in (("Postgres", ENV["TAVRINO_PG_USER"]), ("MySql", ENV["TAVRINO_MY_USER"])):
                with self.subTest(kind=kind):
                    cfg = {"id": str(uuid.uuid4()), "name": "refused", "db_type": kind, "host": "127.0.0.1",
                           "port": 1, "username": user, "ssl_enabled": False, "ssh_enabled": False}
                    a = h.call("connect", {"config": cfg, "password": "p"})
                    self.assertIn("err", a)
                    self.assertNotIn("*", a["err"])
                    if kind == "Postgres":
                        self.assertIn("port 1 failed", a["err"])
            # A password the server does echo is still never shown: a wrong one for a real user.
            cfg = {"id": str(uuid.uuid4()), "name": "wrong", "db_type": "Postgres", "host": ENV["TAVRINO_PG_HOST"],
                   "port": int(ENV["TAVRINO_PG_PORT"]), "username": ENV["TAVRINO_PG_USER"],
                   "ssl_enabled": False, "ssh_enabled": False}
            a = h.call("connect", {"config": cfg, "password": "p"})
            self.assertIn("err", a)
            self.assertIn("password authentication failed", a["err"])
        finally:
            h.close()


class IdsAsWritten(unittest.TestCase):
    IDS = ["-9223372036854775809", "12345678901234567890123", "9223372036854775808", "18446744073709551616",
           "1.50", "1E2", "-0", "0.1e-3", '"\\u00e9"', '"\u00e9"', "[1, 2.0 ,3]", '{"a" : 1}', "true", "null", "7"]

    def test_every_id_comes_back_byte_for_byte(self):
        h = HeadlessDoor(HEADLESS, env=dict(ENV), stderr=subprocess.DEVNULL)
        try:
            for n, id_text in enumerate(self.IDS):
                for shape, line in (
                        ("unknown command", '{"id": %s ,"cmd":"no_such_%d","args":{}}\n' % (id_text, n)),
                        ("bad arguments", '{"cmd":"get_tables","args":{},"id":%s}\n' % id_text),
                        ("too deep", '{"id":%s,"cmd":"get_tables","args":{"x":%s}}\n' % (id_text, "[" * 600 + "]" * 600))):
                    with self.subTest(id=id_text, shape=shape):
                        before = len(h.raw_lines)
                        h.write(line)
                        h.wait(lambda lines: len(lines) > before)
                        raw = h.raw_lines[before].decode("utf-8")
                        self.assertTrue(raw.startswith('{"id":' + id_text + ',"err":'), raw)
        finally:
            h.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
