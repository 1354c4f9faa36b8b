"""Paper framing on the generated scenes' stills, outside the window: each scene's still and the
first frame of its film (the same table and light, no paper yet) as the sampler's 320-pixel
sample through the paper detector (web/bench/framing_stills.ts). Prints a line per frame and the
rates: paper found against its true corners, frames without paper that gave a candidate.

  python3 bench/framing_stills.py --generator build/kestrova-receipt-scenes [--scenes 0-39,1000-1097]

Needs gst-launch-1.0 (to decode the stills) and web/node_modules."""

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


def decode_jpeg(jpeg, raw):
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + jpeg, "!", "jpegdec", "!", "videoconvert", "!",
                    "video/x-raw,format=RGBx", "!", "filesink", "location=" + raw], check=True, timeout=300)


def first_film_frame(generator, folder, scene, width, height, raw):
    """The film's first frame: the table before the paper comes in."""
    with open(raw, "wb") as out:
        film = subprocess.Popen([generator, os.path.join(folder, "film-%d" % scene), "--first", str(scene), "--count", "1",
                                 "--film"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out.write(film.stdout.read(width * height * 4))
        film.kill()
        film.wait()


def one_scene(generator, folder, scene):
    where = os.path.join(folder, str(scene))
    subprocess.run([generator, where, "--first", str(scene), "--count", "1", "--frames"], check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    with open(os.path.join(where, "scenes.json"), encoding="utf-8") as handle:
        truth = json.load(handle)[0]
    width, height = truth["frame"]
    label = "%dx%d %s %s" % (width, height, truth["table"], ",".join(truth["conditions"]) or "-")
    still = os.path.join(where, "still.rgbx")
    decode_jpeg(os.path.join(where, "%d.frame.jpg" % scene), still)
    empty = os.path.join(where, "empty.rgbx")
    first_film_frame(generator, where, scene, width, height, empty)
    return [{"scene": scene, "file": still, "width": width, "height": height, "corners": truth["corners"], "label": label},
            {"scene": scene, "file": empty, "width": width, "height": height, "corners": None, "label": label}]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--generator", required=True)
    parser.add_argument("--scenes", default="0-39,1000-1097")
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    generator = os.path.abspath(args.generator)
    folder = tempfile.mkdtemp(prefix="kestrova-framing-stills-")
    try:
        scenes = receipt_scene_path.scene_numbers(args.scenes)
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            stills = [s for pair in pool.map(lambda n: one_scene(generator, folder, n), scenes) for s in pair]
        listing = os.path.join(folder, "stills.json")
        with open(listing, "w", encoding="utf-8") as handle:
            json.dump(stills, handle)
        subprocess.run(["node", os.path.join(HERE, "..", "web", "bench", "run_framing_stills.mjs"), listing], check=True,
                       cwd=os.path.join(HERE, "..", "web"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
