"""A loopback HTTP server for tests that records every request it receives.

Each request is appended to the record file as one JSON line before the
server answers it: {"method", "path", "headers" (names in lower case),
"body" (text), plus what a subclass adds}. On start the server prints
"PORT <n>" on standard output. It runs until it is terminated.

Paths with behaviour, for fault tests (any other path answers 200 "ok"):
  /status/<code>?size=<n>   answer <code> with a body of n bytes ("E" repeated)
  /blob/<n>                 answer 200 with n bytes (byte i is i % 251)
  /redirect/<code>?to=<p>   answer <code> with Location <p>
  /stall-body               answer 200 headers and 16 of 1000000 bytes, then stall
  /stall                    read the request and never answer
With --stall every request is recorded and never answered. With --tls-cert and
--tls-key the server speaks HTTPS with that certificate.
"""

import argparse
import errno
import json
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class RecordingHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, so connection reuse shows

    def log_message(self, format, *args):  # quiet
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    # -- for subclasses -----------------------------------------------------
    def inspect(self, record, body):
        """Adds fields to the record; returns (status, content type, body) to
        answer with, or None for the default behaviour."""
        return None

    # -- machinery ----------------------------------------------------------
    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
        }
        answer = self.inspect(record, body)
        self.server.record(record)
        if self.server.stall_all:
            self.stall()
        if answer is not None:
            self.answer(*answer)
            return
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        if parts[0] == "status" and len(parts) == 2:
            size = int(query.get("size", ["0"])[0])
            self.answer(int(parts[1]), "text/plain", b"E" * size)
        elif parts[0] == "blob" and len(parts) == 2:
            n = int(parts[1])
            self.answer(200, "application/octet-stream", bytes(i % 251 for i in range(n)))
        elif parts[0] == "redirect" and len(parts) == 2:
            self.send_response(int(parts[1]))
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[0] == "stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * 16)
            self.wfile.flush()
            self.stall()
        elif parts[0] == "stall":
            self.stall()
        else:
            self.answer(200, "text/plain", b"ok")

    def answer(self, status, content_type, payload):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def stall(self):
        while True:
            time.sleep(3600)


class RecordingServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, handler, record_path, stall_all, port=0):
        super().__init__(("127.0.0.1", port), handler)
        self.record_path = record_path
        self.stall_all = stall_all
        self.lock = threading.Lock()

    def record(self, entry):
        line = json.dumps(entry, ensure_ascii=False)
        with self.lock, open(self.record_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def serve(handler=RecordingHandler):
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True, help="file the requests are appended to")
    parser.add_argument("--stall", action="store_true", help="record requests, never answer")
    parser.add_argument("--tls-cert", help="serve HTTPS with this certificate (PEM)")
    parser.add_argument("--tls-key", help="the certificate's private key (PEM)")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0: the system's choice")
    args = parser.parse_args()
    try:
        server = RecordingServer(handler, args.record, args.stall, args.port)
    except OSError as e:
        what = "is taken" if e.errno == errno.EADDRINUSE else "cannot be listened on"
        print(f"127.0.0.1:{args.port} {what}: {e.strerror}", file=sys.stderr)
        return 3
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(serve())
