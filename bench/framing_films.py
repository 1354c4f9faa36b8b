"""Automatic capture on the generated scenes' test videos, outside the window: each scene's video
(the one the whole-path run plays: the empty table, the paper slid in, the still held; VP8 as
the test-video camera decodes it) decoded frame by frame into the whole sample path
(web/bench/framing_films.ts: motion, stability, paper, tracker, coordinator). Prints each scene's
photos (exactly one is right) and the trace of the scenes that were not photographed once.

  python3 bench/framing_films.py --generator build/kestrova-receipt-scenes --scenes 2094,2100 [--lag 0,60] [--seconds 8]
      [--hold-first 1500]

Needs gst-launch-1.0 (with vp8dec) and web/node_modules."""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import receipt_scene_path  # noqa: E402  (scene_numbers)
import receipt_scene_video  # noqa: E402


def replay(video, width, height, lag, seconds, hold):
    decode = subprocess.Popen(["gst-launch-1.0", "-q", "filesrc", "location=" + video, "!", "matroskademux", "!", "vp8dec",
                               "!", "videoconvert", "!", "video/x-raw,format=RGBx", "!", "fdsink", "fd=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        run = subprocess.run(["node", os.path.join(HERE, "..", "web", "bench", "run_framing_films.mjs"), str(width),
                              str(height), str(lag), str(int(seconds * 1000)), str(hold)], stdin=decode.stdout,
                             capture_output=True, text=True, cwd=os.path.join(HERE, "..", "web"), timeout=1800)
    finally:
        decode.kill()
        decode.wait()
    if run.returncode != 0:
        raise RuntimeError(run.stderr)
    lines = run.stdout.strip().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("{"))
    return lines[:start], json.loads("\n".join(lines[start:]))


def one_scene(generator, folder, scene, lags, seconds, hold):
    video, truth = receipt_scene_video.film_scene(generator, os.path.join(folder, str(scene)), scene, int(seconds) + 2)
    width, height = truth["frame"]
    label = "%dx%d %s %s" % (width, height, truth["table"], ",".join(truth["conditions"]) or "-")
    rows = []
    for lag in lags:
        trace, figures = replay(video, width, height, lag, seconds, hold)
        rows.append((scene, lag, figures, trace, label))
    shutil.rmtree(os.path.join(folder, str(scene)), ignore_errors=True)
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--generator", required=True)
    parser.add_argument("--scenes", required=True)
    parser.add_argument("--lag", default="0", help="milliseconds each sample takes beyond the period, comma separated")
    parser.add_argument("--seconds", type=float, default=8, help="how much of each video to replay")
    parser.add_argument("--hold-first", type=int, default=0,
                        help="milliseconds the video holds its first frame (the empty table) before it plays")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--trace", action="store_true", help="print every scene's trace")
    args = parser.parse_args()
    generator = os.path.abspath(args.generator)
    lags = [int(v) for v in args.lag.split(",")]
    folder = tempfile.mkdtemp(prefix="kestrova-framing-films-")
    counts = {"once": 0, "none": 0, "more": 0}
    try:
        scenes = receipt_scene_path.scene_numbers(args.scenes)
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for rows in pool.map(lambda n: one_scene(generator, folder, n, lags, args.seconds, args.hold_first), scenes):
                for scene, lag, figures, trace, label in rows:
                    photos = figures["photos"]
                    verdict = "once" if photos == 1 else "none" if photos == 0 else "more"
                    counts[verdict] += 1
                    print("%d lag %d: %d photo(s) %s %s" % (scene, lag, photos, json.dumps(figures), label), flush=True)
                    if args.trace or verdict != "once":
                        print("\n".join("    " + line for line in trace), flush=True)
        print(json.dumps(counts))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
