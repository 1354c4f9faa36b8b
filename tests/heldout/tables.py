"""The surfaces a receipt is laid on: wood, desks, checked and striped cloths, a floral cloth, a
cloth of lattice and dots, and a cluttered desk with a mug, a phone, a pen and notes on it.
Each returns an (h, w, 3) float array 0-255 at the frame's size."""

import math

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

from paper_stock import smooth_noise


def _grain(rng, height, width, amount):
    return rng.normal(0, amount, (height, width)).astype(np.float32)


def wood(rng, width, height):
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    plank = max(80, int(height / rng.uniform(3, 6)))
    # Grain runs along the planks: the warp changes slowly along x and a little faster across.
    warp = np.asarray(Image.fromarray((rng.random((max(2, height // 40), max(2, width // 300))) * 255)
                                      .astype(np.uint8)).resize((width, height), Image.BICUBIC), np.float32) / 255
    period = rng.uniform(5, 11)
    rings = np.sin((ys + warp * 60) / period + np.sin(xs / rng.uniform(200, 400)) * 1.5) * 0.5 + 0.5
    rings = rings ** 3
    fibres = np.asarray(Image.fromarray((rng.random((height, max(2, width // 40))) * 255).astype(np.uint8))
                        .resize((width, height), Image.BILINEAR), np.float32) / 255
    tone = 0.8 - 0.16 * rings + 0.1 * fibres + (smooth_noise(rng, height, width, 120) - 0.5) * 0.15 \
        + _grain(rng, height, width, 0.015)
    seams = (ys.astype(np.int32) % plank) < 3
    tone[seams] *= 0.55
    base = np.array(rng.choice([[150, 98, 58], [178, 128, 82], [118, 74, 44]]), np.float32)
    return tone[..., None] * base[None, None, :]


def plain_desk(colour, roughness):
    def make(rng, width, height):
        shade = 1 + (smooth_noise(rng, height, width, 200) - 0.5) * 0.06 + _grain(rng, height, width, roughness)
        return shade[..., None] * np.array(colour, np.float32)[None, None, :]
    return make


def _weave(rng, width, height):
    """Cloth: a fine weave and soft folds."""
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    weave = 1 - 0.05 * ((xs.astype(np.int32) + ys.astype(np.int32)) % 3 == 0)
    folds = 1 + (smooth_noise(rng, height, width, 140) - 0.5) * 0.22
    return weave * folds + _grain(rng, height, width, 0.02)


def gingham(colour):
    def make(rng, width, height):
        ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
        period = max(24, int(min(width, height) / rng.uniform(8, 16)))
        angle = math.radians(rng.uniform(-12, 12))
        a = xs * math.cos(angle) + ys * math.sin(angle)
        b = -xs * math.sin(angle) + ys * math.cos(angle)
        band_a = (a % period) < period / 2
        band_b = (b % period) < period / 2
        # Where two coloured bands cross the colour is full; one band gives half; none white.
        strength = 0.5 * band_a + 0.5 * band_b
        white = np.array([240, 238, 232], np.float32)
        mix = white + (np.array(colour, np.float32) - white) * strength[..., None]
        return mix * _weave(rng, width, height)[..., None]
    return make


def green_checks(rng, width, height):
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    period = max(30, int(min(width, height) / rng.uniform(6, 10)))
    dark = np.array([24, 70, 38], np.float32)
    light = np.array([70, 140, 80], np.float32)
    check = ((xs // period + ys // period) % 2)[..., None]
    out = dark + (light - dark) * check
    thin = ((xs % period) < 3) | ((ys % period) < 3)
    out[thin] = [210, 200, 90]
    return out * _weave(rng, width, height)[..., None]


def navy_stripes(rng, width, height):
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    period = max(20, int(min(width, height) / rng.uniform(10, 20)))
    angle = math.radians(rng.choice([0, 90, 45]) + rng.uniform(-6, 6))
    a = xs * math.cos(angle) + ys * math.sin(angle)
    stripe = ((a % period) < period * 0.45)[..., None]
    out = np.where(stripe, np.array([28, 36, 78], np.float32), np.array([232, 230, 222], np.float32))
    return out * _weave(rng, width, height)[..., None]


def floral(rng, width, height):
    ground = np.array(rng.choice([[238, 226, 200], [214, 228, 236], [244, 222, 214]]), np.float32)
    image = Image.new("RGB", (width, height), tuple(int(c) for c in ground))
    draw = ImageDraw.Draw(image)
    size = max(14, int(min(width, height) / rng.uniform(9, 14)))
    palette = [(200, 50, 70), (236, 150, 170), (240, 190, 60), (150, 90, 170), (230, 110, 50)]
    for _ in range(int(width * height / (size * size) * 0.9)):
        cx, cy = rng.uniform(0, width), rng.uniform(0, height)
        r = size * rng.uniform(0.3, 0.55)
        leaf = (int(60 + rng.integers(0, 40)), int(120 + rng.integers(0, 40)), 60)
        turn = rng.uniform(0, math.tau)
        draw.ellipse((cx + math.cos(turn) * r * 1.6 - r * 0.5, cy + math.sin(turn) * r * 1.6 - r * 0.3,
                      cx + math.cos(turn) * r * 1.6 + r * 0.5, cy + math.sin(turn) * r * 1.6 + r * 0.3), fill=leaf)
        colour = palette[int(rng.integers(0, len(palette)))]
        for petal in range(5):
            angle = turn + petal * math.tau / 5
            px, py = cx + math.cos(angle) * r * 0.7, cy + math.sin(angle) * r * 0.7
            draw.ellipse((px - r * 0.55, py - r * 0.55, px + r * 0.55, py + r * 0.55), fill=colour)
        draw.ellipse((cx - r * 0.3, cy - r * 0.3, cx + r * 0.3, cy + r * 0.3), fill=(250, 220, 90))
    image = image.filter(ImageFilter.GaussianBlur(0.8))
    return np.asarray(image, np.float32) * _weave(rng, width, height)[..., None]


def lattice_dots(rng, width, height):
    """A tablecloth of our own: a mustard ground, a teal diamond lattice and white dots in its cells."""
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    period = max(30, int(min(width, height) / rng.uniform(6, 11)))
    a = (xs + ys) % period
    b = (xs - ys) % period
    out = np.empty((height, width, 3), np.float32)
    out[:] = [214, 168, 60]
    lattice = (a < period * 0.08) | (b < period * 0.08)
    out[lattice] = [30, 120, 124]
    ca = a - period / 2
    cb = b - period / 2
    dots = (ca * ca + cb * cb) < (period * 0.14) ** 2
    out[dots] = [246, 242, 230]
    return out * _weave(rng, width, height)[..., None]


def cluttered(rng, width, height, keep_clear=None):
    """A grey desk with objects on it, each with its shadow, placed apart and away from
    `keep_clear` (x0, y0, x1, y1)."""
    desk = plain_desk([128, 124, 118], 0.03)(rng, width, height)
    things = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    draw = ImageDraw.Draw(things)
    unit = min(width, height)
    taken = [keep_clear] if keep_clear is not None else []

    def spot(w, h):
        for _ in range(80):
            x, y = rng.uniform(-w * 0.3, width - w * 0.7), rng.uniform(-h * 0.3, height - h * 0.7)
            if all(x > box[2] or x + w < box[0] or y > box[3] or y + h < box[1] for box in taken):
                taken.append((x - 10, y - 10, x + w + 10, y + h + 10))
                return x, y
        return None

    # A mug seen from above: handle, rim, coffee.
    r = unit * 0.11
    where = spot(2.7 * r, 2.1 * r)
    if where:
        x, y = where
        draw.ellipse((x + r * 1.85, y + r * 0.75, x + r * 2.65, y + r * 1.35), outline=(230, 230, 225, 255),
                     width=int(r * 0.16))
        draw.ellipse((x, y, x + 2 * r, y + 2 * r), fill=(236, 234, 228, 255))
        draw.ellipse((x + r * 0.18, y + r * 0.18, x + r * 1.82, y + r * 1.82), fill=(70, 42, 24, 255))
        draw.ellipse((x + r * 0.5, y + r * 0.45, x + r * 0.9, y + r * 0.65), fill=(120, 86, 60, 255))
    # A phone, dark glass with a reflection.
    w, h = unit * 0.16, unit * 0.33
    where = spot(w, h)
    if where:
        x, y = where
        draw.rounded_rectangle((x, y, x + w, y + h), radius=w * 0.15, fill=(22, 24, 28, 255))
        draw.polygon([(x + w * 0.15, y + h * 0.08), (x + w * 0.55, y + h * 0.08), (x + w * 0.15, y + h * 0.5)],
                     fill=(60, 64, 72, 255))
    # Sticky notes with scribbles.
    for colour in ((250, 230, 90, 255), (250, 170, 190, 255)):
        s = unit * 0.14
        where = spot(s, s)
        if where:
            x, y = where
            draw.rectangle((x, y, x + s, y + s), fill=colour)
            for line in range(3):
                ly = y + s * (0.3 + 0.2 * line)
                draw.line((x + s * 0.12, ly, x + s * rng.uniform(0.5, 0.88), ly + rng.uniform(-3, 3)),
                          fill=(40, 40, 120, 255), width=max(1, int(unit / 400)))
    # Pens and a key.
    for _ in range(2):
        length = unit * rng.uniform(0.25, 0.4)
        angle = rng.uniform(0, math.pi)
        dx, dy = math.cos(angle) * length, math.sin(angle) * length
        where = spot(abs(dx) + 10, abs(dy) + 10)
        if where:
            x, y = where
            x0, y0 = (x, y) if dx >= 0 else (x - dx, y)
            thick = max(4, int(unit * 0.016))
            colour = tuple(int(c) for c in rng.integers(20, 200, 3)) + (255,)
            draw.line((x0, y0, x0 + dx, y0 + dy), fill=colour, width=thick)
            draw.line((x0 + dx * 0.8, y0 + dy * 0.8, x0 + dx, y0 + dy), fill=(200, 200, 205, 255), width=thick)
    k = unit * 0.05
    where = spot(k * 2.6, k * 1.2)
    if where:
        x, y = where
        draw.ellipse((x, y, x + k, y + k), outline=(190, 180, 150, 255), width=max(2, int(k * 0.25)))
        draw.line((x + k, y + k / 2, x + k * 2.4, y + k / 2), fill=(190, 180, 150, 255), width=max(2, int(k * 0.3)))
    alpha = things.getchannel("A")
    blur = max(3, int(unit * 0.012))
    shadow = alpha.transform(alpha.size, Image.AFFINE, (1, 0, -blur, 0, 1, -int(blur * 1.4))) \
        .filter(ImageFilter.GaussianBlur(blur))
    desk *= 1 - 0.5 * (np.asarray(shadow, np.float32) / 255)[..., None]
    objects = np.asarray(things.filter(ImageFilter.GaussianBlur(0.7)), np.float32)
    cover = objects[..., 3:] / 255
    return desk * (1 - cover) + objects[..., :3] * cover


TABLES = {
    "wood": wood,
    "dark-desk": plain_desk([44, 42, 44], 0.04),
    "white-desk": plain_desk([226, 226, 222], 0.015),
    "red-gingham": gingham([196, 36, 40]),
    "blue-gingham": gingham([40, 80, 180]),
    "green-checks": green_checks,
    "navy-stripes": navy_stripes,
    "floral": floral,
    "lattice-dots": lattice_dots,
    "cluttered": cluttered,
}


def make_table(name, rng, width, height, keep_clear=None):
    if name == "cluttered":
        return cluttered(rng, width, height, keep_clear)
    return TABLES[name](rng, width, height)
