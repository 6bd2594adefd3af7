"""The file-system, SQL, window-state, web-auth, HTTP, opener and shell plugins
and the asset protocol, from a page in the real window.

The test host serves the plugin fixture page (tests/fixtures/plugins-frontend,
named in VEXA_TEST_FRONTEND); the page's checks read files that the test puts
into the data folder first (and the loopback server's address for the HTTP
checks). A saved window state is given
back when the window is created (the page compares its size), and the state
file is checked again after the window is closed.

Usage: xvfb-run -a python3 test_plugins.py --host TESTHOST --program PROGRAM --xwin XWIN
"""

import argparse
import json
import os

import harness
from harness import check

ARGS = None
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "plugins-frontend")


def put_files(sandbox, server_url):
    folder = os.path.join(sandbox.app_data(), "folioport")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "server.txt"), "w") as f:
        f.write(server_url)
    with open(os.path.join(folder, "sample.bin"), "wb") as f:
        f.write(bytes(i % 256 for i in range(1024)))
    # A state saved by an earlier launch; the page compares the window's size with it.
    size = {"width": 700, "height": 500}
    with open(os.path.join(folder, "window.json"), "w") as f:
        json.dump(size, f)
    os.makedirs(sandbox.app_config(), exist_ok=True)
    with open(os.path.join(sandbox.app_config(), ".window-state.json"), "w") as f:
        json.dump({"main": size}, f)


def host_env():
    return {"VEXA_TEST_FRONTEND": os.path.abspath(FIXTURE)}


def test_page_checks_and_window_state(sandbox):
    server = harness.HttpServer()
    put_files(sandbox, server.url)
    p = harness.Program(ARGS.host, sandbox, extra_env=host_env())
    try:
        p.wait_line(lambda l: "VEXA-TEST done" in l, what="the page's checks")
        results = [r for r in p.console("VEXA-TEST ") if not r.endswith(" done")]
        failures = [r for r in results if not r.endswith(" ok")]
        check(len(results) >= 15, "too few checks ran: %r" % results)
        check(not failures, "page checks failed: %r" % failures)
        found, _ = harness.xwin(ARGS.xwin, "wait", harness.TITLE, 30)
        check(found, "no window appeared")
        closed, _ = harness.xwin(ARGS.xwin, "close", harness.TITLE, 10)
        check(closed, "could not ask the window to close")
        p.wait_exit(30)
    finally:
        p.kill()
        server.stop()
    path = os.path.join(sandbox.app_config(), ".window-state.json")
    check(os.path.exists(path), "no window state was saved on close")
    with open(path) as f:
        state = json.load(f)
    main = state.get("main", {})
    check(main.get("width") == 700 and main.get("height") == 500 and main.get("visible") is True
          and main.get("maximized") is False and "x" in main and "y" in main,
          "unexpected window state %r" % state)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--xwin", required=True)
    ARGS = parser.parse_args()
    harness.main([test_page_checks_and_window_state])
