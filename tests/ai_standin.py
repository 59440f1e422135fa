#!/usr/bin/env python3
"""A local HTTPS stand-in for the chat-completions service, for tests.

    ai_standin.py DIR

Makes a throw-away CA and a server certificate for 127.0.0.1 in DIR (ca.pem), listens on
127.0.0.1 at a port the system chooses and writes that port to DIR/port once it accepts
connections. Every request is appended to DIR/requests.jsonl as one JSON line:
{"method", "path", "headers": [[name, value], ...], "body_b64"}.

Replies come from DIR/replies.json, read again for every request: a list whose n-th element
answers the n-th request (the last one answers every request after it). A reply is
{"status": 200, "headers": [[name, value], ...], "body": TEXT | "body_b64": BASE64,
 "delay_ms": N, "repeat": N, "endless": true} where delay_ms holds the answer back before
anything is sent, repeat sends the body N times over and endless sends it again and again
without a length until the client goes away. Without the file every request gets 200 and an
empty choices list. Stops on SIGTERM.
"""
import base64
import http.server
import json
import os
import signal
import socketserver
import ssl
import subprocess
import sys
import threading
import time

DIR = sys.argv[1]
LOCK = threading.Lock()
COUNT = [0]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates():
    p = lambda name: os.path.join(DIR, name)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=stand-in test CA", "-keyout", p("ca.key"), "-out", p("ca.pem"),
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", p("server.key"), "-out", p("server.csr"))
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem"))


def scripted_reply(n):
    try:
        with open(os.path.join(DIR, "replies.json")) as f:
            replies = json.load(f)
    except FileNotFoundError:
        replies = []
    if not replies:
        return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": '{"choices":[]}'}
    return replies[min(n, len(replies) - 1)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        with LOCK:
            n = COUNT[0]
            COUNT[0] += 1
            with open(os.path.join(DIR, "requests.jsonl"), "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": [[k, v] for k, v in self.headers.items()],
                                    "body_b64": base64.b64encode(body).decode()}) + "\n")
        reply = scripted_reply(n)
        if reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000.0)
        if "body_b64" in reply:
            data = base64.b64decode(reply["body_b64"])
        else:
            data = reply.get("body", "").encode("utf-8")
        repeat = int(reply.get("repeat", 1))
        endless = bool(reply.get("endless"))
        if endless and not data:
            data = b" "
        try:
            self.send_response_only(reply.get("status", 200), reply.get("reason", "Stand-in"))
            for k, v in reply.get("headers", []):
                self.send_header(k, v)
            if not endless:
                self.send_header("Content-Length", str(len(data) * repeat))
            self.send_header("Connection", "close")
            self.end_headers()
            # Large bodies go out in pieces of about 1 MiB, never built whole.
            chunk = data * max(1, (1 << 20) // max(1, len(data)))
            sent = 0
            while endless or sent < repeat:
                n = len(chunk) // len(data) if data else 1
                if not endless:
                    n = min(n, repeat - sent)
                self.wfile.write(chunk if n * len(data) == len(chunk) else data * n)
                sent += n
                if not data and not endless:
                    break
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True

    do_GET = do_POST


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up (time limit, refused certificate) is no failure here


def main():
    make_certificates()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(DIR, "server.pem"), os.path.join(DIR, "server.key"))
    server = Server(("127.0.0.1", 0), Handler, bind_and_activate=True)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    signal.signal(signal.SIGTERM, lambda *a: threading.Thread(target=server.shutdown).start())
    tmp = os.path.join(DIR, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, os.path.join(DIR, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
