#!/usr/bin/env python3
"""Fault-injecting loopback HTTP server for the download and update tests.

    fault_server.py [--port N] [--state DIR]

Binds 127.0.0.1 on a free port (or --port), prints the port on its first
stdout line and serves until standard input closes or SIGTERM arrives. Every
answer is written by hand on the raw socket, so it can break anywhere.

The body of a request is one of
  /pattern?n=N          N bytes of the pattern (byte i is i % 251)
  /file/NAME            the bytes of DIR/NAME, read afresh for every request
  /text/NAME            the same, served as application/json
and the query names the fault that is applied to it (default "none"):

  fault=none            200, Content-Length, the whole body
  fault=drop&at=K       Content-Length, K body bytes, then the connection closes
  fault=reset&at=K      Content-Length, K body bytes, then a TCP reset
  fault=stall&at=K&seconds=S
                        Content-Length, K body bytes, S seconds of silence, close
  fault=short&at=K      Content-Length of the whole body, K bytes, close (K < N)
  fault=long&extra=E    Content-Length N, then N + E bytes, then close
  fault=long-open&extra=E&seconds=S
                        as long, but the connection stays open S seconds
  fault=endless         no length, the pattern without end (until the peer goes)
  fault=endless-length  Content-Length 10^12, the pattern without end
  fault=endless-chunked chunked coding, chunks without end
  fault=chunked         the whole body in chunked coding (control)
  fault=chunked-bad&at=K
                        chunked, a chunk-size line that is not hex after K bytes
  fault=chunked-drop&at=K
                        chunked, the connection closes inside a chunk after K bytes
  fault=trickle&chunk=C&delay=D
                        the whole body in C-byte pieces, D seconds apart
  fault=bad-length&value=V
                        "Content-Length: V" as given (say 12a), the whole body, close
  fault=head-drop&at=K  the first K bytes of the status line and headers, close
  fault=head-reset&at=K the first K bytes of the head, then a TCP reset
  fault=head-stall&seconds=S
                        S seconds before anything is sent
  fault=garbage         a status line that is not HTTP
  fault=status&code=C   status C with a short body (none for 1xx, 204, 304)
  fault=redirect-loop   302 to the same URL, for ever
  fault=redirect&hops=H 302 H times (counting down in the query), then the body
  fault=flip&at=K       the whole body with byte K inverted (a package changed in
                        transit); Content-Length unchanged
  fault=swap&with=NAME  the bytes of DIR/NAME instead (a package replaced after
                        it was signed)

Every request is appended to DIR/requests.log as one line "METHOD PATH".
"""

import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time
from urllib.parse import parse_qs, urlencode, urlsplit

PERIOD = 251
BLOCK = bytes(i % PERIOD for i in range(PERIOD)) * 256
STATE = "."
LOCK = threading.Lock()


def pattern(offset, length):
    out = bytearray()
    while length > 0:
        start = offset % PERIOD
        piece = BLOCK[start:start + min(length, len(BLOCK) - start)]
        out += piece
        offset += len(piece)
        length -= len(piece)
    return bytes(out)


def reset(conn):
    # SO_LINGER with a zero timeout: close() sends RST instead of FIN.
    try:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    conn.close()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
        if len(data) > 1 << 20:
            return None
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def status_line(code):
    reasons = {200: "OK", 204: "No Content", 206: "Partial Content", 302: "Found", 304: "Not Modified",
               404: "Not Found", 500: "Internal Server Error", 503: "Service Unavailable"}
    return "HTTP/1.1 %d %s\r\n" % (code, reasons.get(code, "Status"))


def head(code, headers):
    text = status_line(code)
    for name, value in headers:
        text += "%s: %s\r\n" % (name, value)
    return (text + "\r\n").encode("latin-1")


def send_all(conn, data):
    try:
        conn.sendall(data)
        return True
    except OSError:
        return False


def handle(conn):
    try:
        conn.settimeout(30)
        request = read_head(conn)
        if request is None:
            return
        method, target = request.split("\r\n", 1)[0].split(" ")[:2]
        with LOCK:
            with open(os.path.join(STATE, "requests.log"), "a", encoding="utf-8") as f:
                f.write("%s %s\n" % (method, target))
        parts = urlsplit(target)
        q = {k: v[-1] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        serve(conn, method, parts.path, q, target)
    except (OSError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def qint(q, name, default):
    v = q.get(name)
    return default if v in (None, "") else int(v)


def qfloat(q, name, default):
    v = q.get(name)
    return default if v in (None, "") else float(v)


def body_of(path, q):
    if path == "/pattern":
        return pattern(0, qint(q, "n", 0)), "application/octet-stream"
    for prefix, kind in (("/file/", "application/octet-stream"), ("/text/", "application/json")):
        if path.startswith(prefix):
            name = path[len(prefix):]
            if "/" in name or name.startswith("."):
                return None, None
            with open(os.path.join(STATE, name), "rb") as f:
                return f.read(), kind
    return None, None


def serve(conn, method, path, q, target):
    fault = q.get("fault", "none")
    if fault == "head-stall":
        time.sleep(qfloat(q, "seconds", 5))
        return
    if fault == "garbage":
        send_all(conn, b"SPDY/9 banana\r\n\r\n")
        return
    if fault == "redirect-loop":
        send_all(conn, head(302, [("Location", target), ("Content-Length", "0"), ("Connection", "close")]))
        return
    if fault == "redirect" and qint(q, "hops", 0) > 0:
        q2 = dict(q)
        q2["hops"] = str(qint(q, "hops", 0) - 1)
        location = path + "?" + urlencode(q2)
        send_all(conn, head(302, [("Location", location), ("Content-Length", "0"), ("Connection", "close")]))
        return
    if fault == "status":
        code = qint(q, "code", 500)
        if code < 200 or code in (204, 304):
            send_all(conn, head(code, [("Connection", "close")]))
        else:
            text = b"status %d\n" % code
            send_all(conn, head(code, [("Content-Length", str(len(text))), ("Connection", "close")]) + text)
        return

    if fault == "swap":
        body, kind = body_of("/file/" + q.get("with", ""), q)
    else:
        body, kind = body_of(path, q)
    if body is None:
        send_all(conn, head(404, [("Content-Length", "0"), ("Connection", "close")]))
        return
    n = len(body)
    at = min(max(qint(q, "at", n // 2), 0), n)
    base = [("Content-Type", kind), ("Connection", "close")]
    if method == "HEAD":
        send_all(conn, head(200, base + [("Content-Length", str(n))]))
        return

    if fault in ("none", "redirect", "swap"):
        send_all(conn, head(200, base + [("Content-Length", str(n))]) + body)
    elif fault == "flip":
        changed = bytearray(body)
        if changed:
            changed[min(at, n - 1)] ^= 0xFF
        send_all(conn, head(200, base + [("Content-Length", str(n))]) + bytes(changed))
    elif fault in ("drop", "short"):
        send_all(conn, head(200, base + [("Content-Length", str(n))]) + body[:at])
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    elif fault == "reset":
        send_all(conn, head(200, base + [("Content-Length", str(n))]) + body[:at])
        time.sleep(0.01)
        reset(conn)
    elif fault == "stall":
        send_all(conn, head(200, base + [("Content-Length", str(n))]) + body[:at])
        time.sleep(qfloat(q, "seconds", 5))
    elif fault in ("long", "long-open"):
        extra = pattern(n, qint(q, "extra", 100))
        send_all(conn, head(200, base + [("Content-Length", str(n))]) + body + extra)
        if fault == "long-open":
            time.sleep(qfloat(q, "seconds", 5))
    elif fault in ("endless", "endless-length"):
        headers = base + ([("Content-Length", str(10 ** 12))] if fault == "endless-length" else [])
        if not send_all(conn, head(200, headers)):
            return
        offset = 0
        while send_all(conn, pattern(offset, 16384)):
            offset += 16384
    elif fault == "endless-chunked":
        if not send_all(conn, head(200, base + [("Transfer-Encoding", "chunked")])):
            return
        offset = 0
        while send_all(conn, b"4000\r\n" + pattern(offset, 16384) + b"\r\n"):
            offset += 16384
    elif fault in ("chunked", "chunked-bad", "chunked-drop"):
        out = head(200, base + [("Transfer-Encoding", "chunked")])
        chunk = max(1, qint(q, "chunk", 1000))
        limit = at if fault != "chunked" else n
        offset = 0
        while offset < limit:
            k = min(chunk, limit - offset)
            out += b"%x\r\n" % k + body[offset:offset + k] + b"\r\n"
            offset += k
        if fault == "chunked":
            out += b"0\r\n\r\n"
        elif fault == "chunked-bad":
            out += b"zz\r\n" + body[offset:] + b"\r\n0\r\n\r\n"
        else:
            rest = body[offset:]
            out += b"%x\r\n" % max(len(rest), 1) + rest[: len(rest) // 2]
        send_all(conn, out)
    elif fault == "trickle":
        if not send_all(conn, head(200, base + [("Content-Length", str(n))])):
            return
        chunk = max(1, qint(q, "chunk", 1000))
        delay = qfloat(q, "delay", 0.01)
        for offset in range(0, n, chunk):
            if not send_all(conn, body[offset:offset + chunk]):
                return
            time.sleep(delay)
    elif fault == "bad-length":
        send_all(conn, head(200, base + [("Content-Length", q.get("value", "12a"))]) + body)
    elif fault == "head-drop":
        full = head(200, base + [("Content-Length", str(n))])
        send_all(conn, full[: min(qint(q, "at", 10), len(full) - 1)])
    elif fault == "head-reset":
        full = head(200, base + [("Content-Length", str(n))])
        send_all(conn, full[: min(qint(q, "at", 10), len(full) - 1)])
        time.sleep(0.01)
        reset(conn)
    else:
        send_all(conn, head(400, [("Content-Length", "0"), ("Connection", "close")]))


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--state", default=".")
    args = parser.parse_args()
    STATE = args.state
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(128)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    sys.stdout.write("%d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
