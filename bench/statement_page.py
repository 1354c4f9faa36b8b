#!/usr/bin/python3
"""A statement page of 40 invoice-number-shaped rows, for the reader's worst case of checking
numbers: every row holds a number, so every one is a line the reader may read again.

Usage: statement_page.py FOLDER  (writes FOLDER/9000.crop.jpg and FOLDER/scenes.json, the form
`ocr_scene_report.sh --photos FOLDER --sets statement` reads)."""

import json
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
ROWS = 40


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(9000)
    letters = "ABCDEFGHJKLMNPQRSTUVWXYZ"
    numbers = ["%s%s-%08d" % (rng.choice(letters), rng.choice(letters), rng.randrange(10 ** 8)) for _ in range(ROWS)]
    width, pitch = 1400, 46
    page = Image.new("L", (width, 120 + ROWS * pitch), 250)
    draw = ImageDraw.Draw(page)
    font = ImageFont.truetype(FONT, 28)
    draw.text((60, 40), "STATEMENT 2026-11/12", font=font, fill=20)
    for i, number in enumerate(numbers):
        draw.text((60, 100 + i * pitch), "%2d  %s  2026-12-%02d  NT$ %5d" % (i + 1, number, 1 + i % 28, rng.randrange(20, 9000)),
                  font=font, fill=25)
    page.convert("RGB").save(os.path.join(folder, "9000.crop.jpg"), quality=85)
    truth = [{"scene": 9000, "set": "statement", "kind": "statement", "frame": list(page.size),
              "conditions": ["statement"], "invoiceNumber": numbers[0], "invoicePeriod": None, "total": 0,
              "category": "valid"}]
    with open(os.path.join(folder, "scenes.json"), "w", encoding="utf8") as f:
        json.dump(truth, f)


if __name__ == "__main__":
    main()
