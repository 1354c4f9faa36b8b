#!/usr/bin/env python3
"""Generated receipt scenes through the whole capture path in the real window, under Xvfb.

Usage: receipt_scenes_whole_path.py --app build/kestrova --generator build/kestrova-receipt-scenes
       [--scenes 0-15,1000-1027] [--jobs 2] [--capture-limit 90] [--keep-photos DIR]
       [--keep-unfinished DIR]

Each scene (kestrova-receipt-scenes: the standard set 0-39, the hard set 1000-1055) becomes a test
video (the empty table, the paper slid in and laid down, then the camera's still held), the
saved camera of a fresh profile with automatic framing and capture. Per scene: how many photos
were taken (exactly one is right), the time from the camera's first frame to the photo and to
the final sidecar, the recognition's own time (runtime log), the invoice number and category the
front end stored, and whether a wrong number was classified "valid" (never allowed). Beside it,
the raw operation: one `tesseract IMG - -l chi_tra+eng` pass on the flat upright print, judged by
the same extraction and classification, and its time. Then the rates over the set and per
condition. --keep-photos keeps each scene's first photo as DIR/<scene>.crop.jpg with the ground truth
in DIR/scenes.json, which `ocr_scene_report.sh --photos DIR` reads as it reads the generator's crops.
--keep-unfinished keeps the runtime logs and photo folder of each scene that ended without a final
sidecar (no photo, or a recognition that never ended) as DIR/<scene>/logs and DIR/<scene>/pictures.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import receipt_scene_path  # noqa: E402
import receipt_scene_video  # noqa: E402
import window_test  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--scenes", default="0-15,1000-1027")
    parser.add_argument("--jobs", type=int, default=2)
    # A 2592x1944 scene on a busy machine has taken 40-60 s to its photo; the video outlasts the wait.
    parser.add_argument("--capture-limit", type=float, default=90,
                        help="seconds from the camera's first frame to wait for the photo")
    parser.add_argument("--keep-photos", help="folder for the photos the application saved, with their truth")
    parser.add_argument("--keep-unfinished", help="folder for the runtime logs and photos of each scene that ended "
                        "without a final sidecar (DIR/<scene>)")
    args = parser.parse_args()
    window_test.APP = os.path.abspath(args.app)
    generator = os.path.abspath(args.generator)
    scenes = receipt_scene_path.scene_numbers(args.scenes)
    kept = os.path.abspath(args.keep_photos) if args.keep_photos else None
    if kept:
        os.makedirs(kept, exist_ok=True)

    folder = tempfile.mkdtemp(prefix="kestrova-scene-path-")
    displays = [window_test.Xvfb() for _ in range(args.jobs)]
    free = list(displays)
    try:
        # The films are made in order, as many at once as windows, ahead of the window runs that
        # play them: one encoder at a time made the windows wait (a 2592x1944 film takes 30-50 s).
        filming = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
        films = {scene: filming.submit(receipt_scene_video.film_scene, generator, os.path.join(folder, str(scene)),
                                       scene, int(args.capture_limit) + 15) for scene in scenes}

        def one(scene):
            video, truth = films[scene].result()
            display = free.pop()
            try:
                photo = os.path.join(kept, "%d.crop.jpg" % scene) if kept else None
                unfinished = os.path.join(os.path.abspath(args.keep_unfinished), str(scene)) if args.keep_unfinished else None
                outcome = receipt_scene_path.run_scene(display.display, video, capture_limit=args.capture_limit,
                                                       keep_photo=photo, keep_unfinished=unfinished)
            finally:
                free.append(display)
            text, cli_seconds = receipt_scene_path.plain_tesseract(truth["flat"])
            shutil.rmtree(os.path.join(folder, str(scene)), ignore_errors=True)
            print("scene %d: %r" % (scene, outcome), file=sys.stderr, flush=True)
            return truth, outcome, text, cli_seconds

        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            done = list(pool.map(one, scenes))
        filming.shutdown()
        if kept:
            truths = [{k: v for k, v in truth.items() if k not in ("flat", "still")} for truth, _, _, _ in done
                      if os.path.exists(os.path.join(kept, "%d.crop.jpg" % truth["scene"]))]
            with open(os.path.join(kept, "scenes.json"), "w", encoding="utf8") as f:
                json.dump(truths, f, ensure_ascii=False, indent=1)
        judged = receipt_scene_path.judge_texts([text for _, _, text, _ in done])
        results = []
        for (truth, outcome, _, cli_seconds), cli in zip(done, judged):
            cli["seconds"] = cli_seconds
            results.append((truth, outcome, cli))
        print(receipt_scene_path.report(results))
    finally:
        for display in displays:
            display.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
