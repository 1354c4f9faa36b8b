"""The paper laid on the table as the camera sees it: turned, scaled, tilted in perspective,
bowed along its length or crumpled into creased facets, shaded by the light those shapes catch,
with a soft shadow on the table. Works backwards from each frame pixel to the print (so nothing
leaves holes) and returns a layer to compose at any offset, which is how the film slides it in."""

import math

import numpy as np
from PIL import Image, ImageFilter


def homography(source, target):
    """The 3x3 matrix taking four source points to four target points."""
    rows, values = [], []
    for (x, y), (u, v) in zip(source, target):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        values.extend([u, v])
    h = np.linalg.solve(np.array(rows, np.float64), np.array(values, np.float64))
    return np.append(h, 1).reshape(3, 3)


def apply(matrix, xs, ys):
    w = matrix[2, 0] * xs + matrix[2, 1] * ys + matrix[2, 2]
    return (matrix[0, 0] * xs + matrix[0, 1] * ys + matrix[0, 2]) / w, \
           (matrix[1, 0] * xs + matrix[1, 1] * ys + matrix[1, 2]) / w


def bilinear(image, us, vs):
    """Samples an (h, w, c) float array at fractional coordinates, edges clamped."""
    height, width = image.shape[:2]
    us = np.clip(us, 0, width - 1.001)
    vs = np.clip(vs, 0, height - 1.001)
    u0 = us.astype(np.int32)
    v0 = vs.astype(np.int32)
    fu = (us - u0)[..., None]
    fv = (vs - v0)[..., None]
    top = image[v0, u0] * (1 - fu) + image[v0, u0 + 1] * fu
    bottom = image[v0 + 1, u0] * (1 - fu) + image[v0 + 1, u0 + 1] * fu
    return top * (1 - fv) + bottom * fv


class Bow:
    """The paper bowed along its length: height z(v) lifts its ends (or its middle). Seen from
    above, the lifted parts come nearer the camera (larger) and the slope shortens the length."""

    def __init__(self, length, width, amount, arch, distance):
        self.length, self.width, self.distance = length, width, distance
        self.vs = np.linspace(0, length, 512)
        t = self.vs / length * 2 - 1
        self.z = amount * length * ((1 - t * t) if arch else t * t)
        slope = np.gradient(self.z, self.vs)
        self.slope = slope
        step = np.diff(self.vs, prepend=0) / np.sqrt(1 + slope * slope)
        along = np.cumsum(step)
        along += (length - along[-1]) / 2  # keep the middle where it was
        self.scale = 1 + self.z / distance
        self.projected = length / 2 + (along - length / 2) * self.scale

    def to_plane(self, us, vs):
        scale = np.interp(vs, self.vs, self.scale)
        return self.width / 2 + (us - self.width / 2) * scale, np.interp(vs, self.vs, self.projected)

    def from_plane(self, qx, qy):
        vs = np.interp(qy, self.projected, self.vs, left=-1e6, right=1e6)
        scale = np.interp(vs, self.vs, self.scale)
        return self.width / 2 + (qx - self.width / 2) / scale, vs

    def shade(self, vs, light):
        """Brightness of the surface at v under a light leaning `light` (tangent) along the length."""
        slope = np.interp(vs, self.vs, self.slope)
        return (1 - slope * light) / np.sqrt(1 + slope * slope)


class Creases:
    """A crumpled sheet flattened again: height sum(a_i |n_i . p - c_i|) gives flat facets between
    straight crease lines, each facet catching the light at its own angle."""

    def __init__(self, rng, width, height, count):
        angles = rng.uniform(0, math.pi, count)
        self.normals = np.stack([np.cos(angles), np.sin(angles)], 1)
        centre = np.array([width / 2, height / 2])
        offsets = rng.uniform(-0.45, 0.45, count) * max(width, height)
        self.cuts = self.normals @ centre + offsets
        self.slopes = rng.uniform(0.04, 0.1, count) * rng.choice([-1, 1], count)
        self.shift = rng.uniform(0.006, 0.016, count) * rng.choice([-1, 1], count)
        self.line = max(1.0, width / 400)

    def displace(self, us, vs):
        """The print's small kinks across each crease."""
        du, dv = np.zeros_like(us), np.zeros_like(vs)
        for (nx, ny), cut, shift in zip(self.normals, self.cuts, self.shift):
            distance = np.abs(nx * us + ny * vs - cut)
            du += shift * distance * -ny
            dv += shift * distance * nx
        return us + du, vs + dv

    def shade(self, us, vs, light):
        gx, gy = np.zeros_like(us), np.zeros_like(vs)
        lines = np.ones_like(us)
        for (nx, ny), cut, slope in zip(self.normals, self.cuts, self.slopes):
            signed = nx * us + ny * vs - cut
            side = np.sign(signed)
            gx += slope * side * nx
            gy += slope * side * ny
            # The fold itself: a thin dark line with a lit lip on one side.
            near = np.exp(-(signed / self.line) ** 2)
            lines *= 1 - 0.14 * near + 0.06 * np.exp(-((signed - 2 * self.line * np.sign(slope)) / self.line) ** 2)
        facet = (1 - gx * light[0] - gy * light[1]) / np.sqrt(1 + gx * gx + gy * gy)
        return facet * lines


class PaperLayer:
    """The paper's pixels in frame coordinates: box (x0, y0) of size (w, h), rgb, alpha, shadow."""

    def __init__(self, x0, y0, rgb, alpha, shadow):
        self.x0, self.y0, self.rgb, self.alpha, self.shadow = x0, y0, rgb, alpha, shadow


def corners_for(paper_size, frame_size, angle, fill, centre, tilt, tilt_edge):
    """Frame corners of the paper (in the print's order TL, TR, BR, BL) for its pose."""
    width, height = paper_size
    cos, sin = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    local = np.array([[-width / 2, -height / 2], [width / 2, -height / 2], [width / 2, height / 2],
                      [-width / 2, height / 2]])
    turned = local @ np.array([[cos, sin], [-sin, cos]])
    span = turned.max(0) - turned.min(0)
    scale = fill / max(span[0] / frame_size[0], span[1] / frame_size[1])
    points = turned * scale
    # Perspective: the frame edge farther from the camera shortens the paper's side nearest it.
    axis = {"top": (1, -1), "bottom": (1, 1), "left": (0, -1), "right": (0, 1)}[tilt_edge]
    coordinate, sign = axis
    far = points[:, coordinate] * sign
    weight = (far - far.min()) / max(1e-6, far.max() - far.min())
    other = 1 - coordinate
    middle = points[:, other].mean()
    points[:, other] = middle + (points[:, other] - middle) * (1 - tilt * weight)
    points[:, coordinate] -= sign * tilt * 0.35 * (points[:, coordinate].max() - points[:, coordinate].min()) * weight
    return points + np.array(centre), scale


def place_paper(rng, flat, frame_size, pose):
    """The paper layer for `pose` (angle, fill, centre, tilt, tiltEdge, bow, arch, creases, light);
    returns (layer, to_frame) where to_frame maps print pixels to frame pixels."""
    flat_width, flat_height = flat.size
    corners, scale = corners_for((flat_width, flat_height), frame_size, pose["angle"], pose["fill"], pose["centre"],
                                 pose["tilt"], pose["tiltEdge"])
    # Shrink the print near the frame's scale first so the sampling below does not alias.
    reduce = min(1.0, scale * 1.5)
    source = flat.resize((max(2, int(flat_width * reduce)), max(2, int(flat_height * reduce))), Image.LANCZOS) \
        if reduce < 1 else flat
    width, height = source.size
    pixels = np.asarray(source, np.float32)
    to_plane_matrix = homography([(0, 0), (width, 0), (width, height), (0, height)], corners)
    from_frame = np.linalg.inv(to_plane_matrix)
    bow = Bow(height, width, pose["bow"], pose["arch"], 1.6 * height) if pose["bow"] else None
    creases = Creases(rng, width, height, pose["creases"]) if pose["creases"] else None

    pad = 0.08 * max(corners[:, 0].ptp(), corners[:, 1].ptp()) + 12
    x0 = int(max(0, corners[:, 0].min() - pad))
    y0 = int(max(0, corners[:, 1].min() - pad))
    x1 = int(min(frame_size[0], corners[:, 0].max() + pad))
    y1 = int(min(frame_size[1], corners[:, 1].max() + pad))
    ys, xs = np.mgrid[y0:y1, x0:x1].astype(np.float32)
    qx, qy = apply(from_frame, xs, ys)
    us, vs = bow.from_plane(qx, qy) if bow else (qx, qy)
    if creases:
        us, vs = creases.displace(us, vs)
    rgb = bilinear(pixels, us, vs)
    # How many frame pixels one print pixel spans here: the edge is softened over one frame pixel.
    per_frame = scale / reduce if reduce < 1 else scale
    top, bottom = vs, height - vs
    if pose.get("teeth"):
        # A receipt is torn off against the printer's serrated blade: small teeth at both ends.
        period = pose["teeth"] * reduce
        tooth = np.abs((us / period) % 1 - 0.5) * period * 0.4
        top, bottom = top - tooth, bottom - tooth
    inside = np.minimum(np.minimum(us, width - us), np.minimum(top, bottom))
    alpha = np.clip(inside * per_frame + 0.5, 0, 1)
    shade = np.ones_like(us)
    light = pose["light"]
    if bow:
        shade *= bow.shade(vs, light[1])
    if creases:
        lean = np.array(light) / max(1e-6, float(np.hypot(*light))) * 0.8
        shade *= np.clip(creases.shade(us, vs, lean), 0.72, 1.12)
    rgb *= np.clip(shade, 0.5, 1.15)[..., None]

    shadow_image = Image.fromarray((alpha * 255).astype(np.uint8))
    blur = max(2, int(0.012 * max(x1 - x0, y1 - y0)))
    offset = (int(blur * 0.6) + 1, int(blur * 0.9) + 1)
    shadow_image = shadow_image.transform(shadow_image.size, Image.AFFINE, (1, 0, -offset[0], 0, 1, -offset[1]))
    shadow = np.asarray(shadow_image.filter(ImageFilter.GaussianBlur(blur)), np.float32) / 255
    shadow *= pose.get("shadow", 0.35) * (1 + (4 * pose["bow"] if bow else 0))

    def to_frame(points):
        points = np.asarray(points, np.float64) * reduce
        pu, pv = points[:, 0], points[:, 1]
        if bow:
            pu, pv = bow.to_plane(pu, pv)
        fx, fy = apply(to_plane_matrix, pu, pv)
        return np.stack([fx, fy], 1)

    return PaperLayer(x0, y0, rgb, alpha, np.clip(shadow, 0, 0.8)), to_frame, corners
