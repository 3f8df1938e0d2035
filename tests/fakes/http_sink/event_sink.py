"""Loopback stand-in of the remote event server.

Records every request like recording_server.py; a POST to /remotelog/events
also gets "json" (the parsed event) or "error" (why it is not a valid event
request). Answers 200 with an empty body; the updater ignores the answer.
"""

import json
import sys

from recording_server import RecordingHandler, serve


class EventHandler(RecordingHandler):
    def inspect(self, record, body):
        if record["path"] != "/remotelog/events":
            return None
        if self.command != "POST":
            record["error"] = "method " + self.command
        elif record["headers"].get("content-type") != "application/json":
            record["error"] = "content type " + str(record["headers"].get("content-type"))
        else:
            try:
                record["json"] = json.loads(body.decode("utf-8"))
            except ValueError as e:
                record["error"] = "not JSON: " + str(e)
        return (200, "text/plain", b"")


if __name__ == "__main__":
    sys.exit(serve(EventHandler))
