"""Drawing a printed slip line by line: fonts, mixed Chinese and Latin runs, rules, barcodes and
QR-like squares. Chinese comes from the AR PL and WenQuanYi faces, digits and Latin from
monospace faces, as a receipt printer sets them (no Noto CJK)."""

import numpy as np
from PIL import Image, ImageDraw, ImageFont

CJK_FACES = {
    "ming": ("/usr/share/fonts/truetype/arphic/uming.ttc", 0),
    "kai": ("/usr/share/fonts/truetype/arphic/ukai.ttc", 0),
    "zenhei": ("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0),
    "microhei": ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0),
}
MONO_FACES = {
    "dejavu": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "liberation": "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
    # A Courier-like face, heavy as a worn print head leaves it.
    "nimbusmono": "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Bold.otf",
}
# Bold lines (the number, the period, totals) take a face whose hyphen and J print unambiguously,
# as a printer's heading font does; a Courier-like face's long hyphen prints like the Chinese 一.
BOLD_FACES = {
    "dejavu": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "liberation": "/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf",
}

_cache = {}


def font(path, size, index=0):
    key = (path, size, index)
    if key not in _cache:
        _cache[key] = ImageFont.truetype(path, size, index=index)
    return _cache[key]


def _runs(text):
    """Splits text into (is_cjk, piece) runs; a space joins the run it follows."""
    runs = []
    for char in text:
        cjk = ord(char) > 0x2e7f
        if runs and (runs[-1][0] == cjk or char == " "):
            runs[-1][1] += char
        else:
            runs.append([cjk, char])
    return runs


class Slip:
    """A paper of a fixed width in millimetres, printed top to bottom in ink coverage (0-255)."""

    def __init__(self, width_mm, px_per_mm, cjk="ming", mono="dejavu", bold="dejavu", max_height_mm=420,
                 margin_mm=3):
        self.px = px_per_mm
        self.width = int(round(width_mm * px_per_mm))
        self.ink = Image.new("L", (self.width, int(max_height_mm * px_per_mm)), 0)
        self.draw = ImageDraw.Draw(self.ink)
        self.cjk_path = CJK_FACES[cjk]
        self.mono_path = MONO_FACES[mono]
        self.bold_path = BOLD_FACES[bold]
        self.margin = int(margin_mm * px_per_mm)
        self.y = self.margin
        self.marks = {}  # name -> (x0, y0, x1, y1) in paper pixels

    def _fonts(self, size_px, bold):
        cjk = font(self.cjk_path[0], size_px, self.cjk_path[1])
        mono = font(self.bold_path if bold else self.mono_path, size_px)
        return cjk, mono

    def measure(self, text, size_mm, bold=False):
        size = max(6, int(round(size_mm * self.px)))
        cjk, mono = self._fonts(size, bold)
        return sum((cjk if is_cjk else mono).getlength(piece) for is_cjk, piece in _runs(text))

    def put(self, text, size_mm, x, bold=False, mark=None):
        """Draws one line at x on the current line; returns its right edge."""
        size = max(6, int(round(size_mm * self.px)))
        cjk, mono = self._fonts(size, bold)
        # Chinese faces have no bold: a one-pixel stroke thickens them as a heavy print head does.
        stroke = max(1, size // 28) if bold else 0
        left = x
        for is_cjk, piece in _runs(text):
            font = cjk if is_cjk else mono
            width = stroke if (is_cjk and bold) else 0
            self.draw.text((x, self.y), piece, font=font, fill=255, stroke_width=width, stroke_fill=255)
            x += font.getlength(piece)
        if mark:
            self.marks[mark] = (int(left), self.y, int(x) + 1, self.y + size)
        return x

    def line(self, text, size_mm, align="left", bold=False, mark=None, indent_mm=0, gap_mm=None):
        width = self.measure(text, size_mm, bold)
        if align == "center":
            x = (self.width - width) / 2
        elif align == "right":
            x = self.width - self.margin - width
        else:
            x = self.margin + indent_mm * self.px
        self.put(text, size_mm, x, bold, mark)
        self.y += int(round((size_mm * 1.35 if gap_mm is None else size_mm + gap_mm) * self.px))

    def pair(self, left, right, size_mm, bold=False, mark=None):
        """Two texts on one line: the first at the left margin, the second flush right."""
        self.put(left, size_mm, self.margin, bold)
        width = self.measure(right, size_mm, bold)
        self.put(right, size_mm, self.width - self.margin - width, bold, mark)
        self.y += int(round(size_mm * 1.35 * self.px))

    def columns(self, cells, stops_mm, size_mm):
        """Cells at tab stops (mm from the left margin); a negative stop right-aligns at its magnitude."""
        for text, stop in zip(cells, stops_mm):
            if stop < 0:
                x = self.margin + (-stop) * self.px - self.measure(text, size_mm)
            else:
                x = self.margin + stop * self.px
            self.put(text, size_mm, x)
        self.y += int(round(size_mm * 1.4 * self.px))

    def gap(self, mm):
        self.y += int(round(mm * self.px))

    def rule(self, dashed=True):
        y = self.y + int(self.px)
        step = int(self.px * 1.6)
        for x in range(self.margin, self.width - self.margin, step if dashed else 1):
            self.draw.line((x, y, min(x + (step // 2 if dashed else 1), self.width - self.margin), y),
                           fill=255, width=max(1, int(self.px / 5)))
        self.y += int(self.px * 2.5)

    def barcode(self, rng, height_mm, width_mm=None):
        """A 1-D barcode: random bar widths of one to three modules, quiet zones at both ends."""
        width = int((width_mm or (self.width / self.px - 10)) * self.px)
        module = max(1, int(self.px / 4))
        x = (self.width - width) // 2
        end = x + width
        dark = True
        while x < end:
            run = int(rng.integers(1, 4)) * module
            if dark:
                self.draw.rectangle((x, self.y, min(x + run, end) - 1, self.y + int(height_mm * self.px)), fill=255)
            x += run
            dark = not dark
        self.y += int((height_mm + 1.5) * self.px)

    def qr_pair(self, rng, side_mm):
        """Two square codes side by side, each with three finder squares and random modules."""
        side = int(side_mm * self.px)
        cells = 29
        cell = max(1, side // cells)
        side = cell * cells
        room = self.width - 2 * self.margin
        for left in (self.margin + (room // 2 - side) // 2, self.margin + room // 2 + (room // 2 - side) // 2):
            grid = rng.random((cells, cells)) < 0.5
            for fy, fx in ((0, 0), (0, cells - 7), (cells - 7, 0)):
                grid[fy:fy + 7, fx:fx + 7] = False
                grid[fy, fx:fx + 7] = grid[fy + 6, fx:fx + 7] = True
                grid[fy:fy + 7, fx] = grid[fy:fy + 7, fx + 6] = True
                grid[fy + 2:fy + 5, fx + 2:fx + 5] = True
                # The separator around each finder stays white.
                if fy == 0:
                    grid[7, max(0, fx - 1):fx + 8] = False
                else:
                    grid[fy - 1, fx:fx + 8] = False
                if fx == 0:
                    grid[fy:fy + 8 if fy == 0 else fy + 7, 7] = False
                else:
                    grid[0:8, fx - 1] = False
            ys, xs = np.nonzero(grid)
            for gy, gx in zip(ys, xs):
                x0, y0 = left + gx * cell, self.y + gy * cell
                self.draw.rectangle((x0, y0, x0 + cell - 1, y0 + cell - 1), fill=255)
        self.y += side + int(2 * self.px)

    def finish(self, min_height_mm=0):
        """The printed ink cropped to the used length plus a bottom margin."""
        height = max(self.y + self.margin * 2, int(min_height_mm * self.px))
        return self.ink.crop((0, 0, self.width, height))
