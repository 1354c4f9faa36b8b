#!/usr/bin/env python3
"""Capture to committed sidecar in the real window, under Xvfb.

Usage: desktop_capture.py --app build/kestrova [--runs 5]

Each run starts the application with a fresh profile whose saved camera is a test video of a
still receipt (automatic framing and capture, the default detector settings), lets the page open
that camera with the preview's button and measures the time from the camera's first shown frame
to the moment the photo's sidecar says captureStatus "ready" (the folder is polled every 10 ms).
The capture's own duration from its trigger to the saved photo comes from the runtime log.

The raw operation it is compared with is the wait that the detectors need by design before they
may take a still scene: with automatic framing the sampler runs every receiptSampleIntervalMs;
the framing locks after receiptStableFrameCount agreeing samples and the stability check then
wants stability.stableFrameCount similar samples (the default settings).
"""

import argparse
import os
import statistics
import sys
import tempfile
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import window_test  # noqa: E402

FRAMING_SAMPLES = 5
STABLE_SAMPLES = 8
SAMPLE_INTERVAL_MS = 200


def one_run(display, video):
    profile = window_test.Profile()
    app = None
    try:
        window_test.prepare_receipt_camera(profile, video)
        app = window_test.RunningApp(profile, display, window_test.OPEN_SAVED_CAMERA)
        opened = app.result(timeout=90)
        if opened.get("status") != "ready":
            raise RuntimeError("the start-up ended %r" % opened)
        ready_at = window_test.wait_for_committed_receipt(profile)
        if ready_at is None:
            raise RuntimeError("no committed sidecar; stderr: %s" % "".join(app.err)[-2000:])
        app.kill()
        app = None
        saved = [r for r in window_test.runtime_log_records(profile)
                 if r.get("event") == "capture" and r.get("phase") == "success"]
        return ready_at - opened["openedAt"], saved[0]["durationMs"] if saved else float("nan")
    finally:
        if app is not None:
            app.kill()
        profile.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    window_test.APP = os.path.abspath(args.app)

    folder = tempfile.mkdtemp(prefix="kestrova-bench-video-")
    xvfb = window_test.Xvfb()
    totals, captures = [], []
    try:
        video = os.path.join(folder, window_test.RECEIPT_VIDEO)
        window_test.paint_receipt_video(video)
        for _ in range(args.runs):
            total, capture = one_run(xvfb.display, video)
            totals.append(total)
            captures.append(capture)
    finally:
        xvfb.close()
        shutil.rmtree(folder, ignore_errors=True)

    floor = (FRAMING_SAMPLES + STABLE_SAMPLES) * SAMPLE_INTERVAL_MS
    total = statistics.median(totals)
    print("runs: %d" % args.runs)
    print("detector settle window ((%d + %d) samples x %d ms): %d ms"
          % (FRAMING_SAMPLES, STABLE_SAMPLES, SAMPLE_INTERVAL_MS, floor))
    print("camera's first frame to sidecar \"ready\": median %.0f ms (min %.0f, max %.0f)"
          % (total, min(totals), max(totals)))
    print("capture trigger to saved photo (runtime log): median %.0f ms" % statistics.median(captures))
    print("ratio: %.2f" % (total / floor))


if __name__ == "__main__":
    main()
