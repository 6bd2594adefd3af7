"""Runs the bridge benchmark and prints the figures and ratios.

Both programs load the same page. For each start-up the time from spawning the
process to the page's DOMContentLoaded line is measured here; the page measures
the time per call of 2,000 sequential round trips of a trivial command
(median over batches) itself.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def one_run(cmd, env):
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                         env=env, text=True, bufsize=1)
    dcl = rt = None
    try:
        for line in p.stdout:
            if "BENCH dcl" in line and dcl is None:
                dcl = (time.monotonic() - start) * 1000.0
            elif "BENCH roundtrip_median_us" in line:
                rt = float(line.rsplit(" ", 1)[1])
            elif "BENCH end" in line or "BENCH error" in line:
                break
    finally:
        p.kill()
        p.wait()
    if dcl is None or rt is None:
        sys.exit("benchmark run failed: " + " ".join(cmd))
    return dcl, rt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--page", required=True)
    ap.add_argument("--runs", type=int, default=7)
    a = ap.parse_args()
    home = tempfile.mkdtemp(prefix="vexa-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
               XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home, SHELL="/bin/sh", NO_AT_BRIDGE="1")
    results = {"shell": [], "bare": []}
    for _ in range(a.runs):  # interleaved, so both see the same machine load
        results["bare"].append(one_run([a.bare, a.page], env))
        results["shell"].append(one_run([a.shell], env))
    med = {k: (statistics.median(d for d, _ in v), statistics.median(r for _, r in v)) for k, v in results.items()}
    print(f"start-up to DOMContentLoaded (median of {a.runs}): shell {med['shell'][0]:.1f} ms, "
          f"bare {med['bare'][0]:.1f} ms, ratio {med['shell'][0] / med['bare'][0]:.3f} (target <= 1.2)")
    print(f"round trip per call, median of 40 batches of 50 sequential calls: shell {med['shell'][1]:.1f} us, bare {med['bare'][1]:.1f} us, "
          f"ratio {med['shell'][1] / med['bare'][1]:.3f} (target <= 1.25)")


if __name__ == "__main__":
    main()
