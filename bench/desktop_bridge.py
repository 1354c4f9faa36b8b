#!/usr/bin/env python3
"""The page's command bridge in the real window, under Xvfb, against the raw operations.

Usage: desktop_bridge.py --app build/kestrova --frame build/bench_command_frame [--calls 400]

1. Round trip: the page calls a trivial synchronous command (`get_runtime_capabilities`) through
   window.__KESTROVA_IPC__ many times in a row; the median page-side time per call is set
   against the native command frame's own cost (BM_InvokeTableCommand of bench_command_frame,
   run in the same session).
2. Bytes: 4 MiB of bytes through the bridge as the page sends photos (tagged base64 in one
   call, here to `dev_log`, which ignores them), set against the raw durable write of 4 MiB
   (write and fsync of a new file).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
from window_test import Profile, RunningApp, Xvfb  # noqa: E402
import window_test  # noqa: E402

PAGE = """
const ipc = window.__KESTROVA_IPC__;
const calls = %d;
for (let i = 0; i < 20; i++) await ipc.invoke('get_runtime_capabilities', {});
const trips = [];
for (let i = 0; i < calls; i++) {
  const t = performance.now();
  await ipc.invoke('get_runtime_capabilities', {});
  trips.push(performance.now() - t);
}
const bytes = new Uint8Array(4 * 1024 * 1024);
for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
const sends = [];
for (let i = 0; i < 7; i++) {
  const t = performance.now();
  // The transport of one photo: the bridge tags the bytes as base64 and the back end parses the
  // call; dev_log ignores the key it does not define, so the command's own work is nil.
  await ipc.invoke('dev_log', { line: '', bytes });
  sends.push(performance.now() - t);
}
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
return { tripMs: median(trips), sendMs: median(sends) };
"""


def frame_cost_us(frame):
    out = subprocess.run([frame, "--benchmark_filter=BM_InvokeTableCommand", "--benchmark_format=json",
                          "--benchmark_min_time=0.5"], capture_output=True, text=True, check=True).stdout
    result = json.loads(out)["benchmarks"][0]
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[result["time_unit"]]
    return result["real_time"] * scale


def durable_write_ms(size=4 * 1024 * 1024, runs=7):
    data = os.urandom(size)
    folder = tempfile.mkdtemp(prefix="kestrova-bench-write-")
    samples = []
    try:
        for i in range(runs):
            path = os.path.join(folder, "photo-%d.jpg" % i)
            started = time.monotonic()
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            try:
                os.write(fd, data)
                os.fsync(fd)
            finally:
                os.close(fd)
            samples.append((time.monotonic() - started) * 1000)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--frame", required=True)
    parser.add_argument("--calls", type=int, default=400)
    args = parser.parse_args()
    window_test.APP = args.app

    xvfb = Xvfb()
    profile = Profile()
    try:
        app = RunningApp(profile, xvfb.display, PAGE % args.calls, then="close")
        try:
            page = app.result(timeout=180)
        finally:
            app.kill()
    finally:
        xvfb.close()
        profile.close()

    frame_us = frame_cost_us(args.frame)
    write_ms = durable_write_ms()
    print("page round trip (get_runtime_capabilities): median %.3f ms" % page["tripMs"])
    print("native command frame (BM_InvokeTableCommand): %.1f us" % frame_us)
    print("ratio: %.1f" % (page["tripMs"] * 1000 / frame_us))
    print("4 MiB through the bridge (tagged base64, one call): median %.1f ms" % page["sendMs"])
    print("raw durable write of 4 MiB (write + fsync): median %.1f ms" % write_ms)
    print("ratio: %.2f" % (page["sendMs"] / write_ms))


if __name__ == "__main__":
    main()
