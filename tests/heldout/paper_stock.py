"""The printed paper as a scanner sees it: paper colour and fibre, ink density of a thermal or
register head (banded, faded), and a red ink stamp pressed over part of the print."""

import numpy as np
from PIL import Image, ImageDraw

from print_tools import CJK_FACES, font

PAPERS = {
    "white": (246, 246, 242),
    "yellowish": (242, 234, 205),
    "pink": (246, 226, 228),
    "blue": (222, 234, 246),
}
INKS = {"thermal": (28, 28, 34), "register": (40, 34, 70), "laser": (18, 18, 18)}
STAMP_INK = np.array([196, 38, 52], np.float32)
STAMP_WORDS = ["收訖", "已付款", "付訖", "驗收章"]


def smooth_noise(rng, height, width, scale):
    """Low-frequency noise in [0, 1]: a coarse random grid enlarged smoothly."""
    small = (rng.random((max(2, height // scale), max(2, width // scale))) * 255).astype(np.uint8)
    return np.asarray(Image.fromarray(small).resize((width, height), Image.BICUBIC), np.float32) / 255


def _stamp(rng, size, marks, px_per_mm):
    """A red stamp's coverage: a ring with words, pressed unevenly, away from the invoice number."""
    width, height = size
    radius = int(min(width * 0.3, 13 * px_per_mm))
    layer = Image.new("L", (radius * 2 + 4, radius * 2 + 4), 0)
    draw = ImageDraw.Draw(layer)
    line = max(2, int(px_per_mm * 0.8))
    draw.ellipse((2, 2, radius * 2 + 1, radius * 2 + 1), outline=255, width=line)
    draw.ellipse((2 + line * 2, 2 + line * 2, radius * 2 + 1 - line * 2, radius * 2 + 1 - line * 2), outline=255,
                 width=max(1, line // 2))
    word = STAMP_WORDS[int(rng.integers(0, len(STAMP_WORDS)))]
    face = font(CJK_FACES["kai"][0], int(radius * 1.1 / len(word) * 1.2))
    box = draw.textbbox((0, 0), word, font=face)
    draw.text((radius + 2 - (box[2] - box[0]) / 2 - box[0], radius + 2 - (box[3] - box[1]) / 2 - box[1]), word,
              font=face, fill=255, stroke_width=1, stroke_fill=255)
    layer = layer.rotate(float(rng.uniform(-35, 35)), resample=Image.BICUBIC)
    avoid = marks.get("number")
    for _ in range(40):
        x = int(rng.integers(0, max(1, width - layer.width)))
        y = int(rng.integers(int(height * 0.25), max(int(height * 0.25) + 1, height - layer.height)))
        if avoid is None or x > avoid[2] or x + layer.width < avoid[0] or y > avoid[3] or y + layer.height < avoid[1]:
            break
    coverage = np.zeros((height, width), np.float32)
    coverage[y:y + layer.height, x:x + layer.width] = np.asarray(layer, np.float32)[:height - y, :width - x] / 255
    return coverage, (x, y, x + layer.width, y + layer.height)


def finish_paper(rng, printed, px_per_mm, paper="white", ink="thermal", fade=0.0, stamp=False):
    """The flat print (RGB) from the ink coverage; returns (image, detail)."""
    coverage = np.asarray(printed["ink"], np.float32) / 255
    height, width = coverage.shape
    base = np.array(PAPERS[paper], np.float32)
    fibre = (rng.normal(0, 2.2, (height, width)) + (smooth_noise(rng, height, width, 40) - 0.5) * 6)
    sheet = base[None, None, :] + fibre[:, :, None]
    # A print head lays ink in rows: density varies by row band and a little along it.
    bands = smooth_noise(rng, height, 8, 6)[:, :1]
    density = 0.9 + 0.1 * bands - fade * (0.55 + 0.45 * smooth_noise(rng, height, width, 25))
    density = np.clip(density, 0.15, 1.0)
    # Faded thermal paper loses some dots altogether; a fresh print only varies in density.
    density *= rng.random((height, width)) > (fade * 0.25 if fade > 0.2 else 0)
    ink_colour = np.array(INKS[ink], np.float32)
    alpha = (coverage * density)[:, :, None]
    out = sheet * (1 - alpha) + ink_colour * alpha
    detail = {"paper": paper, "ink": ink, "fade": round(float(fade), 2)}
    if stamp:
        mark, box = _stamp(rng, (width, height), printed["marks"], px_per_mm)
        pressed = mark * (0.55 + 0.4 * smooth_noise(rng, height, width, 12))
        # Stamp ink is a dye over the print: it multiplies what is beneath.
        tint = STAMP_INK / 255
        out = out * (1 - pressed[:, :, None] * (1 - tint[None, None, :]))
        detail["stamp"] = list(box)
    return Image.fromarray(np.clip(out, 0, 255).astype(np.uint8)), detail
