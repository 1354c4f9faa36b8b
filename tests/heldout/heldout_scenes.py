#!/usr/bin/python3
"""The held-out receipt scenes: camera stills of Taiwanese invoices and receipts on tables, made by
a renderer of their own, never used to tune the reader. Scene n is the same on every run.

Usage: heldout_scenes.py OUTDIR --first N --count K [--film]

Writes n.frame.jpg (the camera's still), n.flat.png (the flat, upright print a scanner would give)
and scenes.json (the truth of each scene written). With --film (one scene only), also writes the
raw frames of a short film to standard output: RGBx at the still's size, 15 frames a second, the
empty table, then the paper slid in from an edge, the last frame being the still before JPEG.
Needs Debian's python3-pil and python3-numpy (run with /usr/bin/python3)."""

import argparse
import json
import math
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import camera  # noqa: E402
import hands  # noqa: E402
import paper_pose  # noqa: E402
import paper_prints  # noqa: E402
import paper_stock  # noqa: E402
import scene_plan  # noqa: E402
import tables  # noqa: E402

EMPTY_FRAMES = 15
WITHDRAW_FRAMES = 6


def _centre(rng, corners_at_origin, frame):
    """A centre that keeps the whole paper inside the frame with a small margin."""
    low = -corners_at_origin.min(0) + np.array(frame) * 0.03
    high = np.array(frame) - corners_at_origin.max(0) - np.array(frame) * 0.03
    return [float(rng.uniform(lo, max(lo, hi))) for lo, hi in zip(low, high)]


def _box_centre(box):
    return [(box[0] + box[2]) / 2, (box[1] + box[3]) / 2]


def _thumb(rng, plan, flat_size, to_frame, number_box):
    """The thumb's layer at a long edge of the paper, away from the number."""
    width, height = flat_size
    mm = plan["pxPerMm"]
    v = float(rng.uniform(0.5, 0.85)) * height
    if number_box is not None and abs(v - _box_centre(number_box)[1]) < 30 * mm:
        v = min(height * 0.9, _box_centre(number_box)[1] + 35 * mm)
    left = rng.random() < 0.5
    edge_u = 0 if left else width
    inward = 1 if left else -1
    reach = 8 * mm
    outside, tip = to_frame([[edge_u - inward * 30 * mm, v], [edge_u + inward * reach, v]])
    along = tip - outside
    direction = along / np.linalg.norm(along)
    one_mm = np.linalg.norm(np.subtract(*to_frame([[width / 2, v], [width / 2 + mm, v]])))
    layer = hands.thumb_layer(rng, plan["frame"], tip, direction, 19 * one_mm)
    return layer, {"tip": [round(float(c)) for c in tip], "edge": "left" if left else "right"}


def _slide_direction(plan):
    """Unit vector from the paper's place towards the edge it comes in from."""
    return np.array({"bottom": (0, 1), "top": (0, -1), "left": (-1, 0), "right": (1, 0)}[plan["slideFrom"]], float)


def _pusher(rng, plan, corners, to_frame, flat_size):
    """A fingertip behind the paper's trailing edge, pointing the way the paper slides."""
    back = _slide_direction(plan)
    centre = corners.mean(0)
    # The trailing edge: where a ray from the centre towards the incoming side leaves the paper.
    reach = 0.0
    for first, second in zip(corners, np.roll(corners, -1, 0)):
        edge = second - first
        matrix = np.array([[back[0], -edge[0]], [back[1], -edge[1]]])
        if abs(np.linalg.det(matrix)) < 1e-9:
            continue
        t, s = np.linalg.solve(matrix, first - centre)
        if t > 0 and 0 <= s <= 1:
            reach = max(reach, t)
    one_mm = np.linalg.norm(np.subtract(*to_frame([[flat_size[0] / 2, flat_size[1] / 2],
                                                    [flat_size[0] / 2 + plan["pxPerMm"], flat_size[1] / 2]])))
    tip = centre + back * (reach - 3 * one_mm)
    layer = hands.thumb_layer(rng, plan["frame"], tip, -back, 16 * one_mm)
    return layer, {"tip": [round(float(c)) for c in tip]}


def _glare(plan, to_frame, number_box, flat_size):
    width, height = plan["frame"]
    box = number_box or (flat_size[0] * 0.2, flat_size[1] * 0.3, flat_size[0] * 0.8, flat_size[1] * 0.36)
    ends = to_frame([[box[0], (box[1] + box[3]) / 2], [box[2], (box[1] + box[3]) / 2],
                     [(box[0] + box[2]) / 2, box[1]], [(box[0] + box[2]) / 2, box[3]]])
    centre = ends[:2].mean(0)
    across = ends[3] - ends[2]
    along = ends[1] - ends[0]
    length = np.linalg.norm(along)
    if plan["glare"] == "beside":
        centre = centre + across / max(1e-6, np.linalg.norm(across)) * np.linalg.norm(across) * 2.2
        strength = 0.85
    else:
        strength = 0.6
    angle = math.degrees(math.atan2(along[1], along[0]))
    field = camera.glare_field(width, height, centre, (length * 0.45, np.linalg.norm(across) * 1.3), angle, strength)
    return field, {"where": plan["glare"], "centre": [round(float(c)) for c in centre], "strength": strength}


def build(scene):
    """Renders one scene: returns (plan, flat image, Shot, truth)."""
    plan = scene_plan.plan(scene)
    rng = np.random.default_rng(plan["seed"])
    printed = paper_prints.LAYOUTS[plan["kind"]](rng, plan["pxPerMm"], plan["faces"])
    flat, paper_detail = paper_stock.finish_paper(rng, printed, plan["pxPerMm"], plan["paper"], plan["ink"],
                                                  plan["fade"], plan["stamp"])
    frame = plan["frame"]
    at_origin, _ = paper_pose.corners_for(flat.size, frame, plan["angle"], plan["fill"], (0, 0), plan["tilt"],
                                          plan["tiltEdge"])
    pose = {key: plan[key] for key in ("angle", "fill", "tilt", "tiltEdge", "bow", "arch", "creases", "light")}
    pose["centre"] = _centre(rng, at_origin, frame)
    pose["teeth"] = 0 if plan["kind"] == "a4-invoice" else 1.6 * plan["pxPerMm"]
    layer, to_frame, corners = paper_pose.place_paper(rng, flat, frame, pose)
    clear = (corners[:, 0].min() - 40, corners[:, 1].min() - 40, corners[:, 0].max() + 40, corners[:, 1].max() + 40)
    table = tables.make_table(plan["table"], rng, frame[0], frame[1], clear)
    light = camera.light_field(frame[0], frame[1], plan["level"], plan["gradient"], plan["vignette"])
    number_box = printed["marks"].get("number")
    setup = {"table": plan["table"], "paper": paper_detail, "fonts": plan["faces"], "angle": round(plan["angle"], 1),
             "fill": round(plan["fill"], 2), "tilt": round(plan["tilt"], 2), "tiltEdge": plan["tiltEdge"],
             "corners": [[round(float(x)), round(float(y))] for x, y in corners],
             "paperArea": round(float(_area(corners) / (frame[0] * frame[1])), 3),
             "light": round(plan["level"], 2), "cast": plan["cast"], "noise": round(plan["noise"], 1),
             "jpegQuality": plan["quality"], "soft": plan["soft"], "slideFrom": plan["slideFrom"]}
    if number_box is not None:
        setup["numberBox"] = [[round(float(x)), round(float(y))] for x, y in
                              to_frame([number_box[:2], number_box[2:]])]
    if plan["bow"]:
        setup["curl"] = {"amount": round(plan["bow"], 3), "arch": plan["arch"]}
    if plan["creases"]:
        setup["creases"] = plan["creases"]
    glare = None
    if plan["glare"]:
        glare, setup["glare"] = _glare(plan, to_frame, number_box, flat.size)
    layers = [(layer, True, True)]
    if plan["thumb"]:
        thumb, setup["thumb"] = _thumb(rng, plan, flat.size, to_frame, number_box)
        if thumb is not None:
            layers.append((thumb, False, True))
    elif plan["pusher"]:
        pusher, setup["pusher"] = _pusher(rng, plan, corners, to_frame, flat.size)
        if pusher is not None:
            layers.append((pusher, False, False))
    shot = camera.Shot(rng, table, layers, light, plan["cast"], glare, plan["soft"], plan["noise"], plan["focusBlur"])
    truth = {"scene": scene, "set": "hard" if plan["hard"] else "standard", "frame": frame, "kind": plan["kind"],
             "conditions": plan["conditions"], "invoiceNumber": printed["number"],
             "invoicePeriod": printed["period"], "total": printed["total"],
             "category": "valid" if printed["number"] else "suspect", "setup": setup}
    if printed.get("printedNumber"):
        setup["printedNumber"] = printed["printedNumber"]
    return plan, flat, shot, truth


def _area(corners):
    x, y = corners[:, 0], corners[:, 1]
    return 0.5 * abs(np.dot(x, np.roll(y, 1)) - np.dot(y, np.roll(x, 1)))


def film(plan, shot, out):
    """The empty table, the paper (and any thumb or pushing finger with it) sliding in with easing,
    the pushing finger drawn back, then the still."""
    width, height = plan["frame"]
    paper = shot.layers[0][0]
    h, w = paper.alpha.shape
    start = {"bottom": (0, height - paper.y0 + 2), "top": (0, -(paper.y0 + h) - 2),
             "left": (-(paper.x0 + w) - 2, 0), "right": (width - paper.x0 + 2, 0)}[plan["slideFrom"]]
    count = len(shot.layers)
    for index in range(EMPTY_FRAMES):
        _write(out, shot.expose([None] * count, index + 1))
    frames = plan["slideFrames"]
    pushed = not all(shot.in_still)
    for index in range(1, frames):
        eased = 1 - (1 - index / frames) ** 3
        offset = (int(round(start[0] * (1 - eased))), int(round(start[1] * (1 - eased))))
        _write(out, shot.expose([offset] * count, index + 1))
    if pushed:
        # The paper lies still while the finger lifts away along the way it came.
        back = _slide_direction(plan) * max(width, height) * 0.08
        for step in range(1, WITHDRAW_FRAMES):
            moved = (int(round(back[0] * step)), int(round(back[1] * step)))
            _write(out, shot.expose([(0, 0) if kept else moved for kept in shot.in_still], frames + step))
    # The last frame is the still exactly: the same offsets and the still's noise field.
    _write(out, shot.still())


def _write(out, rgb):
    height, width = rgb.shape[:2]
    frame = np.empty((height, width, 4), np.uint8)
    frame[..., :3] = rgb
    frame[..., 3] = 255
    out.write(frame.tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--count", type=int, default=scene_plan.SCENES)
    parser.add_argument("--film", action="store_true", help="write one scene's film to standard output")
    args = parser.parse_args()
    if args.first < 0 or args.count < 1:
        parser.error("--first must be 0 or more and --count 1 or more")
    if args.film and args.count != 1:
        parser.error("--film renders one scene: use --count 1")
    os.makedirs(args.outdir, exist_ok=True)
    truths = []
    for scene in range(args.first, args.first + args.count):
        plan, flat, shot, truth = build(scene)
        flat.save(os.path.join(args.outdir, "%d.flat.png" % scene))
        still = shot.still()
        Image.fromarray(still).save(os.path.join(args.outdir, "%d.frame.jpg" % scene), quality=plan["quality"])
        truths.append(truth)
        if args.film:
            film(plan, shot, sys.stdout.buffer)
            sys.stdout.buffer.flush()
    with open(os.path.join(args.outdir, "scenes.json"), "w", encoding="utf-8") as handle:
        json.dump(truths, handle, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
