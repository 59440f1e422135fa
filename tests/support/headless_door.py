"""The headless front door for Python suites: the binary with a pipe each way, every line it
writes kept in order, and commands answered by their ids."""
import json
import subprocess
import threading


class HeadlessDoor:
    def __init__(self, binary, env=None, stderr=None, flags=()):
        self.proc = subprocess.Popen([binary] + list(flags), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr, env=env)
        self.lines = []
        self.raw_lines = []  # the same lines as written, bytes for bytes
        self.cv = threading.Condition()
        self.next_id = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = json.loads(raw)
            with self.cv:
                self.raw_lines.append(raw)
                self.lines.append(line)
                self.cv.notify_all()

    def close(self, timeout=60):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def wait(self, pred, timeout=60):
        with self.cv:
            if not self.cv.wait_for(lambda: pred(self.lines), timeout):
                raise AssertionError("timed out waiting")

    def new_id(self):
        self.next_id += 1
        return self.next_id

    @staticmethod
    def line(cmd, args, i):
        return json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n"

    def write(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def answer(self, i, timeout=60):
        found = []

        def answered(lines):
            for l in lines:
                if l.get("id") == i:
                    found.append(l)
                    return True
            return False

        self.wait(answered, timeout)
        return found[0]

    def call(self, cmd, args, timeout=60):
        i = self.new_id()
        self.write(self.line(cmd, args, i))
        return self.answer(i, timeout)
