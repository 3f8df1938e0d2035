"""Fault rules of the stand-in release server.

A script is a JSON list of rules, tried in order; the first rule that matches
a request's path (the part below the server's prefix, without the query)
decides the answer. Requests no rule matches are served from the tree.

  "path":     this exact path, or
  "prefix":   any path that begins with this text (neither: every path)
  "action":   what to answer (below; default "serve")
  "times":    the rule answers this many requests, then is passed over
  "delay_ms": wait this long before the action
  "body":     the content the action works on (text); default: the tree file
  "status":   status code of "status" (default 500) and "redirect" (default 302)
  "location": Location header of "redirect"
  "send":     how many bytes "truncate" sends (default: half the content)

Actions:
  serve          200 with the content (404 "not found" when there is none)
  status         the status code, the content as body (when none: the reason)
  redirect       the status code, a Location header and an empty body
  wrong_bytes    200 and content of the right length with every byte altered
                 (an empty content becomes one byte)
  truncate       Content-Length of the whole content, only "send" bytes of it,
                 then the connection is closed
  stall          the request is read and nothing is sent until the client
                 hangs up
  stall_headers  status line and headers of the content (with its length),
                 then nothing until the client hangs up
  endless        200 without Content-Length and a body of zeros that never
                 ends (until the client hangs up)
"""

import http
import time

ACTIONS = ("serve", "status", "redirect", "wrong_bytes", "truncate", "stall", "stall_headers", "endless")
KEYS = {"path", "prefix", "action", "times", "delay_ms", "body", "status", "location", "send"}
FLIP = bytes(b ^ 0xFF for b in range(256))


class Rule:
    def __init__(self, spec):
        if not isinstance(spec, dict):
            raise ValueError(f"fault rule is not an object: {spec!r}")
        unknown = set(spec) - KEYS
        if unknown:
            raise ValueError(f"fault rule has unknown keys {sorted(unknown)}: {spec!r}")
        self.path = spec.get("path")
        self.prefix = spec.get("prefix")
        self.action = spec.get("action", "serve")
        if self.action not in ACTIONS:
            raise ValueError(f"unknown fault action {self.action!r}; one of {', '.join(ACTIONS)}")
        if self.action == "redirect" and "location" not in spec:
            raise ValueError(f"redirect without location: {spec!r}")
        self.times = spec.get("times")
        self.delay_ms = spec.get("delay_ms", 0)
        body = spec.get("body")
        self.body = body.encode("utf-8") if body is not None else None
        self.status = spec.get("status", 302 if self.action == "redirect" else 500)
        self.location = spec.get("location")
        self.send = spec.get("send")

    def matches(self, path):
        if self.times is not None and self.times <= 0:
            return False
        if self.path is not None:
            return path == self.path
        if self.prefix is not None:
            return path.startswith(self.prefix)
        return True

    def perform(self, handler, content):
        """Answers the request; `content` gives the tree file's bytes or None."""
        if self.delay_ms:
            time.sleep(self.delay_ms / 1000)
        data = self.body if self.body is not None else content()
        getattr(self, "_" + self.action)(handler, data)

    def _serve(self, handler, data):
        if data is None:
            handler.answer(404, b"not found")
        else:
            handler.answer(200, data)

    def _status(self, handler, data):
        if data is None:
            data = http.HTTPStatus(self.status).phrase.encode()
        handler.answer(self.status, data)

    def _redirect(self, handler, data):
        handler.answer(self.status, b"", [("Location", self.location)])

    def _wrong_bytes(self, handler, data):
        if data is None:
            handler.answer(404, b"not found")
        else:
            handler.answer(200, data.translate(FLIP) if data else b"\x00")

    def _truncate(self, handler, data):
        data = data or b""
        length = max(len(data), 1)
        send = self.send if self.send is not None else len(data) // 2
        handler.close_connection = True
        handler.send_response(200)
        handler.send_header("Content-Length", str(length))
        handler.end_headers()
        handler.wfile.write(data[:min(send, length - 1)])

    def _stall(self, handler, data):
        wait_for_hangup(handler)

    def _stall_headers(self, handler, data):
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(data or b"")))
        handler.end_headers()
        wait_for_hangup(handler)

    def _endless(self, handler, data):
        handler.close_connection = True
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Connection", "close")
        handler.end_headers()
        chunk = bytes(64 * 1024)
        while True:
            handler.wfile.write(chunk)


def wait_for_hangup(handler):
    handler.close_connection = True
    try:
        while handler.connection.recv(65536):
            pass
    except OSError:
        pass


class Rules:
    def __init__(self, specs):
        if not isinstance(specs, list):
            raise ValueError("fault script is not a JSON list of rules")
        self.rules = [Rule(spec) for spec in specs]

    def match(self, path):
        """The rule for a request path (None: outside the prefix) and counts
        it; None when no rule matches. Callers hold the server's lock."""
        if path is None:
            return None
        for rule in self.rules:
            if rule.matches(path):
                if rule.times is not None:
                    rule.times -= 1
                return rule
        return None
