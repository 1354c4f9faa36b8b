#!/usr/bin/python3
"""The held-out generator keeps its promises to the whole-path runner: the same scene gives the
same files, scenes.json has exactly the agreed keys, the film's frames have the still's size, begin
on the empty table and end on the still itself, and the plan keeps its set sizes and limits."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import heldout_scenes  # noqa: E402
import scene_plan  # noqa: E402

GENERATOR = os.path.join(HERE, "heldout_scenes.py")
KEYS = {"scene", "set", "frame", "kind", "conditions", "invoiceNumber", "invoicePeriod", "total", "category", "setup"}
# A small frame keeps the film quick: scene 4 is a 1280x720 shop receipt, scene 3 a hard one.
SMALL_SCENES = (3, 4)


def generate(folder, first, count, film=False):
    command = [sys.executable, GENERATOR, folder, "--first", str(first), "--count", str(count)]
    if film:
        command.append("--film")
    run = subprocess.run(command, capture_output=True, check=True, timeout=300)
    with open(os.path.join(folder, "scenes.json"), encoding="utf-8") as handle:
        return json.load(handle), run.stdout


class Files(unittest.TestCase):
    def test_same_scene_same_files_and_agreed_keys(self):
        with tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two:
            first, _ = generate(one, SMALL_SCENES[0], 2)
            second, _ = generate(two, SMALL_SCENES[0], 2)
            self.assertEqual(first, second)
            for truth in first:
                self.assertEqual(set(truth), KEYS)
                for name in ("%d.frame.jpg", "%d.flat.png"):
                    with open(os.path.join(one, name % truth["scene"]), "rb") as a, \
                            open(os.path.join(two, name % truth["scene"]), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name % truth["scene"])
                with Image.open(os.path.join(one, "%d.frame.jpg" % truth["scene"])) as still:
                    self.assertEqual(list(still.size), truth["frame"])

    def test_film_starts_empty_and_ends_on_the_still(self):
        scene = SMALL_SCENES[1]
        with tempfile.TemporaryDirectory() as folder:
            truths, raw = generate(folder, scene, 1, film=True)
        width, height = truths[0]["frame"]
        self.assertEqual(len(raw) % (width * height * 4), 0)
        frames = np.frombuffer(raw, np.uint8).reshape(-1, height, width, 4)
        seconds = len(frames) / 15
        self.assertTrue(2.4 <= seconds <= 3.5, seconds)
        self.assertTrue((frames[..., 3] == 255).all())
        _, _, shot, _ = heldout_scenes.build(scene)
        still = shot.still()
        self.assertTrue(np.array_equal(frames[-1, ..., :3], still))
        # Before the slide only the noise moves; the last frame differs from the empty table (with
        # the same noise) over at least the paper's area.
        empty = shot.expose([None] * len(shot.layers), 0).astype(np.int16)
        for frame in frames[:heldout_scenes.EMPTY_FRAMES]:
            self.assertLess(np.abs(frame[..., :3] - empty).mean(), 8)
        covered = float((np.abs(frames[-1, ..., :3] - empty).sum(2) > 0).mean())
        self.assertGreater(covered, 0.9 * truths[0]["setup"]["paperArea"])

    def test_film_is_one_scene_only(self):
        with tempfile.TemporaryDirectory() as folder:
            run = subprocess.run([sys.executable, GENERATOR, folder, "--count", "2", "--film"], capture_output=True,
                                 timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(b"--count 1", run.stderr)


class Plan(unittest.TestCase):
    def test_sets_sizes_and_limits(self):
        plans = [scene_plan.plan(scene) for scene in range(scene_plan.SCENES)]
        self.assertEqual(sum(p["hard"] for p in plans), scene_plan.SCENES // 2)
        turned = [p for p in plans if {"upside-down", "quarter-turn"} & set(p["conditions"])]
        self.assertGreaterEqual(len(turned), 8)
        for p in plans:
            with self.subTest(scene=p["scene"]):
                self.assertTrue(all(side % 2 == 0 for side in p["frame"]))
                self.assertTrue(0.25 <= p["fill"] <= 0.75)
                self.assertLessEqual(p["tilt"], 0.25)
                self.assertEqual(p["conditions"] == [], not p["hard"])
                self.assertEqual(scene_plan.plan(p["scene"]), p)


if __name__ == "__main__":
    unittest.main()
