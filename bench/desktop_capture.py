#!/usr/bin/env python3
"""Camera button to final sidecar in the real window, under Xvfb.

Usage: desktop_capture.py --app build/kestrova [--runs 5] [--videos still,moving,gingham]
                          [--keep-videos FOLDER] [--trace FOLDER]

Each run starts the application with a fresh profile whose saved camera is a test video
(automatic framing and capture, the default detector settings), presses the preview's camera
button and follows the photo folder (polled every 10 ms) until the recognition has ended. The
videos:
  still    a still receipt from the first frame (tests/desktop/window_test.py);
  moving   the table alone for 1 s, the receipt sliding in and slowing to a stop over 2.2 s, then
           still (tests/desktop/receipt_videos.py);
  gingham  the same on a red gingham tablecloth.

Reported apart, per video, as medians: camera button to the photo on disk, to the sidecar
"ready" and to the final sidecar (recognition ended), and the recognition itself (sidecar
"ready" to final). The capture's own duration from its trigger to the saved photo comes from the
runtime log.

Each run also prints its stage times, read from the runtime log: button to the test-video list
(the camera's first native step), list to "connecting", "connecting" to "connected", "connected"
to the first framing candidate, candidate to lock, lock to trigger, trigger to saved, saved to the
recognition's start; the medians follow the summary. The log stamps a record when it reaches
the back end, and the page sends its records in batches, so on a loaded machine the page's stage
boundaries arrive late (up to about 1.5 s at load 40): compare stages between builds in the same
sitting rather than with their design. With --trace the detailed log is on (as with the log
window open) and each run's records are written to FOLDER/<video>-<run>.txt, one line a record
(source, event, phase, stage, reason, operation id, duration) in milliseconds after the press.

The raw operation it is compared with is the wait the detectors need by design once the picture
is still: with automatic framing, once paper is found the sampler runs every
stability.sampleIntervalMs, and the stability check wants stability.stableFrameCount similar
samples after the first candidate's (the framing locks after receiptStableFrameCount agreeing ones
meanwhile; the default settings); for the moving videos the scene needs EMPTY + SLIDE seconds more
before it is still.
"""

import argparse
import fcntl
import math
import os
import statistics
import sys
import tempfile
import time
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import window_test  # noqa: E402
import receipt_videos  # noqa: E402

STABLE_SAMPLES = 8
STABLE_INTERVAL_MS = 100

# The page presses the camera button and says when (wall clock, milliseconds).
PRESS_CAMERA_BUTTON = window_test.WAIT_FOR_STARTUP + """
if (status !== 'ready') return { status, notice: textOf('[data-testid="notice-box"]') };
const pressedAt = Date.now();
document.querySelector('[data-testid="preview-enable-camera-button"]').click();
return { status, pressedAt };
"""


def follow_receipt(profile, timeout=120):
    """Wall-clock times (ms) at which the photo, the sidecar "ready" and the final sidecar were
    first seen, and the photos found; None for what never came."""
    seen = {"photo": None, "ready": None, "final": None}
    found = {}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and seen["final"] is None:
        found = window_test.receipt_files(window_test.pictures_folder(profile))
        now = time.time() * 1000
        if seen["photo"] is None and found:
            seen["photo"] = now
        sidecars = [s for s in found.values() if s is not None]
        if seen["ready"] is None and any(s.get("work", {}).get("captureStatus") == "ready" for s in sidecars):
            seen["ready"] = now
        if any(s.get("work", {}).get("ocr", {}).get("status") in ("succeeded", "failed") for s in sidecars):
            seen["final"] = now
        time.sleep(0.01)
    return seen, found


# Stage boundaries read from the runtime log: the first record of each, as (source, event,
# phase, stage). The test-video list is the camera's first native step.
MILESTONES = [
    ("listed", ("native", "test_video", "success", "list")),
    ("connecting", ("renderer", "camera", "info", "connecting")),
    ("connected", ("renderer", "camera", "info", "connected")),
    ("candidate", ("renderer", "framing", "info", "candidate")),
    ("locked", ("renderer", "framing", "success", "locked")),
    ("triggered", ("renderer", "capture", "start", "triggered")),
    ("saved", ("renderer", "capture", "success", "saved")),
    ("ocr_start", ("renderer", "ocr", "start", None)),
]


def milestones(records, pressed):
    """Milliseconds after the button press at which each stage boundary was first logged."""
    found = {}
    for r in sorted(records, key=lambda r: r.get("timestampMs", 0)):
        key = (r.get("source"), r.get("event"), r.get("phase"), r.get("stage"))
        for name, wanted in MILESTONES:
            if name not in found and key[:3] == wanted[:3] and (wanted[3] is None or key[3] == wanted[3]):
                found[name] = r.get("timestampMs", 0) - pressed
    return found


def stage_times(marks):
    """Each stage's length (ms) from one boundary to the next; NaN where one is missing."""
    names = ["button"] + [name for name, _ in MILESTONES]
    at = dict(marks, button=0)
    return {"%s>%s" % (a, b): (at[b] - at[a]) if a in at and b in at else math.nan
            for a, b in zip(names, names[1:])}


def hold_detailed_logging(profile):
    """Turns on the detailed runtime log the way the log window does: a lock held on the log
    folder's ".verbose.lock" (a POSIX lock conflicts with the writer's OFD probe)."""
    logs = os.path.join(profile.local_data, "logs")
    os.makedirs(logs, mode=0o700, exist_ok=True)
    handle = open(os.path.join(logs, ".verbose.lock"), "a+")
    fcntl.lockf(handle, fcntl.LOCK_SH)
    return handle


def write_timeline(path, records, pressed):
    """The run's records as one line each, in milliseconds after the button press."""
    with open(path, "w", encoding="utf-8") as out:
        for r in sorted(records, key=lambda r: r.get("timestampMs", 0)):
            fields = [r.get(k) for k in ("source", "event", "phase", "stage", "reason", "operationId")]
            duration = r.get("durationMs")
            out.write("%8.0f %s%s\n" % (r.get("timestampMs", 0) - pressed, " ".join(str(f) for f in fields if f),
                                        "" if duration is None else " %.0fms" % duration))


def one_run(display, name, video, trace=None):
    profile = window_test.Profile()
    app = None
    verbose = None
    try:
        target = os.path.join(profile.local_data, "test_video", window_test.RECEIPT_VIDEO)
        os.makedirs(os.path.dirname(target), mode=0o700, exist_ok=True)
        shutil.copyfile(video, target)
        window_test.seed_settings(profile, {"selectedCameraId": "test-video:" + window_test.RECEIPT_VIDEO,
                                            "receiptFramingMode": "auto", "autoDetectEnabled": True,
                                            "receiptOcrEnabled": True})
        verbose = hold_detailed_logging(profile) if trace is not None else None
        app = window_test.RunningApp(profile, display, PRESS_CAMERA_BUTTON)
        opened = app.result(timeout=90)
        if opened.get("status") != "ready":
            raise RuntimeError("the start-up ended %r" % opened)
        seen, found = follow_receipt(profile)
        app.kill()
        app = None
        records = window_test.runtime_log_records(profile)
        pressed = opened["pressedAt"]
        if trace is not None:
            write_timeline(trace, records, pressed)
        if seen["final"] is None:
            print("%s: no final sidecar; photos %r" % (name, list(found)), flush=True)
            return None
        saved = [r for r in records if r.get("event") == "capture" and r.get("phase") == "success" and r.get("stage") == "saved"]
        run = {"photo": seen["photo"] - pressed, "ready": seen["ready"] - pressed, "final": seen["final"] - pressed,
                "recognition": seen["final"] - seen["ready"], "photos": len(found),
                "trigger_to_saved": saved[0]["durationMs"] if saved else math.nan}
        run.update(stage_times(milestones(records, pressed)))
        print("%s: %s" % (name, " ".join("%s %.0f" % item for item in run.items())), flush=True)
        return run
    finally:
        if app is not None:
            app.kill()
        if verbose is not None:
            verbose.close()
        profile.close()


def paint(name, path, kept):
    """The named video, painted, or copied from `kept` (a folder of videos painted before)."""
    if kept is not None and os.path.isfile(os.path.join(kept, name + ".webm")):
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        shutil.copyfile(os.path.join(kept, name + ".webm"), path)
    elif name == "still":
        window_test.paint_receipt_video(path)
    else:
        receipt_videos.paint_moving_receipt_video(path, "plain" if name == "moving" else name)
    if kept is not None and not os.path.isfile(os.path.join(kept, name + ".webm")):
        os.makedirs(kept, exist_ok=True)
        shutil.copyfile(path, os.path.join(kept, name + ".webm"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--videos", default="still,moving,gingham")
    parser.add_argument("--keep-videos", help="a folder where painted videos are kept and taken again")
    parser.add_argument("--trace", help="a folder for each run's timeline of runtime-log records")
    args = parser.parse_args()
    window_test.APP = os.path.abspath(args.app)

    folder = tempfile.mkdtemp(prefix="kestrova-bench-video-")
    window_test.warm_media_registry()
    xvfb = window_test.Xvfb()
    results = {}
    try:
        for name in args.videos.split(","):
            video = os.path.join(folder, name, window_test.RECEIPT_VIDEO)
            paint(name, video, args.keep_videos)
            if args.trace:
                os.makedirs(args.trace, exist_ok=True)
            results[name] = [one_run(xvfb.display, name, video,
                                     os.path.join(args.trace, "%s-%d.txt" % (name, i)) if args.trace else None)
                             for i in range(args.runs)]
    finally:
        xvfb.close()
        shutil.rmtree(folder, ignore_errors=True)

    settle = STABLE_SAMPLES * STABLE_INTERVAL_MS
    print("runs per video: %d" % args.runs)
    print("detector settle window once still (%d samples x %d ms): %d ms" % (STABLE_SAMPLES, STABLE_INTERVAL_MS, settle))
    for name, all_runs in results.items():
        runs = [r for r in all_runs if r is not None]
        if len(runs) < len(all_runs):
            print("%-8s %d of %d runs reached no final sidecar" % (name, len(all_runs) - len(runs), len(all_runs)))
        if not runs:
            continue
        median = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
        floor = settle + (0 if name == "still" else
                          1000 * (receipt_videos.EMPTY_SECONDS + receipt_videos.SLIDE_SECONDS))
        print("%-8s button to photo %5.0f ms, to sidecar \"ready\" %5.0f ms, to final sidecar %5.0f ms "
              "(min %.0f, max %.0f); recognition %5.0f ms; trigger to saved photo %4.0f ms; photos %s; "
              "floor %d ms, photo/floor %.2f"
              % (name, median["photo"], median["ready"], median["final"], min(r["final"] for r in runs),
                 max(r["final"] for r in runs), median["recognition"], median["trigger_to_saved"],
                 sorted({r["photos"] for r in runs}), floor, median["photo"] / floor))
        stages = [key for key in runs[0] if ">" in key]
        print("%-8s stages (median ms): %s" % (name, ", ".join(
            "%s %.0f" % (key, statistics.median(r[key] for r in runs)) for key in stages)))


if __name__ == "__main__":
    main()
