#!/usr/bin/env python3
"""The Tesseract reader against one plain tesseract pass, scene by scene.

Usage: bench/ocr_scene_report.sh [--build build] [--sets standard,hard] [--scenes 1000-1055]
       [--jobs 3] [--folder DIR] [--json OUT] [--photos DIR]

Each generated receipt scene's crop (what the front end hands to recognition) is read by the
worker mode of our executable (`--windows-ocr-worker`, the crop on standard input: engine start,
page preparation and every pass) and, in the same run right after it, by one plain
`tesseract CROP - -l chi_tra+eng` pass; both single-threaded, each timed as a whole process.
Both texts go through the front end's own extraction and classification. Prints a row per scene
(time ratio, seconds, invoice number right / WRONG / none, category) and the rates per set and
over all. --folder keeps the generated scenes (made again only where missing). --photos reads the
photos the application itself saved (receipt_scenes_whole_path.py --keep-photos) instead of the
generator's crops.
"""

import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "desktop"))
import receipt_scene_path  # noqa: E402  (the front end's extraction, bundled)

SINGLE_THREAD = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "OMP_THREAD_LIMIT": "1"}
RATIO_AIM = 3
SECONDS_AIM = 60


def generated(generator, folder, chosen_set):
    """The set's ground truth, generating its scenes into folder/<set> unless there already."""
    where = os.path.join(folder, chosen_set)
    if not os.path.exists(os.path.join(where, "scenes.json")):
        subprocess.run([generator, where, "--set", chosen_set], check=True, stdout=subprocess.DEVNULL)
    return with_crops(where)


def with_crops(where):
    """The ground truth of the scenes in a folder, each with its crop <scene>.crop.jpg."""
    truth_file = os.path.join(where, "scenes.json")
    with open(truth_file, encoding="utf8") as f:
        return [dict(truth, crop_file=os.path.join(where, "%d.crop.jpg" % truth["scene"])) for truth in json.load(f)]


def timed(command, stdin=None):
    started = time.monotonic()
    run = subprocess.run(command, stdin=stdin, capture_output=True, env=SINGLE_THREAD, timeout=900)
    return run, time.monotonic() - started


def read_scene(worker, truth):
    with open(truth["crop_file"], "rb") as crop:
        run, reader_seconds = timed([worker, "--windows-ocr-worker"], stdin=crop)
    reply = json.loads(run.stdout or b"{}")
    plain, plain_seconds = timed(["tesseract", truth["crop_file"], "-", "-l", "chi_tra+eng"])
    print("scene %d: %.1f s against %.1f s" % (truth["scene"], reader_seconds, plain_seconds), file=sys.stderr,
          flush=True)
    return {"scene": truth["scene"], "reader_text": reply.get("text", ""), "reader_error": reply.get("error"),
            "reader_seconds": reader_seconds, "plain_text": plain.stdout.decode("utf8", "replace").strip(),
            "plain_seconds": plain_seconds}


def mark(number, truth):
    if truth["invoiceNumber"] is None:
        return "-" if number is None else "EXTRA"
    return receipt_scene_path.number_mark(number, truth)


def summary(label, rows):
    invoices = [r for r in rows if r["truth"]["invoiceNumber"] is not None]
    right = sum(r["mark"] == "ok" for r in invoices)
    wrong = sum(r["mark"] == "WRONG" for r in invoices)
    wrong_valid = sum(receipt_scene_path.wrong_valid(r["number"], r["category"], r["truth"]) for r in rows)
    category = sum(r["category"] == r["truth"]["category"] for r in rows)
    plain_right = sum(r["plain_mark"] == "ok" for r in invoices)
    plain_category = sum(r["plain_category"] == r["truth"]["category"] for r in rows)
    ratios = [r["ratio"] for r in rows]
    return ("%s (%d scenes): number right %d/%d, wrong %d (classified valid %d), none %d; category right %d/%d"
            " | plain pass: number %d/%d, category %d/%d | time ratio median %.2f, max %.2f, above %d: %d;"
            " reader above %d s: %d, longest %.1f s"
            % (label, len(rows), right, len(invoices), wrong, wrong_valid, len(invoices) - right - wrong, category,
               len(rows), plain_right, len(invoices), plain_category, len(rows), statistics.median(ratios),
               max(ratios), RATIO_AIM, sum(x > RATIO_AIM for x in ratios), SECONDS_AIM,
               sum(r["reader_seconds"] > SECONDS_AIM for r in rows), max(r["reader_seconds"] for r in rows)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--worker", help="executable with the worker mode (default: the build's kestrova-ipc-shell)")
    parser.add_argument("--sets", default="standard,hard")
    parser.add_argument("--scenes", help="only these scene numbers, e.g. 0-3,1050-1055")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--folder")
    parser.add_argument("--json", help="also write the rows here")
    parser.add_argument("--photos", help="read the photos in this folder (with its scenes.json), not generated crops")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    worker = os.path.abspath(args.worker or os.path.join(build, "kestrova-ipc-shell"))
    folder = args.folder or tempfile.mkdtemp(prefix="kestrova-ocr-scenes-")
    if args.photos:
        truths = with_crops(os.path.abspath(args.photos))
    else:
        truths = []
        for chosen_set in args.sets.split(","):
            truths += generated(os.path.join(build, "kestrova-receipt-scenes"), folder, chosen_set)
    if args.scenes:
        wanted = set(receipt_scene_path.scene_numbers(args.scenes))
        truths = [t for t in truths if t["scene"] in wanted]

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        readings = list(pool.map(lambda t: read_scene(worker, t), truths))
    ours = receipt_scene_path.judge_texts([r["reader_text"] for r in readings])
    theirs = receipt_scene_path.judge_texts([r["plain_text"] for r in readings])

    rows = []
    for truth, reading, own, plain in zip(truths, readings, ours, theirs):
        rows.append(dict(reading, truth={k: v for k, v in truth.items() if k != "crop_file"},
                         number=own["number"], category=own["category"], mark=mark(own["number"], truth),
                         plain_number=plain["number"], plain_category=plain["category"],
                         plain_mark=mark(plain["number"], truth),
                         ratio=reading["reader_seconds"] / max(reading["plain_seconds"], 1e-3)))
    table = [["scene", "kind", "size", "conditions", "ratio", "reader s", "plain s", "truth number", "number", "",
              "category", "plain number", "", "plain category"]]
    for r in rows:
        t = r["truth"]
        table.append([t["scene"], t["kind"], "%dx%d" % tuple(t["frame"]), "+".join(t["conditions"]) or "-",
                      "%.2f" % r["ratio"], "%.1f" % r["reader_seconds"], "%.1f" % r["plain_seconds"],
                      t["invoiceNumber"] or "-", r["number"] or "-", r["mark"],
                      r["category"] + ("" if r["category"] == t["category"] else " (want %s)" % t["category"]),
                      r["plain_number"] or "-", r["plain_mark"], r["plain_category"]])
    print(receipt_scene_path.table(table))
    print()
    for chosen_set in args.sets.split(","):
        chosen = [r for r in rows if r["truth"]["set"] == chosen_set]
        if chosen:
            print(summary(chosen_set, chosen))
    print(summary("all", rows))
    if args.json:
        with open(args.json, "w", encoding="utf8") as f:
            json.dump(rows, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
