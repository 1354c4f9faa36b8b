#!/usr/bin/env python3
"""Cold start of the desktop application to the page's first command answer, under Xvfb.

Usage: desktop_cold_start.py --app build/kestrova --baseline build/bench_desktop_webview_baseline [--runs 9]

Each run starts a new process with a fresh profile and measures the time from spawning it
to the moment the first command answer is handed to the page (the test build prints a
marker then). The baseline is the raw operation: a bare GTK/WebKit window that loads a
one-script page from a custom scheme and answers one script message. Prints the medians
and their ratio.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
from window_test import Xvfb  # noqa: E402


def time_to_marker(command, marker, env):
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for line in process.stdout:
            if line.strip() == marker:
                return time.monotonic() - started
        raise RuntimeError("%s ended without %s" % (command[0], marker))
    finally:
        process.kill()
        process.wait()
        process.stdout.close()


def profile_env(root, display):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "NO_AT_BRIDGE": "1"}
    for name, folder in (("HOME", "home"), ("XDG_STATE_HOME", "state"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(root, folder)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["BENCH_DATA_DIR"] = os.path.join(root, "bench-data")
    env["KESTROVA_TEST_MARK_FIRST_ANSWER"] = "1"
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    xvfb = Xvfb()
    samples = {"app": [], "baseline": []}
    try:
        for _ in range(args.runs):
            # Alternate so that drift of the machine touches both alike.
            for name, command, marker in (("baseline", [args.baseline], "FIRST_ANSWER"),
                                          ("app", [args.app], "KESTROVA_TEST_FIRST_ANSWER")):
                root = tempfile.mkdtemp(prefix="kestrova-bench-")
                try:
                    samples[name].append(time_to_marker(command, marker, profile_env(root, xvfb.display)))
                finally:
                    shutil.rmtree(root, ignore_errors=True)
    finally:
        xvfb.close()

    app = statistics.median(samples["app"])
    baseline = statistics.median(samples["baseline"])
    print("runs: %d" % args.runs)
    print("baseline (bare GTK/WebKit window, one script message): median %.0f ms" % (baseline * 1000))
    print("kestrova (context, lock, setup, window, page, bridge):  median %.0f ms" % (app * 1000))
    print("ratio: %.2f" % (app / baseline))


if __name__ == "__main__":
    main()
