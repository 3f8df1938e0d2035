"""Loopback stand-in of the crash-report service (envelope endpoint).

Records every request like recording_server.py; a POST to
/api/<project>/envelope/ also gets "project", "auth" (the X-Sentry-Auth
fields) and "envelope" ({"header", "items": [{"header", "payload"}]}, JSON
payloads parsed), or "error" with the reason it is not a valid envelope, which
is then answered with 400.
"""

import json
import re
import sys

from recording_server import RecordingHandler, serve

ENVELOPE_PATH = re.compile(r"^/api/(\d+)/envelope/$")


def parse_auth(value):
    if not value or not value.startswith("Sentry "):
        raise ValueError("X-Sentry-Auth does not start with 'Sentry '")
    fields = {}
    for part in value[len("Sentry "):].split(","):
        key, sep, val = part.strip().partition("=")
        if not sep:
            raise ValueError("bad auth field " + part)
        fields[key] = val
    return fields


def parse_envelope(data):
    first, sep, rest = data.partition(b"\n")
    header = json.loads(first)
    items = []
    while rest.strip():
        line, sep, rest = rest.partition(b"\n")
        if not sep:
            raise ValueError("item header without payload")
        item_header = json.loads(line)
        if "length" in item_header:
            n = item_header["length"]
            if len(rest) < n:
                raise ValueError("payload shorter than its length")
            payload, rest = rest[:n], rest[n:]
            if rest.startswith(b"\n"):
                rest = rest[1:]
        else:
            payload, _, rest = rest.partition(b"\n")
        if item_header.get("type") in ("event", "transaction") or \
                item_header.get("content_type") == "application/json":
            payload = json.loads(payload)
        else:
            payload = payload.decode("utf-8", errors="replace")
        items.append({"header": item_header, "payload": payload})
    return {"header": header, "items": items}


class CrashHandler(RecordingHandler):
    def inspect(self, record, body):
        m = ENVELOPE_PATH.match(record["path"])
        if not m:
            return None
        record["project"] = m.group(1)
        try:
            if self.command != "POST":
                raise ValueError("method " + self.command)
            record["auth"] = parse_auth(record["headers"].get("x-sentry-auth"))
            record["envelope"] = parse_envelope(body)
        except ValueError as e:
            record["error"] = str(e)
            return (400, "application/json", json.dumps({"detail": str(e)}).encode())
        event_id = record["envelope"]["header"].get("event_id", "")
        return (200, "application/json", json.dumps({"id": event_id}).encode())


if __name__ == "__main__":
    sys.exit(serve(CrashHandler))
