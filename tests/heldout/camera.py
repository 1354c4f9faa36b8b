"""The camera's side of a scene: the room's light (level, fall-off, colour cast), a specular
glare on the glossy paper, the lens and sensor (a soft webcam's lost detail, sensor noise) and the
composition of table, paper and thumb at any offsets, so the film's frames and the still come from
one function and its last frame is the still."""

import numpy as np
from PIL import Image, ImageFilter

CASTS = {"none": (1.0, 1.0, 1.0), "green": (0.86, 1.04, 0.82), "warm": (1.06, 0.86, 0.6),
         "blue": (0.82, 0.94, 1.12)}
NOISE_FIELDS = 3


def light_field(width, height, level, gradient, vignette):
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    x = xs / width - 0.5
    y = ys / height - 0.5
    field = level * (1 + gradient[0] * x + gradient[1] * y) * (1 - vignette * (x * x + y * y) * 2)
    return field.astype(np.float32)


def glare_field(width, height, centre, radii, angle, strength):
    """A bright elliptical highlight with a saturated core, 0-1."""
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    cos, sin = np.cos(np.radians(angle)), np.sin(np.radians(angle))
    a = ((xs - centre[0]) * cos + (ys - centre[1]) * sin) / radii[0]
    b = (-(xs - centre[0]) * sin + (ys - centre[1]) * cos) / radii[1]
    return (strength * np.minimum(1, 1.35 * np.exp(-(a * a + b * b)))).astype(np.float32)


def _place(image, layer_rgb, alpha, shadow, x, y):
    """Blends a layer into `image` in place with its top-left at (x, y); parts off the frame drop."""
    height, width = image.shape[:2]
    h, w = alpha.shape
    ax0, ay0 = max(0, -x), max(0, -y)
    ax1, ay1 = min(w, width - x), min(h, height - y)
    if ax1 <= ax0 or ay1 <= ay0:
        return
    # Only the layer's box is worked in floats: the film's frames stay cheap at 2592x1944.
    region = image[y + ay0:y + ay1, x + ax0:x + ax1].astype(np.float32)
    region *= 1 - shadow[ay0:ay1, ax0:ax1, None]
    a = alpha[ay0:ay1, ax0:ax1, None]
    region += (layer_rgb[ay0:ay1, ax0:ax1] - region) * a
    image[y + ay0:y + ay1, x + ax0:x + ax1] = np.clip(region, 0, 255).astype(np.uint8)


class Shot:
    """A lit scene ready to be exposed: layers are (PaperLayer, shines, in the still) in stacking
    order; a layer not in the still (a finger that pushed the paper in) shows only in the film."""

    def __init__(self, rng, table, layers, light, cast, glare, soft, noise, focus_blur):
        height, width = table.shape[:2]
        self.size = (width, height)
        cast = np.array(CASTS[cast], np.float32)
        lit_table = table * light[..., None] * cast
        if glare is not None:
            # The table is matte: it shows a faint sheen where the paper shines.
            lit_table += (255 * cast - lit_table) * glare[..., None] * 0.2
        self.table = np.clip(lit_table, 0, 255).astype(np.uint8)
        self.empty = None
        self.layers = []
        self.in_still = [kept for _, _, kept in layers]
        for layer, shines, _ in layers:
            box = (slice(layer.y0, layer.y0 + layer.alpha.shape[0]), slice(layer.x0, layer.x0 + layer.alpha.shape[1]))
            lit = layer.rgb * light[box][..., None] * cast
            if shines and glare is not None:
                lit += (255 * cast - lit) * glare[box][..., None]
            self.layers.append((layer, lit.astype(np.float32)))
        self.soft = soft
        self.focus_blur = focus_blur
        # Sensor noise: a few fixed fields, reused across the film's frames (the still takes the first).
        self.noise = [np.clip(rng.normal(0, noise, (height, width, 3)) + rng.normal(0, noise * 0.6, (height, width, 1)),
                              -120, 120).astype(np.int16) for _ in range(NOISE_FIELDS)] if noise > 0 else None

    def still(self):
        """The camera's still: the film's last frame."""
        return self.expose([(0, 0) if kept else None for kept in self.in_still], 0)

    def expose(self, offsets, noise_index=0):
        """One frame (uint8 RGB) with each layer moved by its (dx, dy) offset, or left out for None."""
        if all(offset is None for offset in offsets):
            # The empty table's frames differ only in their noise.
            if self.empty is None:
                self.empty = self._optics(Image.fromarray(self.table))
            picture = self.empty
        else:
            image = self.table.copy()
            for (layer, lit), offset in zip(self.layers, offsets):
                if offset is not None:
                    _place(image, lit, layer.alpha, layer.shadow, layer.x0 + offset[0], layer.y0 + offset[1])
            picture = self._optics(Image.fromarray(image))
        if self.noise is None:
            return np.asarray(picture)
        noisy = np.asarray(picture, np.int16) + self.noise[noise_index % len(self.noise)]
        return np.clip(noisy, 0, 255).astype(np.uint8)

    def _optics(self, picture):
        width, height = self.size
        if self.soft:
            # A cheap webcam: half the detail, smeared back up, and a soft lens.
            picture = picture.resize((width // 2, height // 2), Image.BILINEAR).resize((width, height), Image.BICUBIC)
            picture = picture.filter(ImageFilter.GaussianBlur(1.1))
        elif self.focus_blur:
            picture = picture.filter(ImageFilter.GaussianBlur(self.focus_blur))
        return picture
