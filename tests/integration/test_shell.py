"""The window, the page's bridge and the end of the program, through the real shell.

Usage: xvfb-run -a python3 test_shell.py --host TESTHOST --program PROGRAM --xwin XWIN
"""

import argparse
import os
import subprocess
import time

import harness
from harness import check

ARGS = None


def checks_from(program):
    program.wait_line(lambda l: "VEXA-TEST done" in l, what="the page's checks")
    return [r for r in program.console("VEXA-TEST ") if not r.endswith(" done")]


def test_page_finds_shell_and_bridge_answers(sandbox):
    p = harness.Program(ARGS.host, sandbox)
    try:
        results = checks_from(p)
        failures = [r for r in results if not r.endswith(" ok")]
        check(len(results) >= 9, "too few checks ran: %r" % results)
        check(not failures, "page checks failed: %r" % failures)
    finally:
        p.kill()


def test_window_title_and_exit_code_on_close(sandbox):
    p = harness.Program(ARGS.program, sandbox)
    try:
        found, _ = harness.xwin(ARGS.xwin, "wait", harness.TITLE, 60)
        check(found, "no window titled %r appeared" % harness.TITLE)
        time.sleep(0.5)
        closed, _ = harness.xwin(ARGS.xwin, "close", harness.TITLE, 10)
        check(closed, "could not ask the window to close")
        code = p.wait_exit(30)
        check(code == 0, "exit status %r after the window closed" % code)
    finally:
        p.kill()


def test_starts_with_standard_streams_closed(sandbox):
    # The program reopens closed standard streams on /dev/null, so it starts
    # (and SIGPIPE on a vanished reader cannot end it) even when run this way.
    proc = subprocess.Popen(["/bin/sh", "-c", 'exec 0<&- 1>&- 2>&- "$0"', ARGS.program], env=sandbox.env)
    try:
        found, _ = harness.xwin(ARGS.xwin, "wait", harness.TITLE, 60)
        check(found, "no window appeared with the standard streams closed")
        time.sleep(0.3)
        harness.xwin(ARGS.xwin, "close", harness.TITLE, 10)
        check(proc.wait(timeout=30) == 0, "exit status %r" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--xwin", required=True)
    ARGS = parser.parse_args()
    harness.main([test_page_finds_shell_and_bridge_answers, test_window_title_and_exit_code_on_close,
                  test_starts_with_standard_streams_closed])
