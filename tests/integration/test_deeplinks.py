"""Deep links and second launches, through the real program.

A first process is started; later launches of the same program hand their
arguments over through the single-instance socket and end with status 0, and
the first process prints what it made of them. With --host, the test host
serves the deep-link fixture page (tests/fixtures/deeplink-frontend, named in
VEXA_TEST_FRONTEND) and the page's view is checked too.

Usage: xvfb-run -a python3 test_deeplinks.py --program PROGRAM [--host TESTHOST] [--xwin XWIN]
"""

import argparse
import json
import os
import socket
import stat
import time

import harness
from harness import check

ARGS = None
SOCKET_NAME = "com.Folioport.vexa_si.sock"
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "deeplink-frontend")

COUNT = "Single instance callback received ({} args)"
FOUND = "Found a URL in args"
APP_LINK = "Detected app link: bringing the app forward"
READER = "Detected reader deep link"
OAUTH = "Detected OAuth callback"


def socket_path(sandbox):
    return os.path.join(sandbox.env["XDG_RUNTIME_DIR"], SOCKET_NAME)


def inode_of(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    return st.st_ino if stat.S_ISSOCK(st.st_mode) else None


def start_first(sandbox, exe=None, args=(), extra_env=None):
    """Starts the first process and waits until it owns the socket (a new socket file)."""
    path = socket_path(sandbox)
    before = inode_of(path)
    p = harness.Program(exe or ARGS.program, sandbox, args, extra_env)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        now = inode_of(path)
        if now is not None and now != before:
            return p
        if p.proc.poll() is not None:
            p.kill()
            raise harness.Failure("the first process ended with %r before owning the socket; stderr:\n%s" %
                                  (p.proc.returncode, "\n".join(p.stderr_lines[-30:])))
        time.sleep(0.05)
    p.kill()
    raise harness.Failure("the first process never created its socket")


def second_launch(sandbox, args, exe=None, extra_env=None):
    """Runs a second launch to its end; answers its exit status and printed lines."""
    q = harness.Program(exe or ARGS.program, sandbox, args, extra_env)
    try:
        code = q.wait_exit(60)
        time.sleep(0.1)  # let the pumps read the last lines
        return code, list(q.lines)
    finally:
        q.kill()


def lines_after(program, first_line, count, timeout=30.0):
    """Waits for first_line, then for the count lines after it; answers those lines."""
    program.wait_line(lambda l: l == first_line, timeout, what=repr(first_line))
    start = len(program.lines) - 1
    while program.lines[start] != first_line:
        start -= 1
    deadline = time.monotonic() + timeout
    while len(program.lines) < start + 1 + count and time.monotonic() < deadline:
        time.sleep(0.05)
    return program.lines[start + 1:start + 1 + count]


def check_no_url_printed(program, urls):
    for line in program.lines + program.stderr_lines:
        for u in urls:
            check(u not in line, "a printed line carries a URL: %r" % line)


def test_second_launch_with_app_link(sandbox):
    p = start_first(sandbox)
    try:
        mode = stat.S_IMODE(os.lstat(socket_path(sandbox)).st_mode)
        check(mode == 0o600, "socket mode %o" % mode)
        code, lines = second_launch(sandbox, ["--some-option", "vexa://open"])
        check(code == 0, "the second launch ended with %r" % code)
        check(lines == [], "the second launch printed %r" % lines)
        after = lines_after(p, COUNT.format(3), 2)
        check(after == [FOUND, APP_LINK], "after the count line: %r" % after)
        time.sleep(0.5)
        check(p.proc.poll() is None, "the first process ended")
        check_no_url_printed(p, ["vexa://open"])
    finally:
        p.kill()


def test_second_launch_program_alone(sandbox):
    p = start_first(sandbox)
    try:
        code, _ = second_launch(sandbox, [])
        check(code == 0, "the second launch ended with %r" % code)
        p.wait_line(lambda l: l == COUNT.format(1), what="the count line")
        # A later launch shows what, if anything, the first one printed after its count line.
        code, _ = second_launch(sandbox, ["vexa://open"])
        check(code == 0, "the later launch ended with %r" % code)
        p.wait_line(lambda l: l == COUNT.format(2), what="the later count line")
        i = p.lines.index(COUNT.format(1))
        check(p.lines[i + 1] == COUNT.format(2), "after a launch without links: %r" % p.lines[i + 1:])
        check(p.proc.poll() is None, "the first process ended")
    finally:
        p.kill()


def test_second_launch_with_reader_and_sign_in_links(sandbox):
    p = start_first(sandbox)
    try:
        reader = "vexa:///read/cloud1/book2?p=3"
        code, _ = second_launch(sandbox, [reader])
        check(code == 0, "the second launch ended with %r" % code)
        after = lines_after(p, COUNT.format(2), 2)
        check(after == [FOUND, READER], "after a reader link: %r" % after)
        sign_in = "com.vexa.vuvivi://auth/callback?code=secret"
        code, _ = second_launch(sandbox, ["--x", sign_in])
        check(code == 0, "the second launch ended with %r" % code)
        after = lines_after(p, COUNT.format(3), 2)
        check(after == [FOUND, OAUTH], "after a sign-in return: %r" % after)
        check_no_url_printed(p, [reader, "secret", "cloud1"])
    finally:
        p.kill()


def test_stale_socket_is_recovered(sandbox):
    path = socket_path(sandbox)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()  # the file stays, nobody listens: what a crash leaves
    os.link(path, path + ".kept")  # keeps the inode in use, so the owner's new socket has another
    p = start_first(sandbox)
    try:
        code, _ = second_launch(sandbox, ["vexa://open"])
        check(code == 0, "the second launch ended with %r" % code)
        after = lines_after(p, COUNT.format(2), 2)
        check(after == [FOUND, APP_LINK], "after the stale socket: %r" % after)
    finally:
        p.kill()


def test_start_url_goes_through_the_listener(sandbox):
    p = start_first(sandbox, args=["vexa:///read/c1/b2"])
    try:
        after = lines_after(p, "Received a deep link", 1)
        check(after == ["Emitting reader-deep-link"], "after the start URL: %r" % after)
        check_no_url_printed(p, ["vexa:///read/c1/b2"])
    finally:
        p.kill()


# --- Page-side checks through the test host and the fixture page.

def page_line(program, prefix, timeout=60.0):
    """Waits for a page line "VEXA-DL <prefix>..." and answers the text after "VEXA-DL "."""
    line = program.wait_line(lambda l: ("VEXA-DL " + prefix) in l, timeout, what="page line " + repr(prefix))
    return line[line.index("VEXA-DL ") + len("VEXA-DL "):]


def host_env():
    return {"VEXA_TEST_FRONTEND": os.path.abspath(FIXTURE)}


def start_page(sandbox, args=()):
    p = start_first(sandbox, ARGS.host, args, host_env())
    page_line(p, "ready")
    return p


def launch_from_host(sandbox, args):
    code, _ = second_launch(sandbox, args, ARGS.host, host_env())
    check(code == 0, "the second launch ended with %r" % code)


def test_page_receives_reader_link_and_takes_it_once(sandbox):
    p = start_page(sandbox)
    try:
        link = "vexa:///read/c1/b2?p=7"
        launch_from_host(sandbox, [link])
        got = page_line(p, "event reader-deep-link")
        check(got == "event reader-deep-link " + json.dumps(link), "page got %r" % got)
        launch_from_host(sandbox, ["com.vexa.vuvivi://poll"])
        first = page_line(p, "pending")
        second = page_line(p, "pending")
        check(first == "pending " + json.dumps(link), "first answer %r" % first)
        check(second == "pending null", "second answer %r" % second)
    finally:
        p.kill()


def test_two_reader_links_before_the_page_asks(sandbox):
    p = start_page(sandbox)
    try:
        a, b = "vexa:///read/c1/first", "vexa:///read/c1/second"
        launch_from_host(sandbox, [a])
        page_line(p, "event reader-deep-link " + json.dumps(a))
        launch_from_host(sandbox, [b])
        page_line(p, "event reader-deep-link " + json.dumps(b))
        launch_from_host(sandbox, ["com.vexa.vuvivi://poll"])
        first = page_line(p, "pending")
        second = page_line(p, "pending")
        check(first == "pending " + json.dumps(b), "first answer %r" % first)
        check(second == "pending null", "second answer %r" % second)
    finally:
        p.kill()


def test_page_finds_the_start_url(sandbox):
    link = "vexa:///read/c1/b2"
    p = start_first(sandbox, ARGS.host, ["--flag", link], host_env())
    try:
        current = page_line(p, "current")
        check(current == "current " + json.dumps([link]), "get_current answered %r" % current)
        pending = page_line(p, "pending")
        check(pending == "pending " + json.dumps(link), "get_pending_deep_link answered %r" % pending)
    finally:
        p.kill()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--host")
    parser.add_argument("--xwin")
    ARGS = parser.parse_args()
    tests = [test_second_launch_with_app_link, test_second_launch_program_alone,
             test_second_launch_with_reader_and_sign_in_links, test_stale_socket_is_recovered,
             test_start_url_goes_through_the_listener]
    page_tests = [test_page_receives_reader_link_and_takes_it_once, test_two_reader_links_before_the_page_asks,
                  test_page_finds_the_start_url]
    if ARGS.host:
        tests += page_tests
    harness.main(tests)
