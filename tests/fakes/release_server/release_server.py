#!/usr/bin/python3
"""Stand-in release server on 127.0.0.1.

Serves a static tree made by release-fixture (list/winbuilds/<key>/<channel>,
list/bootstrappers/<key>/<channel>, download/data/<sha256>) and, when given a
script, answers chosen paths with faults instead (see fault_rules.py).

    release_server.py [--root TREE] [--prefix /desktop] [--script JSON]
                      [--log FILE] [--gzip] [--port N] [--exit-on-stdin-eof]

On start it prints "PORT <n>" on stdout (the port it listens on; 0 asks the
system for a free one). When the port is taken it prints "127.0.0.1:<n> is
taken: Address already in use" on stderr and exits with code 3. It serves several requests at once, one thread each,
keeps connections alive (HTTP/1.1), and runs until SIGTERM or, with
--exit-on-stdin-eof, until its standard input is closed (so it ends with the
test that started it, however that test ends). Every request is appended to
the --log file as one JSON line when it arrives, before it is answered.
"""

import argparse
import errno
import gzip
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import fault_rules


class State:
    """What the handler threads share."""

    def __init__(self, args):
        self.root = os.path.realpath(args.root) if args.root else None
        self.prefix = args.prefix.rstrip("/")
        self.gzip = args.gzip
        self.rules = fault_rules.Rules(json.loads(args.script) if args.script else [])
        self.log = open(args.log, "a", encoding="utf-8") if args.log else None
        self.lock = threading.Lock()
        self.seq = 0
        self.active = 0
        self.started = time.monotonic()

    def begin(self, handler, path):
        """Counts the request in and records it; returns (seq, rule)."""
        with self.lock:
            self.seq += 1
            self.active += 1
            rule = self.rules.match(path)
            record = {
                "seq": self.seq,
                "method": handler.command,
                "path": handler.path,
                "headers": {k.lower(): v for k, v in handler.headers.items()},
                "action": rule.action if rule else "serve",
                "active": self.active,
                "start": round(time.monotonic() - self.started, 6),
            }
            if self.log:
                self.log.write(json.dumps(record) + "\n")
                self.log.flush()
            return rule

    def end(self):
        with self.lock:
            self.active -= 1

    def file(self, path):
        """The tree file for a request path, or None (also for paths that
        would leave the tree)."""
        if self.root is None:
            return None
        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not full.startswith(self.root + os.sep) or not os.path.isfile(full):
            return None
        return full

    def content(self, path):
        """The bytes of the tree file for a request path, or None."""
        full = self.file(path)
        if full is None:
            return None
        with open(full, "rb") as f:
            return f.read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None  # set by main

    def log_message(self, format, *args):  # requests go to the JSON log only
        pass

    def do_GET(self):
        state = self.state
        raw = self.path.split("?", 1)[0]
        inside = raw == state.prefix or raw.startswith(state.prefix + "/")
        path = raw[len(state.prefix):] if inside else None
        rule = state.begin(self, path)
        try:
            if path is None:
                self.answer(404, b"not found")
            elif rule is not None:
                rule.perform(self, lambda: state.content(path))
            else:
                self.serve_file(path)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            state.end()

    def serve_file(self, path):
        """The tree file, streamed from disk (builds may be large)."""
        full = self.state.file(path)
        if full is None:
            self.answer(404, b"not found")
            return
        if self.state.gzip:
            with open(full, "rb") as f:
                self.answer(200, f.read())
            return
        with open(full, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if size:
                self.connection.sendfile(f)

    def answer(self, status, body, headers=()):
        """A whole response: status, Content-Length and body (gzip when asked)."""
        encoding = None
        if self.state.gzip and "gzip" in self.headers.get("Accept-Encoding", ""):
            body = gzip.compress(body)
            encoding = "gzip"
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if encoding:
            self.send_header("Content-Encoding", encoding)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # the default 5 drops connections a parallel client opens at once

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer is part of the game, not a fault.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def exit_when_stdin_closes():
    try:
        while sys.stdin.buffer.read(65536):
            pass
    finally:
        os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", help="static tree to serve")
    parser.add_argument("--prefix", default="", help="URL path the tree is served below")
    parser.add_argument("--script", help="fault rules: a JSON list")
    parser.add_argument("--log", help="append one JSON line per request here")
    parser.add_argument("--gzip", action="store_true", help="gzip answers when the client accepts it")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--exit-on-stdin-eof", action="store_true",
                        help="exit when standard input is closed (the starter went away)")
    args = parser.parse_args()
    try:
        Handler.state = State(args)
    except (ValueError, OSError) as e:
        print(f"release_server: {e}", file=sys.stderr)
        sys.exit(2)
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as e:
        what = "is taken" if e.errno == errno.EADDRINUSE else "cannot be listened on"
        print(f"127.0.0.1:{args.port} {what}: {e.strerror}", file=sys.stderr)
        sys.exit(3)
    if args.exit_on_stdin_eof:
        threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
