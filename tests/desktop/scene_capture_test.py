#!/usr/bin/env python3
"""A few generated receipt scenes through the whole capture path in the real window: each is
photographed exactly once, and no number other than the printed one is classified "valid".

Usage: scene_capture_test.py --app <kestrova> --generator <kestrova-receipt-scenes> [unittest names...]

Meant for a busy two-core machine: every wait ends on what the photo folder shows (the photo,
then the final sidecar, then a quiet spell for a second photo), within limits far above a quiet
machine's times; the scene's video holds the still long past them, so a slow page still has the
receipt in view. The whole set, with its rates and times, is bench/receipt_scenes_whole_path.py."""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

import receipt_scene_path
import receipt_scene_video
import window_test

GENERATOR = None

# A quiet machine photographs a scene 5-7 s after the camera's first frame; under load the page
# has taken 25-45 s. The video holds the still for longer than the wait.
CAPTURE_LIMIT = 150
VIDEO_SECONDS = 170


class SceneCaptures(unittest.TestCase):
    # Small stills, standard and hard: a cash-register invoice on wood (1280x960), on checks and on
    # red gingham, and an electronic-invoice proof with a thumb on gingham (1296x972).
    SCENES = (3, 1001, 1014, 1024)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestrova-scene-captures-")
        self.xvfb = window_test.Xvfb()

    def tearDown(self):
        self.xvfb.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_each_scene_is_captured_once_and_no_wrong_number_is_valid(self):
        for scene in self.SCENES:
            with self.subTest(scene=scene):
                video, truth = receipt_scene_video.film_scene(GENERATOR, os.path.join(self.folder, str(scene)), scene,
                                                              VIDEO_SECONDS)
                out = receipt_scene_path.run_scene(self.xvfb.display, video, capture_limit=CAPTURE_LIMIT)
                print("\nscene %d: %r" % (scene, out), file=sys.stderr)
                self.assertIsNone(out["error"], out)
                self.assertEqual(out["captures"], 1, out)
                self.assertIsNotNone(out["final"], out)
                self.assertFalse(receipt_scene_path.wrong_valid(out["number"], out["category"], truth), (truth, out))
                shutil.rmtree(os.path.join(self.folder, str(scene)), ignore_errors=True)


def main():
    global GENERATOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--generator", required=True)
    args, rest = parser.parse_known_args()
    window_test.APP = os.path.abspath(args.app)
    GENERATOR = os.path.abspath(args.generator)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
