#!/usr/bin/env python3
"""Loopback HTTP server for the download, updater and HTTP client tests.

Binds 127.0.0.1 on a free port (or --port), prints the port on its first
stdout line and serves until standard input closes or SIGTERM arrives.

Routes (every method; query parameters in brackets are optional):
  /bytes?n=N[&chunk=C]          N bytes of the pattern, with Content-Length
  /length[?value=V][&n=N]       N (default 10) pattern bytes; Content-Length: V
                                sent as given (absent without value); the
                                connection closes after the body
  /chunked?n=N[&chunk=C]        N pattern bytes, chunked transfer coding
  /nolength?n=N                 N pattern bytes, no length, ends by closing
  /empty                        Content-Length: 0
  /status/CODE                  that status; a short text body unless the
                                status has none (1xx, 204, 304, HEAD)
  /redirect/N[?code=C&absolute=1&to=PATH]
                                a redirect (302 unless code) to /redirect/N-1,
                                and from /redirect/1 to PATH (default
                                /echo-headers); the query is kept along
  /echo-headers                 JSON {"method", "path", "headers": [[n, v]...]}
  /echo                         the request body back; X-Echo-Method names the
                                method, X-Echo-Content-Type the request's
                                Content-Type and X-Echo-Chunked says whether it
                                came chunked
  /stall?after=K&seconds=S[&length=L]
                                Content-Length L (default 2K), K bytes, then a
                                pause of S seconds, then the rest
  /stall-headers?seconds=S      waits S seconds before the status line
  /drop?after=K[&length=L]      Content-Length L (default 2K), K bytes, then
                                the connection is closed
  /slow?n=N&chunk=C&delay=D     N bytes in C-byte pieces, D seconds apart,
                                with Content-Length

The pattern byte at offset i is i % 251 (see loopback_server.hpp).
"""

import argparse
import json
import os
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PERIOD = 251
# A block that starts and ends on the pattern's period, so slices of it can be
# sent back to back from any multiple-of-period offset.
BLOCK = bytes(i % PERIOD for i in range(PERIOD)) * 1024


def pattern(offset, length):
    out = bytearray()
    start = offset % PERIOD
    while length > 0:
        piece = BLOCK[start:start + length]
        out += piece
        length -= len(piece)
        start = 0
    return bytes(out)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "loopback"

    def log_message(self, format, *args):  # quiet
        pass

    # --- helpers -----------------------------------------------------------

    def query(self):
        return {k: v[-1] for k, v in parse_qs(urlsplit(self.path).query, keep_blank_values=True).items()}

    def qint(self, name, default):
        value = self.query().get(name)
        return default if value is None or value == "" else int(value)

    def qfloat(self, name, default):
        value = self.query().get(name)
        return default if value is None or value == "" else float(value)

    def send_pattern(self, offset, length, chunk=256 * 1024):
        if self.command == "HEAD":
            return
        while length > 0:
            start = offset % PERIOD
            n = min(length, chunk, len(BLOCK) - start)
            self.wfile.write(memoryview(BLOCK)[start:start + n])
            offset += n
            length -= n

    def head(self, status, headers=(), reason=None):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()

    def read_request_body(self):
        te = self.headers.get("Transfer-Encoding", "")
        if "chunked" in te.lower():
            data = bytearray()
            while True:
                size_line = self.rfile.readline()
                size = int(size_line.split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data), True
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return (self.rfile.read(length) if length else b""), False

    # --- routes ------------------------------------------------------------

    def handle_any(self):
        path = urlsplit(self.path).path
        parts = path.strip("/").split("/")
        route = "/" + parts[0]
        try:
            handler = ROUTES.get(route)
            if handler is None:
                self.head(404, [("Content-Length", "9")])
                if self.command != "HEAD":
                    self.wfile.write(b"not found")
                return
            handler(self, parts[1:])
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def r_bytes(self, _):
        n = self.qint("n", 0)
        self.head(200, [("Content-Length", str(n)), ("Content-Type", "application/octet-stream")])
        self.send_pattern(0, n, self.qint("chunk", 256 * 1024))

    def r_length(self, _):
        n = self.qint("n", 10)
        headers = [("Connection", "close")]
        value = self.query().get("value")
        if value is not None:
            headers.append(("Content-Length", value))
        self.head(200, headers)
        self.send_pattern(0, n)
        self.close_connection = True

    def r_chunked(self, _):
        n = self.qint("n", 0)
        chunk = max(1, self.qint("chunk", 4096))
        self.head(200, [("Transfer-Encoding", "chunked")])
        if self.command == "HEAD":
            return
        offset = 0
        while offset < n:
            k = min(chunk, n - offset)
            self.wfile.write(b"%x\r\n" % k + pattern(offset, k) + b"\r\n")
            offset += k
        self.wfile.write(b"0\r\n\r\n")

    def r_nolength(self, _):
        n = self.qint("n", 0)
        self.head(200, [("Connection", "close")])
        self.send_pattern(0, n)
        self.close_connection = True

    def r_empty(self, _):
        self.head(200, [("Content-Length", "0")])

    def r_status(self, parts):
        code = int(parts[0]) if parts and parts[0] else 200
        if code < 200 or code in (204, 304) or self.command == "HEAD":
            self.head(code)
            return
        body = ("status %d\n" % code).encode()
        self.head(code, [("Content-Length", str(len(body))), ("Content-Type", "text/plain")])
        self.wfile.write(body)

    def r_redirect(self, parts):
        n = int(parts[0]) if parts and parts[0] else 1
        q = self.query()
        code = int(q.get("code", "302"))
        query = urlsplit(self.path).query
        target = "/redirect/%d" % (n - 1) if n > 1 else q.get("to", "/echo-headers")
        if query and n > 1:
            target += "?" + query
        if q.get("absolute") == "1":
            target = "http://127.0.0.1:%d%s" % (self.server.server_address[1], target)
        self.read_request_body()
        self.head(code, [("Location", target), ("Content-Length", "0")])

    def r_echo_headers(self, _):
        body, _chunked = self.read_request_body()
        doc = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_length": len(body),
        }
        data = json.dumps(doc).encode()
        self.head(200, [("Content-Type", "application/json"), ("Content-Length", str(len(data)))])
        if self.command != "HEAD":
            self.wfile.write(data)

    def r_echo(self, _):
        body, chunked = self.read_request_body()
        headers = [
            ("X-Echo-Method", self.command),
            ("X-Echo-Content-Type", self.headers.get("Content-Type", "")),
            ("X-Echo-Chunked", "1" if chunked else "0"),
            ("Content-Length", str(len(body))),
        ]
        self.head(200, headers)
        if self.command != "HEAD":
            self.wfile.write(body)

    def r_stall(self, _):
        after = self.qint("after", 0)
        length = self.qint("length", 2 * after)
        seconds = self.qfloat("seconds", 5.0)
        self.head(200, [("Content-Length", str(length))])
        self.send_pattern(0, after)
        self.wfile.flush()
        time.sleep(seconds)
        self.send_pattern(after, length - after)

    def r_stall_headers(self, _):
        time.sleep(self.qfloat("seconds", 5.0))
        self.head(200, [("Content-Length", "0")])

    def r_drop(self, _):
        after = self.qint("after", 0)
        length = self.qint("length", 2 * after)
        self.head(200, [("Content-Length", str(length))])
        self.send_pattern(0, after)
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def r_slow(self, _):
        n = self.qint("n", 0)
        chunk = max(1, self.qint("chunk", 1))
        delay = self.qfloat("delay", 0.1)
        self.head(200, [("Content-Length", str(n))])
        offset = 0
        while offset < n:
            k = min(chunk, n - offset)
            self.wfile.write(pattern(offset, k))
            self.wfile.flush()
            offset += k
            if offset < n:
                time.sleep(delay)


ROUTES = {
    "/bytes": Handler.r_bytes,
    "/length": Handler.r_length,
    "/chunked": Handler.r_chunked,
    "/nolength": Handler.r_nolength,
    "/empty": Handler.r_empty,
    "/status": Handler.r_status,
    "/redirect": Handler.r_redirect,
    "/echo-headers": Handler.r_echo_headers,
    "/echo": Handler.r_echo,
    "/stall": Handler.r_stall,
    "/stall-headers": Handler.r_stall_headers,
    "/drop": Handler.r_drop,
    "/slow": Handler.r_slow,
}

for _method in ("GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"):
    setattr(Handler, "do_" + _method, Handler.handle_any)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
