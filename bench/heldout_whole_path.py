#!/usr/bin/env python3
"""The held-out receipt scenes through the whole capture path in the real window, under Xvfb.

Usage: heldout_whole_path.py --app build/kestrova [--scenes 0-47] [--jobs 2] [--capture-limit 90]
       [--keep-photos DIR] [--keep-unfinished DIR]

The run of receipt_scenes_whole_path.py (the same films, window runs, table and rates, and its
options), on the scenes of tests/heldout/heldout_scenes.py instead: a renderer written apart from
the reader and never tuned on (docs/heldout-scenes.md). Each scene becomes a test video (the empty
table, the paper slid in, then the camera's still held) played as the saved camera of a fresh
profile; the per-scene table sets the application's reading beside one plain tesseract pass on
the scene's flat print.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import receipt_scenes_whole_path  # noqa: E402

# Started through its #! line, so it runs under Debian's python3 with Pillow and numpy; this
# runner, under the harness's python3, needs neither.
GENERATOR = os.path.join(HERE, "..", "tests", "heldout", "heldout_scenes.py")
SCENES = "0-47"


def main():
    # The shared runner's own options; the caller's --scenes comes later and so wins over this default.
    sys.argv[1:1] = ["--generator", os.path.abspath(GENERATOR), "--scenes", SCENES]
    receipt_scenes_whole_path.main()


if __name__ == "__main__":
    main()
