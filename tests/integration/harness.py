"""Shared pieces of the integration tests.

Each test runs under `xvfb-run -a` (so DISPLAY is set), starts the program or
the test host with its own HOME and XDG folders, reads what it prints, and
drives its window with the `xwin` helper.
"""

import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TITLE = "Vexa vUvivi"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Sandbox:
    """A private home for one test: data, config, cache and runtime folders."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vexa-it-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                          ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        self.env["SHELL"] = "/bin/sh"
        self.env["NO_AT_BRIDGE"] = "1"
        self.env["GTK_A11Y"] = "none"
        self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def app_data(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "com.Folioport.vexa")

    def app_config(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "com.Folioport.vexa")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """A running program whose standard output is read line by line."""

    def __init__(self, exe, sandbox, args=(), extra_env=None):
        env = dict(sandbox.env)
        if extra_env:
            env.update(extra_env)
        self.proc = subprocess.Popen([exe, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.lines = []
        self._queue = queue.Queue()
        self.stderr_lines = []
        self._ended = 0
        # The page's console messages arrive on either stream, depending on the engine's version.
        threading.Thread(target=self._pump, args=(self.proc.stdout, self._queue, self.lines), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self._queue, self.stderr_lines),
                         daemon=True).start()

    @staticmethod
    def _pump(stream, q, store):
        for line in stream:
            line = line.rstrip("\n")
            store.append(line)
            q.put(line)
        q.put(None)

    def wait_line(self, predicate, timeout=60.0, what="a line"):
        """Waits for a printed line for which predicate(line) holds; returns it."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"timed out waiting for {what}; output so far:\n" + "\n".join(self.lines) +
                              "\nstderr:\n" + "\n".join(self.stderr_lines[-30:]))
            try:
                line = self._queue.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                self._ended += 1
                if self._ended < 2:
                    continue
                raise Failure(f"program ended while waiting for {what}; output:\n" + "\n".join(self.lines) +
                              "\nstderr:\n" + "\n".join(self.stderr_lines[-30:]))
            if predicate(line):
                return line

    def console(self, marker):
        """The page's console lines that carry marker, from the marker on."""
        out = []
        for line in self.lines + self.stderr_lines:
            if marker in line:
                out.append(line[line.index(marker):])
        return out

    def wait_exit(self, timeout=30.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("program did not exit; output:\n" + "\n".join(self.lines))

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class HttpServer:
    """The loopback test server of tests/servers, on a free port of 127.0.0.1."""

    def __init__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "http_server.py")
        self.proc = subprocess.Popen([sys.executable, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        port = self.proc.stdout.readline().strip()
        if not port.isdigit():
            raise Failure("the loopback server did not start")
        self.url = f"http://127.0.0.1:{port}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def xwin(xwin_exe, action, title=TITLE, seconds=30):
    r = subprocess.run([xwin_exe, action, title, str(seconds)], capture_output=True, text=True)
    return r.returncode == 0, r.stdout.strip()


def main(tests):
    """Runs the named test functions; each gets a fresh Sandbox. Prints one line per test."""
    failed = 0
    for test in tests:
        sandbox = Sandbox()
        try:
            test(sandbox)
            print(f"ok - {test.__name__}", flush=True)
        except Failure as e:
            failed += 1
            print(f"FAILED - {test.__name__}: {e}", flush=True)
        finally:
            sandbox.cleanup()
    print(f"{len(tests) - failed} passed, {failed} failed", flush=True)
    sys.exit(1 if failed else 0)
