#!/usr/bin/env python3
"""Loopback update service for the updater tests.

    update_server.py --state DIR

Binds 127.0.0.1 on a free port, prints the port on its first stdout line and
serves until standard input closes or SIGTERM arrives.

A request for /NAME (anything after NAME, path or query, is ignored) is
answered as DIR/NAME.json says, read afresh for every request:

    {"status": 200,                 HTTP status (default 200)
     "body": "...",                 the body as text, or
     "file": "/path",               the body from a file
     "content_type": "...",         default application/json for "body",
                                    application/octet-stream for "file"
     "length": "exact" | "none",    Content-Length, or none and the body ends
                                    when the connection closes (default exact)
     "chunk": N}                    write the body in N-byte pieces, flushed
                                    one by one (default: all at once)

No such file: 404. Every request is appended to DIR/requests.jsonl as
{"method", "path", "headers": [[name, value], ...]} before it is answered, so
a test can read what the updater sent (or that it sent nothing).
"""

import argparse
import json
import os
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

STATE = "."
RECORD_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "update-loopback"

    def log_message(self, format, *args):  # quiet
        pass

    def record(self):
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}
        with RECORD_LOCK:
            with open(os.path.join(STATE, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def handle_any(self):
        self.record()
        name = urlsplit(self.path).path.strip("/").split("/")[0]
        spec_path = os.path.join(STATE, name + ".json")
        if not name or "." in name or not os.path.isfile(spec_path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(spec_path, encoding="utf-8") as f:
            spec = json.load(f)
        status = int(spec.get("status", 200))
        if "file" in spec:
            with open(spec["file"], "rb") as f:
                body = f.read()
            content_type = spec.get("content_type", "application/octet-stream")
        else:
            body = spec.get("body", "").encode("utf-8")
            content_type = spec.get("content_type", "application/json")
        no_body = status in (204, 304) or status < 200 or self.command == "HEAD"

        self.send_response(status)
        if not no_body:
            self.send_header("Content-Type", content_type)
            if spec.get("length", "exact") == "exact":
                self.send_header("Content-Length", str(len(body)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
        self.end_headers()
        if no_body:
            return
        chunk = int(spec.get("chunk", 0)) or len(body) or 1
        for at in range(0, len(body), chunk):
            self.wfile.write(body[at:at + chunk])
            self.wfile.flush()

    do_GET = handle_any
    do_POST = handle_any
    do_HEAD = handle_any


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    STATE = args.state

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except Exception:
            pass
        stop()

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
