"""A thumb holding the paper down at one edge: a skin-coloured rounded finger, lit as a cylinder,
with its nail near the tip and a soft shadow beside it. Returned as a layer like the paper's."""

import numpy as np
from PIL import Image, ImageFilter

from paper_pose import PaperLayer

SKINS = [(224, 172, 142), (206, 150, 116), (238, 196, 170), (176, 120, 88)]


def thumb_layer(rng, frame_size, tip, direction, width):
    """A thumb whose tip is at `tip` (frame pixels), reaching along unit `direction` (from the hand
    towards the tip), `width` pixels wide."""
    dx, dy = direction
    # The finger runs back off the frame: the hand it belongs to is out of view.
    exits = [(-tip[0] if dx > 0 else frame_size[0] - tip[0]) / -dx if abs(dx) > 1e-6 else float("inf"),
             (-tip[1] if dy > 0 else frame_size[1] - tip[1]) / -dy if abs(dy) > 1e-6 else float("inf")]
    length = max(width * 3.4, min(exits) + width)
    base = (tip[0] - dx * length, tip[1] - dy * length)
    margin = width * 1.2
    x0 = int(max(0, min(tip[0], base[0]) - margin))
    y0 = int(max(0, min(tip[1], base[1]) - margin))
    x1 = int(min(frame_size[0], max(tip[0], base[0]) + margin))
    y1 = int(min(frame_size[1], max(tip[1], base[1]) + margin))
    if x1 - x0 < 4 or y1 - y0 < 4:
        return None
    ys, xs = np.mgrid[y0:y1, x0:x1].astype(np.float32)
    # t: distance back from the tip along the finger; r: signed distance across it.
    t = (tip[0] - xs) * dx + (tip[1] - ys) * dy
    r = -(xs - tip[0]) * dy + (ys - tip[1]) * dx
    radius = width / 2 * (1 + 0.18 * np.clip(t / length, 0, 1))
    # The tip is a half disc; behind it the finger runs straight.
    half = np.where(t < radius, np.sqrt(np.maximum(0, radius * radius - (radius - np.maximum(t, 0)) ** 2)), radius)
    edge = half - np.abs(r)
    alpha = np.clip(edge + 0.5, 0, 1) * (t > -0.5) * (t < length)
    across = np.clip(np.abs(r) / np.maximum(half, 1e-3), 0, 1)
    roundness = np.sqrt(1 - across * across)
    side = r / np.maximum(half, 1e-3)
    shade = 0.5 + 0.45 * roundness ** 0.7 + 0.08 * side
    skin = np.array(SKINS[int(rng.integers(0, len(SKINS)))], np.float32)
    rgb = skin[None, None, :] * shade[..., None]
    # The nail: a paler, glossier oval just behind the tip.
    nail_t = (t - width * 0.45) / (width * 0.38)
    nail_r = r / (width * 0.3)
    nail = np.clip((1 - nail_t * nail_t - nail_r * nail_r) * 6, 0, 1)
    nail_colour = np.array([236, 200, 196], np.float32) * (0.8 + 0.25 * roundness[..., None])
    rgb = rgb * (1 - nail[..., None] * 0.8) + nail_colour * nail[..., None] * 0.8
    shine = np.exp(-((nail_t + 0.3) ** 2 * 6 + (nail_r - 0.3) ** 2 * 8)) * nail
    rgb += shine[..., None] * 50
    # A few skin lines across the knuckle.
    creases = np.abs(np.sin(t / (width * 0.05))) > 0.97
    rgb[creases & (t > width * 1.3) & (t < width * 1.8)] *= 0.88
    shadow_image = Image.fromarray((alpha * 255).astype(np.uint8))
    blur = max(3, int(width * 0.18))
    shadow_image = shadow_image.transform(shadow_image.size, Image.AFFINE,
                                          (1, 0, -int(blur * 0.8), 0, 1, -int(blur * 1.1)))
    shadow = np.asarray(shadow_image.filter(ImageFilter.GaussianBlur(blur)), np.float32) / 255 * 0.5
    return PaperLayer(x0, y0, np.clip(rgb, 0, 255), alpha, shadow)
