"""Test videos of a receipt being laid on a table: the table alone, then the paper sliding in and
slowing to a stop, then the still scene, as a camera sees a user put a receipt down.

The receipt (printed with GStreamer's text overlay, turned as a receipt slid under the camera
lies) is painted once on black; each frame is the table with the paper's rows pasted in at its
position of the moment. The table is plain or a printed cloth (red gingham).
"""

import math
import os
import subprocess

WIDTH, HEIGHT, FPS = 1280, 960, 15
INK = 0xff1e1e23
RECEIPT_NUMBER = "AB-12345678"
TURN_DEGREES = 12

# The scene's timeline in seconds: the table alone, then the paper's slide, then still.
EMPTY_SECONDS = 1.0
SLIDE_SECONDS = 2.2
STILL_SECONDS = 56.8

TABLES = ("plain", "gingham")


def _receipt_on_black(path):
    """The turned receipt on black at the frame's size, as raw RGBx bytes in `path`."""
    paper_w, paper_h = 560, 720
    margin_x, margin_y = 260, 220
    paper_x, paper_y = (WIDTH - paper_w) // 2 + margin_x, 120 + margin_y
    rules = (112, 222, 560)

    def solid(colour, w, h):
        return ["videotestsrc", "num-buffers=1", "pattern=solid-color", "foreground-color=%d" % colour,
                "!", "video/x-raw,width=%d,height=%d,framerate=%d/1" % (w, h, FPS)]

    def text(words, font, top, left=None):
        place = ["halignment=center"] if left is None else ["halignment=left", "xpad=%d" % left]
        return ["!", "textoverlay", "text=" + words, "font-desc=" + font, "valignment=top", "ypad=%d" % top,
                "color=%d" % INK, "draw-shadow=false", "draw-outline=false", "shaded-background=false"] + place

    pads = ["sink_1::xpos=%d" % paper_x, "sink_1::ypos=%d" % paper_y]
    for index, top in enumerate(rules, start=2):
        pads += ["sink_%d::xpos=%d" % (index, paper_x + 40), "sink_%d::ypos=%d" % (index, paper_y + top)]
    command = ["gst-launch-1.0", "-q", "compositor", "name=scene", "background=black"] + pads + [
        "!", "videoconvert", "!", "video/x-raw,format=RGBx",
        "!", "rotate", "angle=%f" % math.radians(TURN_DEGREES),
        "!", "videocrop", "left=%d" % margin_x, "right=%d" % margin_x, "top=%d" % margin_y, "bottom=%d" % margin_y,
        "!", "videoconvert", "!", "video/x-raw,format=RGBx", "!", "filesink", "location=" + path]
    command += solid(0xff000000, WIDTH + 2 * margin_x, HEIGHT + 2 * margin_y) + ["!", "scene.sink_0"]
    command += solid(0xffeceae4, paper_w, paper_h)
    command += text("統一發票", "Noto Sans CJK TC Bold 44", 28)
    command += text(RECEIPT_NUMBER, "Noto Sans Mono Bold 48", 132)
    rows = ("2026-12-14 13:05", "品名　　　數量　金額", "咖啡　　　　1　　65", "麵包　　　　2　　80", "牛奶　　　　1　　45")
    for row, words in enumerate(rows):
        command += text(words, "Noto Sans CJK TC 26", 245 + row * 56, left=48)
    command += text("總計　　　　　　190", "Noto Sans CJK TC Bold 30", 590, left=48)
    command += ["!", "scene.sink_1"]
    for index, _ in enumerate(rules, start=2):
        command += solid(INK, paper_w - 80, 4) + ["!", "scene.sink_%d" % index]
    subprocess.run(command, check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _paper_spans(rgbx):
    """Per row, the first and last column of the paper (anything lighter than the black ground)."""
    spans = []
    for y in range(HEIGHT):
        row = rgbx[y * WIDTH * 4:(y + 1) * WIDTH * 4]
        lit = [x for x in range(0, WIDTH, 2) if row[4 * x] + row[4 * x + 1] + row[4 * x + 2] > 120]
        spans.append((lit[0], lit[-1] + 2) if lit else None)
    return spans


def _table(kind):
    """The table as raw RGBx: a dark plain wood tone, or a red gingham of 24-pixel bands."""
    if kind == "plain":
        return bytes((0x37, 0x3c, 0x46, 0)) * (WIDTH * HEIGHT)
    white, red = (238, 236, 232), (196, 32, 44)
    # Where one band passes the colour is half strength, where two cross it is full.
    colours = {share: bytes(round(w + (r - w) * share) for w, r in zip(white, red)) + b"\0" for share in (0, 0.5, 1)}
    band = 24
    rows = [b"".join(colours[(across + (x // band) % 2) / 2] for x in range(WIDTH)) for across in (0, 1)]
    return b"".join(rows[(y // band) % 2] for y in range(HEIGHT))


def _frame(table, receipt, spans, dx):
    """The table with the paper's rows pasted `dx` pixels to the right of its resting place."""
    frame = bytearray(table)
    for y, span in enumerate(spans):
        if span is None:
            continue
        left, right = span[0] + dx, span[1] + dx
        if left >= WIDTH:
            continue
        right = min(right, WIDTH)
        start = y * WIDTH * 4
        frame[start + left * 4:start + right * 4] = receipt[start + (left - dx) * 4:start + (right - dx) * 4]
    return bytes(frame)


def paint_moving_receipt_video(path, table="plain"):
    """A VP8 WebM of the table, the paper sliding in from the right and slowing to a stop (ease
    out over SLIDE_SECONDS), then the still scene."""
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    raw = path + ".receipt.rgbx"
    _receipt_on_black(raw)
    with open(raw, "rb") as handle:
        receipt = handle.read()
    os.unlink(raw)
    spans = _paper_spans(receipt)
    ground = _table(table)
    encoder = subprocess.Popen(
        ["gst-launch-1.0", "-q", "fdsrc", "fd=0", "blocksize=%d" % (WIDTH * HEIGHT * 4),
         "!", "rawvideoparse", "format=rgbx", "width=%d" % WIDTH, "height=%d" % HEIGHT, "framerate=%d/1" % FPS,
         "!", "videoconvert", "!", "video/x-raw,format=I420",
         "!", "vp8enc", "deadline=1", "cpu-used=16", "static-threshold=1000", "keyframe-max-dist=9999",
         "end-usage=cq", "cq-level=4", "target-bitrate=6000000",
         "!", "webmmux", "!", "filesink", "location=" + path],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        travel = WIDTH
        slide = int(SLIDE_SECONDS * FPS)
        frames = [ground] * int(EMPTY_SECONDS * FPS)
        for index in range(1, slide + 1):
            left = 1 - index / slide
            frames.append(_frame(ground, receipt, spans, int(round(travel * left ** 3))))
        for frame in frames:
            encoder.stdin.write(frame)
        still = _frame(ground, receipt, spans, 0)
        for _ in range(int(STILL_SECONDS * FPS)):
            encoder.stdin.write(still)
        encoder.stdin.close()
        if encoder.wait(timeout=300) != 0:
            raise RuntimeError("encoding failed: %s" % encoder.stderr.read().decode(errors="replace"))
    finally:
        if encoder.poll() is None:
            encoder.kill()
