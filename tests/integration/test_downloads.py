"""The download commands from a page, through the test host.

The fixture page (tests/fixtures/downloads-frontend) is copied into the
sandbox with the loopback server's address written into its script, and the test host
is asked to serve that folder through VEXA_TEST_FRONTEND. The page calls
download_file_to_memory, download_file and cancel_download and logs what it
receives; this script checks the answers, the "download-progress" events and
the files in the cache folder. 

Usage: xvfb-run -a python3 test_downloads.py --host TESTHOST [--program PROGRAM] [--xwin XWIN]
"""

import argparse
import json
import os
import subprocess
import sys
import time

import harness
from harness import check

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "fixtures", "downloads-frontend")
SERVER = os.path.join(HERE, "..", "servers", "http_server.py")
MARK = "VEXA-DLF "


class Server:
    """tests/servers/http_server.py on a free loopback port; stops when its input closes."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.url = "http://127.0.0.1:%d" % int(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def page_folder(sandbox, server_url):
    folder = sandbox.path("frontend")
    os.makedirs(folder, exist_ok=True)
    for name in ("index.html", "checks.js"):
        with open(os.path.join(FIXTURE, name), encoding="utf-8") as f:
            text = f.read().replace("__SERVER__", server_url)
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    return folder


def start_host(sandbox, server_url):
    return harness.Program(ARGS.host, sandbox, (), {"VEXA_TEST_FRONTEND": page_folder(sandbox, server_url)})


def page_results(program):
    program.wait_line(lambda l: MARK + "done" in l, 90, what="the page's download checks")
    out = {}
    for line in program.console(MARK):
        what, _, value = line[len(MARK):].partition(" ")
        out[what] = json.loads(value) if value else None
    return out


def wait_for_file(path, size, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) == size:
            return True
        time.sleep(0.05)
    return False


def test_page_downloads_into_memory_and_cache(sandbox):
    server = Server()
    p = start_host(sandbox, server.url)
    try:
        r = page_results(p)
        check("memory" in r, "download_file_to_memory failed: %r" % r.get("memory-error"))
        check(r["memory"] == {"arraybuffer": True, "length": 100000, "pattern": True},
              "download_file_to_memory answered %r" % r["memory"])

        progress = r["progress"]
        check(1 <= progress["count"] <= 101, "%d progress events" % progress["count"])
        check(progress["keys"] == ["bytes_received", "total_bytes", "percentage"], "keys %r" % progress["keys"])
        check(progress["first"]["total_bytes"] == 100000, "first event %r" % progress["first"])
        check(progress["last"] == {"bytes_received": 100000, "total_bytes": 100000, "percentage": 100},
              "last event %r" % progress["last"])

        folder = os.path.join(sandbox.app_data(), "folioport")
        check(wait_for_file(os.path.join(folder, "it.bin"), 100000), "the cache file it.bin was not written")

        check("file" in r, "download_file failed: %r" % r.get("file-error"))
        want = {"success": True, "file_path": os.path.join(folder, "it2.bin"), "error": None}
        check(r["file"] == want, "download_file answered %r" % r["file"])
        check(os.path.getsize(os.path.join(folder, "it2.bin")) == 5000, "it2.bin has the wrong size")

        check(r.get("cancel", "absent") is None, "cancel_download answered %r" % r.get("cancel"))
        check(r.get("cancelled-error") == "Canceled", "after cancel_download: %r" % r)
        missing = r.get("missing-error", "")
        check(missing.startswith("Failed to send request: ") and "404" in missing, "a 404 gave %r" % missing)

        check(sorted(os.listdir(folder)) == ["it.bin", "it2.bin"], "cache folder holds %r" % os.listdir(folder))
    finally:
        p.kill()
        server.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--program")
    parser.add_argument("--xwin")
    ARGS = parser.parse_args()
    harness.main([test_page_downloads_into_memory_and_cache])
