"""A scripted HTTP service on loopback, the ground of the fake services of the tests.

It binds 127.0.0.1 (or another loopback address given by --host) on a port that the
system picks, and prints {"port": N} as its first line on standard output. After that
it reads commands from standard input, one JSON object a line, and answers each with one
JSON line:

  {"op": "script", "replies": [R, ...], "otherwise": R}
        the replies to give, in order, one per request; once they are used up,
        "otherwise" (when given) answers every further request, else the service's
        default reply does. Replaces any earlier script.  -> {"ok": true}
  {"op": "requests"}   -> {"requests": [Q, ...]}  every request so far, oldest first
  {"op": "clear"}      -> {"ok": true}            forgets the recorded requests
  {"op": "hold", "on": true|false}   while on, every request that arrives waits before
                       it is answered, until a release lets it go (off lets all go)
  {"op": "release", "count": N}      lets N held requests go on (all when N is absent)
  {"op": "wait", "count": N, "timeoutMs": T}  waits until N requests have arrived
  {"op": "status"}
        these four answer {"ok": true, "arrived": N, "held": H}: the requests recorded
        so far, and those waiting now

A reply R (every member optional):
  status             the status number (200)
  reason             the reason phrase of the status line (a fixed text by default)
  headers            [[name, value], ...] or {name: value}, added to the head
  body               the body as text, sent as UTF-8
  json               the body as a JSON value, written compactly (in place of body)
  bodyBase64         the body as raw bytes (in place of body)
  contentLength      false: no Content-Length; the body ends when the connection closes
  stallBeforeHeadMs  wait this long before sending anything
  stallInBodyMs      send the head and the first half of the body, then wait this long,
                     then send the rest
  close              "beforeHead": close the connection without answering;
                     "inBody": send the head and half of the body, then close
  repeat             send the body this many times (a huge body)
A service of its own may give the body of a reply from members of its own (see serve).

A recorded request Q: {"method", "target", "version", "headers": [[name, value], ...],
"body"}, with the headers as they came and the body as text (invalid UTF-8 replaced).
The service stops when its standard input ends.
"""

import argparse
import base64
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Script:
    def __init__(self, default_reply):
        self._lock = threading.Lock()
        self._queue = []
        self._otherwise = None
        self._default = default_reply
        self.requests = []
        self._cond = threading.Condition(self._lock)
        self._hold = False
        self._released = 0
        self._held = 0

    def set(self, replies, otherwise):
        with self._lock:
            self._queue = list(replies)
            self._otherwise = otherwise

    def take(self, request):
        """Records the request and gives the reply for it, once it is not held."""
        with self._lock:
            self.requests.append(request)
            self._cond.notify_all()
            if self._queue:
                reply = self._queue.pop(0)
            elif self._otherwise is not None:
                reply = self._otherwise
            else:
                reply = None
            if self._hold:
                self._held += 1
                while self._hold and self._released == 0:
                    self._cond.wait()
                if self._released > 0:
                    self._released -= 1
                self._held -= 1
        return reply if reply is not None else self._default(request)

    def hold(self, on):
        with self._lock:
            self._hold = on
            if not on:
                self._released = 0
            self._cond.notify_all()

    def release(self, count):
        with self._lock:
            self._released += count
            self._cond.notify_all()

    def status(self, arrived=0, timeout_ms=0):
        """Waits up to timeout_ms until `arrived` requests were recorded."""
        deadline = time.monotonic() + timeout_ms / 1000.0
        with self._lock:
            while len(self.requests) < arrived:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return {"ok": True, "arrived": len(self.requests), "held": self._held}

    def recorded(self):
        with self._lock:
            return list(self.requests)

    def clear(self):
        with self._lock:
            self.requests = []


# A service's own body builder: given a reply, its body bytes or None (see serve).
body_builder = None


def reply_body(reply):
    return plain_body(reply) * int(reply.get("repeat", 1))


def plain_body(reply):
    if body_builder is not None:
        built = body_builder(reply)
        if built is not None:
            return built
    if "bodyBase64" in reply:
        return base64.b64decode(reply["bodyBase64"])
    if "json" in reply:
        return json.dumps(reply["json"], ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return reply.get("body", "").encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __getattr__(self, name):
        # Every method (GET, POST, CONNECT, ...) is served the same way.
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def log_message(self, *args):
        pass

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        request = {
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        }
        reply = self.server.script.take(request)
        self.close_connection = True
        try:
            self.send_scripted(reply)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def send_scripted(self, reply):
        if reply.get("stallBeforeHeadMs"):
            time.sleep(reply["stallBeforeHeadMs"] / 1000.0)
        if reply.get("close") == "beforeHead":
            return
        status = int(reply.get("status", 200))
        body = reply_body(reply)
        head = "HTTP/1.1 %d %s\r\n" % (status, reply.get("reason", "Scripted"))
        headers = reply.get("headers", [])
        for name, value in headers.items() if isinstance(headers, dict) else headers:
            head += "%s: %s\r\n" % (name, value)
        if reply.get("contentLength", True):
            head += "Content-Length: %d\r\n" % len(body)
        head += "Connection: close\r\n\r\n"
        self.wfile.write(head.encode("latin-1"))
        half = len(body) // 2
        if reply.get("close") == "inBody":
            self.wfile.write(body[:half])
            self.wfile.flush()
            return
        if reply.get("stallInBodyMs"):
            self.wfile.write(body[:half])
            self.wfile.flush()
            time.sleep(reply["stallInBodyMs"] / 1000.0)
            body = body[half:]
        self.wfile.write(body)
        self.wfile.flush()


def answer(line):
    sys.stdout.write(json.dumps(line, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def serve(default_reply, description, build_body=None):
    """Runs a scripted service whose unscripted requests get default_reply(request).

    build_body, when given, makes the body of a reply from the service's own members: it
    returns the bytes, or None to leave the reply to the members above."""
    global body_builder
    body_builder = build_body
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--host", default="127.0.0.1", help="a loopback address to bind")
    options = parser.parse_args()
    if not options.host.startswith("127."):
        parser.error("only loopback addresses may be bound")

    server = ThreadingHTTPServer((options.host, 0), Handler)
    server.daemon_threads = True
    server.script = Script(default_reply)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    answer({"port": server.server_address[1]})

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            command = json.loads(line)
            op = command.get("op")
            if op == "script":
                server.script.set(command.get("replies", []), command.get("otherwise"))
                answer({"ok": True})
            elif op == "requests":
                answer({"requests": server.script.recorded()})
            elif op == "clear":
                server.script.clear()
                answer({"ok": True})
            elif op == "hold":
                server.script.hold(bool(command.get("on", True)))
                answer(server.script.status())
            elif op == "release":
                server.script.release(int(command.get("count", 1 << 30)))
                answer(server.script.status())
            elif op == "wait":
                answer(server.script.status(int(command.get("count", 1)), command.get("timeoutMs", 10000)))
            elif op == "status":
                answer(server.script.status())
            else:
                answer({"error": "unknown op %r" % op})
        except Exception as e:  # a bad command must not stop the service
            answer({"error": str(e)})
    # Stalled handlers may still sleep; they are not waited for.
    os._exit(0)
