#!/usr/bin/env python3
"""Start of the whole application to its start-up status "ready", under Xvfb.

Usage: desktop_app_ready.py --app build/kestrova --baseline build/bench_desktop_webview_baseline [--runs 9]

Each run starts a new process with a fresh profile and measures the time from spawning it to
the moment the page script of the test build sees the shell's start-up line say "ready" (it
looks every 5 ms). The baseline is the raw operation of bench/desktop_cold_start.py: a bare
GTK/WebKit window that loads a one-script page from a custom scheme and answers one script
message. Prints the medians and their ratio.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import window_test  # noqa: E402
from desktop_cold_start import profile_env, time_to_marker  # noqa: E402

READY = window_test.WAIT_FOR_STARTUP + "return status;"


def time_to_ready(display):
    profile = window_test.Profile()
    app = None
    try:
        app = window_test.RunningApp(profile, display, READY)
        status = app.result()
        took = time.monotonic() - app.started
        if status != "ready":
            raise RuntimeError("the start-up ended %r" % status)
        return took
    finally:
        if app is not None:
            app.kill()
        profile.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    window_test.APP = os.path.abspath(args.app)

    xvfb = window_test.Xvfb()
    samples = {"app": [], "baseline": []}
    try:
        for _ in range(args.runs):
            # Alternate so that drift of the machine touches both alike.
            root = tempfile.mkdtemp(prefix="kestrova-bench-")
            try:
                samples["baseline"].append(
                    time_to_marker([args.baseline], "FIRST_ANSWER", profile_env(root, xvfb.display)))
            finally:
                shutil.rmtree(root, ignore_errors=True)
            samples["app"].append(time_to_ready(xvfb.display))
    finally:
        xvfb.close()

    app = statistics.median(samples["app"])
    baseline = statistics.median(samples["baseline"])
    print("runs: %d" % args.runs)
    print("baseline (bare GTK/WebKit window, one script message): median %.0f ms" % (baseline * 1000))
    print("kestrova to start-up \"ready\" (every start-up stage):    median %.0f ms (min %.0f, max %.0f)"
          % (app * 1000, min(samples["app"]) * 1000, max(samples["app"]) * 1000))
    print("ratio: %.2f" % (app / baseline))


if __name__ == "__main__":
    main()
