"""The whole capture path on a generated receipt scene: the scene's test video as the saved camera
with automatic framing and capture, the page's detector, tracker, crop and still, the worker's
recognition and the front end's extraction and classification, as the sidecars and the runtime
log show them; beside it, one plain `tesseract IMG - -l chi_tra+eng` pass on the flat print
judged by the same extraction.

Used by bench/receipt_scenes_whole_path.py (the whole set, a table per scene) and by the window
test SceneCaptures (a few scenes)."""

import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import receipt_scene_video
import window_test

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.join(HERE, "..", "..", "web")

# How long the path may take: the photo within the caller's capture limit of the camera's first
# frame, the recognition within the worker's own job limit after it; the watch goes on AFTER_FINAL
# past the final sidecar to see any second photo. The caller's video (the still held) must outlast
# the capture limit: at its end the camera shows black, and nothing is there to capture.
RECOGNITION_LIMIT = 200
AFTER_FINAL = 6


def scene_numbers(text):
    """Scene numbers from "1,3,1000-1055"."""
    numbers = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        numbers.extend(range(int(first), int(last or first) + 1))
    return numbers


def _photo_state(profile):
    """(photos, [sidecars]) in the pictures folder now."""
    found = window_test.receipt_files(window_test.pictures_folder(profile))
    return len(found), [s for s in found.values() if s is not None]


def _keep_profile_files(profile, folder):
    """The runtime logs and the photo folder of a run, copied to `folder` (made if need be)."""
    os.makedirs(folder, exist_ok=True)
    for name, source in (("logs", os.path.join(profile.local_data, "logs")),
                         ("pictures", window_test.pictures_folder(profile))):
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(folder, name), dirs_exist_ok=True)


def run_scene(display, video, capture_limit, keep_photo=None, keep_unfinished=None):
    """Runs the application on one scene video; returns what happened, times in seconds. The
    photo is waited for until `capture_limit` seconds after the camera's first frame (the video
    must last longer). With `keep_photo`, the first photo the application saved is copied there
    (the picture its recognition read). With `keep_unfinished`, a run that ended without a final
    sidecar, or with more than one photo, leaves its runtime logs and photo folder there, to see
    where it stopped or what started the second photo."""
    profile = window_test.Profile()
    app = None
    outcome = {"captures": 0, "photo": None, "final": None, "ocr": None, "capture": None,
               "number": None, "category": None, "ocrStatus": None, "framing": None, "camera": None, "error": None}
    try:
        window_test.prepare_receipt_camera(profile, video)
        app = window_test.RunningApp(profile, display, window_test.OPEN_SAVED_CAMERA)
        opened = app.result(timeout=120)
        if opened.get("status") != "ready":
            outcome["error"] = "start-up ended %r" % opened
            return outcome
        start = time.monotonic()
        opened_wall = opened["openedAt"] / 1000
        # The page reports its first frame's wall time; the monotonic watch starts a little later.
        offset = time.time() - opened_wall
        photo_at = final_at = None
        while True:
            now = time.monotonic() - start + offset
            photos, sidecars = _photo_state(profile)
            outcome["captures"] = photos
            if photo_at is None and any(s.get("work", {}).get("captureStatus") == "ready" for s in sidecars):
                photo_at = now
            if final_at is None and any(s.get("work", {}).get("ocr", {}).get("status") in ("succeeded", "failed")
                                        for s in sidecars):
                final_at = now
            if photo_at is None and now > capture_limit:
                break
            if photo_at is not None and final_at is None and now > photo_at + RECOGNITION_LIMIT:
                break
            if final_at is not None and now > final_at + AFTER_FINAL:
                break
            time.sleep(0.05)
        outcome["photo"], outcome["final"] = photo_at, final_at
        photos, sidecars = _photo_state(profile)
        outcome["captures"] = photos
        if sidecars:
            first = min(sidecars, key=lambda s: s.get("capturedAt") or "")
            if keep_photo is not None:
                found = window_test.receipt_files(window_test.pictures_folder(profile))
                shutil.copyfile(next(photo for photo, sidecar in found.items() if sidecar == first), keep_photo)
            outcome["number"] = first.get("invoiceNumber")
            outcome["category"] = first.get("category")
            outcome["ocrStatus"] = first.get("work", {}).get("ocr", {}).get("status")
        records = window_test.runtime_log_records(profile)
        durations = lambda event: [r["durationMs"] / 1000 for r in records
                                   if r.get("event") == event and r.get("phase") == "success" and "durationMs" in r]
        # How far the framing got: the detector's last stage (none: it never saw a candidate).
        stages = [r.get("stage") for r in records if r.get("event") == "framing" and r.get("stage") != "mode_auto"]
        outcome["framing"] = stages[-1] if stages else "none"
        # The camera's failures and how its sampling went (a video that drew nothing, for one).
        outcome["camera"] = [" ".join(str(r[key]) for key in ("stage", "errorCode", "reason") if r.get(key))
                             for r in records if r.get("event") == "camera" and r.get("phase") == "failure"
                             or r.get("stage") == "decoded_frames"] or None
        outcome["ocr"] = next(iter(durations("ocr")), None)
        outcome["capture"] = next(iter(durations("capture")), None)
        return outcome
    except Exception as error:  # one scene's failure is a row of the table, not the end of the run
        outcome["error"] = "%s: %s" % (type(error).__name__, error)
        return outcome
    finally:
        if app is not None:
            app.kill()
        if keep_unfinished is not None and (outcome["final"] is None or outcome["captures"] > 1):
            _keep_profile_files(profile, keep_unfinished)
        profile.close()


def plain_tesseract(image):
    """One tesseract pass with its defaults; (text, seconds)."""
    started = time.monotonic()
    run = subprocess.run(["tesseract", image, "-", "-l", "chi_tra+eng"], capture_output=True, text=True,
                         env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "OMP_THREAD_LIMIT": "1"}, timeout=900)
    return (run.stdout.strip() if run.returncode == 0 else ""), time.monotonic() - started


def judge_texts(texts):
    """The front end's extraction and classification of each text: [{number, period, category}]."""
    with tempfile.TemporaryDirectory(prefix="kestrova-judge-") as folder:
        bundle = os.path.join(folder, "judge.mjs")
        subprocess.run([os.path.join(WEB, "node_modules", ".bin", "esbuild"),
                        os.path.join(WEB, "test", "reading", "judge_texts.ts"), "--bundle", "--platform=node",
                        "--format=esm", "--outfile=" + bundle, "--log-level=warning"], check=True, timeout=120)
        readings = [{"text": text, "confidence": 0 if text == "" else 1} for text in texts]
        run = subprocess.run(["node", bundle], input=json.dumps(readings), capture_output=True, text=True,
                             check=True, timeout=120)
        return json.loads(run.stdout)


def number_mark(number, truth):
    if number == truth["invoiceNumber"]:
        return "ok"
    return "none" if number is None else "WRONG"


def wrong_valid(number, category, truth):
    """A number that is not the printed one, classified "valid": what must never happen."""
    return number is not None and number != truth["invoiceNumber"] and category == "valid"


def seconds(value):
    return "-" if value is None else "%.1f" % value


def table(rows):
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    return "\n".join("  ".join(str(v).ljust(widths[i]) for i, v in enumerate(row)) for row in rows)


def by_condition(results):
    """Per condition (the standard set as one): scenes, captured once, numbers right, categories right."""
    groups = {}
    for result in results:
        truth = result[0]
        for name in truth["conditions"] or ["standard"]:
            groups.setdefault(name, []).append(result)
    rows = [["condition", "scenes", "captured once", "no capture", "number right", "category right", "valid wrong"]]
    for name, group in sorted(groups.items()):
        invoices = [r for r in group if r[0]["invoiceNumber"]]
        rows.append([name, len(group), sum(1 for r in group if r[1]["captures"] == 1),
                     sum(1 for r in group if r[1]["captures"] == 0),
                     "%d/%d" % (sum(1 for t, o, _ in invoices if o["number"] == t["invoiceNumber"]), len(invoices)),
                     "%d/%d" % (sum(1 for t, o, _ in group if o["category"] == t["category"]), len(group)),
                     sum(1 for t, o, _ in group if wrong_valid(o["number"], o["category"], t))])
    return table(rows)


def report(results):
    """The per-scene table and the rates; results: [(truth, outcome, cli)]."""
    rows = [["scene", "size", "kind", "conditions", "caps", "photo s", "ocr s", "final s", "truth number",
             "number", "", "category", "want", "framing", "cli number", "", "cli category", "cli s", "note"]]
    for truth, out, cli in results:
        rows.append([truth["scene"], "%dx%d" % tuple(truth["frame"]), truth["kind"],
                     ",".join(truth["conditions"]) or "-", out["captures"], seconds(out["photo"]), seconds(out["ocr"]),
                     seconds(out["final"]), truth["invoiceNumber"] or "-", out["number"] or "-",
                     number_mark(out["number"], truth) if truth["invoiceNumber"] else ("-" if out["number"] is None else "EXTRA"),
                     out["category"] or "-", truth["category"], out["framing"] or "-", cli["number"] or "-",
                     number_mark(cli["number"], truth) if truth["invoiceNumber"] else "-", cli["category"],
                     seconds(cli["seconds"]),
                     ("VALID-WRONG " if wrong_valid(out["number"], out["category"], truth) else "") + (out["error"] or "")])
    n = len(results)
    invoices = [r for r in results if r[0]["invoiceNumber"]]
    hard = sum(1 for r in results if r[0]["set"] == "hard")
    once = sum(1 for _, out, _ in results if out["captures"] == 1)
    none = sum(1 for _, out, _ in results if out["captures"] == 0)
    numbers = sum(1 for truth, out, _ in invoices if out["number"] == truth["invoiceNumber"])
    cli_numbers = sum(1 for truth, _, cli in invoices if cli["number"] == truth["invoiceNumber"])
    categories = sum(1 for truth, out, _ in results if out["category"] == truth["category"])
    cli_categories = sum(1 for truth, _, cli in results if cli["category"] == truth["category"])
    bad = sum(1 for truth, out, _ in results if wrong_valid(out["number"], out["category"], truth))
    cli_bad = sum(1 for truth, _, cli in results if wrong_valid(cli["number"], cli["category"], truth))
    finals = [out["final"] for _, out, _ in results if out["final"] is not None and out["captures"] == 1]
    photos = [out["photo"] for _, out, _ in results if out["photo"] is not None and out["captures"] == 1]
    ocrs = [out["ocr"] for _, out, _ in results if out["ocr"] is not None]
    lines = [table(rows), "",
             "scenes: %d (hard %d, 1296x972 %d, 2592x1944 %d)" % (
                 n, hard, sum(1 for r in results if r[0]["frame"][0] == 1296),
                 sum(1 for r in results if r[0]["frame"][0] == 2592)),
             "captured exactly once: %d/%d (none %d, more than once %d)" % (once, n, none, n - once - none),
             "invoice number right: %d/%d   tesseract on the flat print: %d/%d" % (numbers, len(invoices), cli_numbers,
                                                                                   len(invoices)),
             "category right: %d/%d   tesseract on the flat print: %d/%d" % (categories, n, cli_categories, n),
             "wrong number classified valid: %d   tesseract on the flat print: %d" % (bad, cli_bad)]
    lines.append("")
    lines.append(by_condition(results))
    if finals:
        lines.append("camera's first frame to final sidecar: median %.1f s (photo median %.1f s, recognition median %.1f s)"
                     % (statistics.median(finals), statistics.median(photos) if photos else float("nan"),
                        statistics.median(ocrs) if ocrs else float("nan")))
    return "\n".join(lines)
