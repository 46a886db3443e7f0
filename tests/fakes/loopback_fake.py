"""A scripted HTTP service on loopback for tests (Python standard library only).

It listens on each given loopback address on a port chosen by the system (port 0) and
prints one JSON line with the ports: {"ports": {"127.0.0.1": 40123, ...}}. It is then
driven through standard input, one JSON command per line, and answers each command with
one JSON line on standard output:

  {"op": "push", "replies": [REPLY, ...]}   queue replies, used in order by the next requests
  {"op": "default", "reply": REPLY}         the reply when the queue is empty
  {"op": "hold", "on": true|false}          hold every request that arrives until released
  {"op": "release", "count": N}             let N held requests go on (all when N is absent)
  {"op": "wait", "count": N, "timeoutMs": T} wait until N requests have arrived in all
  {"op": "status"}                          {"arrived": N, "held": H}
  {"op": "requests"}                        every request recorded so far, in arrival order
  {"op": "clear"}                           forget the recorded requests and queued replies
  {"op": "quit"}

A REPLY is an object; every member is optional:
  status       the status code (200)
  headers      an object of extra response headers
  body         the body text; or `json`, any JSON value written compactly
  delayHeadMs  wait this long before anything is sent
  delayBodyMs  send the head and the first `splitAt` bytes of the body (default half),
               then wait this long before the rest
  close        "before_head": close the connection without an answer;
               "mid_body": send the head and the first `splitAt` bytes, then close
  repeat       send the body this many times (a huge body)

Each request is recorded exactly as it arrived: {"seq", "listener" (the address it came
in on), "method", "path", "version", "headers": [[name, value], ...] in their order and
letter case, "body" (the bytes as UTF-8 text, ill-formed bytes escaped)}.

A service of its own (a chat-completions endpoint, an account service) imports this
module and passes `build_body`, which may turn members of its own into the body.
"""

import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self, build_body):
        self.cond = threading.Condition()
        self.queue = []
        self.default = {"status": 200, "body": ""}
        self.requests = []
        self.hold = False
        self.released = 0  # releases not yet taken by a held request
        self.held = 0
        self.build_body = build_body

    def take_reply(self):
        with self.cond:
            return self.queue.pop(0) if self.queue else dict(self.default)

    def body_of(self, reply):
        if self.build_body is not None:
            built = self.build_body(reply)
            if built is not None:
                return built
        if "json" in reply:
            return json.dumps(reply["json"], ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        return reply.get("body", "").encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None  # set per server class

    def log_message(self, fmt, *args):
        pass

    def handle_one(self):
        st = self.state
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        record = {
            "listener": self.server.server_address[0],
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body": raw.decode("utf-8", errors="backslashreplace"),
        }
        with st.cond:
            record["seq"] = len(st.requests)
            st.requests.append(record)
            st.cond.notify_all()
            if st.hold:
                st.held += 1
                st.cond.notify_all()
                while st.released == 0 and st.hold:
                    st.cond.wait()
                if st.released > 0:
                    st.released -= 1
                st.held -= 1
                st.cond.notify_all()
        reply = st.take_reply()
        self.answer(reply)

    def answer(self, reply):
        if reply.get("delayHeadMs"):
            time.sleep(reply["delayHeadMs"] / 1000.0)
        if reply.get("close") == "before_head":
            self.close_now()
            return
        body = self.state.body_of(reply) * int(reply.get("repeat", 1))
        self.send_response(int(reply.get("status", 200)))
        headers = {"Content-Type": "application/json"}
        headers.update(reply.get("headers", {}))
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        split = int(reply.get("splitAt", len(body) // 2))
        try:
            if reply.get("close") == "mid_body":
                self.wfile.write(body[:split])
                self.wfile.flush()
                self.close_now()
                return
            if reply.get("delayBodyMs"):
                self.wfile.write(body[:split])
                self.wfile.flush()
                time.sleep(reply["delayBodyMs"] / 1000.0)
                self.wfile.write(body[split:])
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def close_now(self):
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def do_GET(self):
        self.handle_one()

    def do_POST(self):
        self.handle_one()

    def do_PUT(self):
        self.handle_one()

    def do_DELETE(self):
        self.handle_one()


def command(st, cmd):
    op = cmd.get("op")
    with st.cond:
        if op == "push":
            st.queue.extend(cmd.get("replies", []))
        elif op == "default":
            st.default = cmd.get("reply", {})
        elif op == "hold":
            st.hold = bool(cmd.get("on", True))
            if not st.hold:
                st.released = 0
            st.cond.notify_all()
        elif op == "release":
            st.released += int(cmd.get("count", 1 << 30))
            st.cond.notify_all()
        elif op == "wait":
            deadline = time.monotonic() + cmd.get("timeoutMs", 10000) / 1000.0
            want = int(cmd.get("count", 1))
            while len(st.requests) < want:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                st.cond.wait(left)
        elif op == "requests":
            return {"ok": True, "requests": list(st.requests)}
        elif op == "clear":
            st.requests = []
            st.queue = []
        elif op == "status":
            pass
        elif op == "quit":
            return None
        else:
            return {"ok": False, "error": "unknown op"}
        return {"ok": True, "arrived": len(st.requests), "held": st.held}


def serve(addresses, build_body=None):
    st = State(build_body)
    servers = {}
    for address in addresses:
        handler = type("BoundHandler", (Handler,), {"state": st})
        server = ThreadingHTTPServer((address, 0), handler)
        server.daemon_threads = True
        servers[address] = server
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    ports = {a: s.server_address[1] for a, s in servers.items()}
    sys.stdout.write(json.dumps({"ports": ports}) + "\n")
    sys.stdout.flush()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        answer = command(st, json.loads(line))
        if answer is None:
            break
        sys.stdout.write(json.dumps(answer, ensure_ascii=False) + "\n")
        sys.stdout.flush()
    with st.cond:
        st.hold = False
        st.cond.notify_all()
    for server in servers.values():
        server.shutdown()
