"""What each scene is: its kind of paper, camera, table and conditions. Even scenes are the
standard set (ordinary light, a slight turn); odd scenes the hard set, each with its named
conditions, several combined. Everything random comes from a generator seeded by the scene
number alone, so scene n is the same on every run."""

import numpy as np

SCENES = 48
SIZES = [(1296, 972), (1920, 1080), (1280, 720), (2592, 1944)]
STANDARD_KINDS = ["einvoice-proof", "register-invoice", "shop-receipt", "einvoice-proof", "a4-invoice",
                  "register-invoice", "einvoice-proof", "shop-receipt", "einvoice-proof", "register-invoice",
                  "shop-receipt", "einvoice-proof", "einvoice-proof", "register-invoice", "shop-receipt",
                  "einvoice-proof", "a4-invoice", "register-invoice", "einvoice-proof", "shop-receipt",
                  "einvoice-proof", "register-invoice", "shop-receipt", "einvoice-proof"]
STANDARD_TABLES = ["wood", "blue-gingham", "white-desk", "red-gingham", "dark-desk", "green-checks", "navy-stripes",
                   "floral", "lattice-dots"]
# The hard set: (kind, frame, table, conditions). Conditions: turn (quarter turns in degrees), glare
# ("over" or "beside" the number), curl, crumple, dim, thumb, tilt, soft, cast, noise, low-quality,
# tinted (paper colour), stamp, faded, small (the paper near a quarter of the frame), turned (a
# large extra turn).
HARD = [
    ("einvoice-proof", (1296, 972), "blue-gingham", {"turn": 180, "glare": "over"}),
    ("register-invoice", (1280, 720), "wood", {"turn": 90, "curl": True}),
    ("shop-receipt", (1920, 1080), "red-gingham", {"crumple": True, "cast": "warm"}),
    ("einvoice-proof", (2592, 1944), "dark-desk", {"dim": True}),
    ("einvoice-proof", (1296, 972), "cluttered", {"thumb": True, "tilt": True}),
    ("a4-invoice", (2592, 1944), "white-desk", {"tilt": True, "soft": True}),
    ("register-invoice", (1920, 1080), "floral", {"turn": 180, "stamp": True}),
    ("einvoice-proof", (1280, 720), "navy-stripes", {"soft": True, "cast": "green", "low-quality": True}),
    ("shop-receipt", (1296, 972), "green-checks", {"turn": 270, "faded": True}),
    ("einvoice-proof", (1920, 1080), "lattice-dots", {"crumple": True, "glare": "beside"}),
    ("einvoice-proof", (2592, 1944), "wood", {"turn": 90, "thumb": True, "curl": True}),
    ("register-invoice", (1296, 972), "white-desk", {"tinted": "pink", "cast": "blue"}),
    ("einvoice-proof", (1280, 720), "dark-desk", {"turn": 180, "dim": True, "noise": True}),
    ("a4-invoice", (1920, 1080), "wood", {"turn": 270, "crumple": True}),
    ("shop-receipt", (2592, 1944), "cluttered", {"turn": 180, "thumb": True}),
    ("einvoice-proof", (1296, 972), "red-gingham", {"tilt": True, "low-quality": True, "turned": True}),
    ("register-invoice", (1920, 1080), "blue-gingham", {"curl": True, "glare": "beside", "cast": "warm"}),
    ("einvoice-proof", (2592, 1944), "floral", {"faded": True, "soft": True, "noise": True}),
    ("shop-receipt", (1280, 720), "navy-stripes", {"crumple": True, "stamp": True}),
    ("einvoice-proof", (1920, 1080), "green-checks", {"turn": 270, "tinted": "blue", "dim": True}),
    ("register-invoice", (2592, 1944), "lattice-dots", {"turn": 180, "tilt": True, "curl": True}),
    ("einvoice-proof", (2592, 1944), "wood", {"small": True, "low-quality": True, "cast": "green"}),
    ("a4-invoice", (2592, 1944), "cluttered", {"glare": "over", "cast": "blue"}),
    ("einvoice-proof", (1920, 1080), "white-desk", {"thumb": True, "crumple": True, "noise": True, "turned": True}),
]
INKS = {"einvoice-proof": "thermal", "shop-receipt": "thermal", "register-invoice": "register", "a4-invoice": "laser"}


def condition_names(wanted, table, extra_turn):
    names = []
    turn = wanted.get("turn", 0)
    if turn == 180:
        names.append("upside-down")
    elif turn in (90, 270):
        names.append("quarter-turn")
    if abs(extra_turn) >= 12:
        names.append("turned")
    for key in ("curl", "crumple", "glare", "dim", "thumb", "tilt", "soft", "noise", "low-quality", "tinted", "stamp",
                "faded", "small"):
        if wanted.get(key):
            names.append(key)
    if wanted.get("cast"):
        names.append("cast-" + wanted["cast"])
    if table == "cluttered":
        names.append("cluttered")
    return names


def plan(scene):
    """The scene's full set-up as plain data."""
    rng = np.random.default_rng([scene, 20261216])
    hard = scene % 2 == 1
    index = scene // 2
    if hard:
        kind, frame, table, wanted = HARD[index % len(HARD)]
    else:
        kind = STANDARD_KINDS[index % len(STANDARD_KINDS)]
        frame = SIZES[index % len(SIZES)]
        if kind == "a4-invoice" and frame[0] < 1920:
            frame = (2592, 1944)
        table = STANDARD_TABLES[index % len(STANDARD_TABLES)]
        wanted = {}
    if wanted.get("turned"):
        extra = float(rng.uniform(12, 20) * rng.choice([-1, 1]))
    elif hard:
        extra = float(rng.uniform(-11, 11))
    else:
        extra = float(rng.uniform(-6, 6))
    if wanted.get("small"):
        fill = float(rng.uniform(0.3, 0.36))
    elif kind == "a4-invoice":
        fill = float(rng.uniform(0.6, 0.67))
    else:
        # At 720 lines a receipt below half the frame prints its number too small to read.
        fill = float(rng.uniform(0.55 if frame[1] <= 720 else 0.45, 0.67))
    tilt = float(rng.uniform(0.12, 0.25)) if wanted.get("tilt") else float(rng.uniform(0, 0.06))
    paper = wanted.get("tinted") or ("white" if rng.random() < 0.7 else "yellowish")
    dim = bool(wanted.get("dim"))
    cast = "warm" if dim else wanted.get("cast", "none")
    if wanted.get("low-quality"):
        quality = int(rng.integers(20, 31))
    elif hard:
        quality = int(rng.integers(45, 86))
    else:
        quality = int(rng.integers(70, 91))
    noise = float(rng.uniform(7, 10)) if (dim or wanted.get("noise")) else float(rng.uniform(1.5, 3))
    return {
        "scene": scene, "hard": hard, "kind": kind, "frame": list(frame), "table": table,
        "conditions": condition_names(wanted, table, extra) if hard else [],
        "faces": {"cjk": str(rng.choice(["ming", "zenhei", "microhei"])),
                  "mono": str(rng.choice(["dejavu", "liberation", "nimbusmono"])),
                  "bold": str(rng.choice(["dejavu", "liberation"]))},
        "pxPerMm": 8 if kind == "a4-invoice" else 12,
        "paper": paper, "ink": INKS[kind],
        "fade": float(rng.uniform(0.35, 0.5)) if wanted.get("faded") else float(rng.uniform(0, 0.08)),
        "stamp": bool(wanted.get("stamp")),
        "angle": float(wanted.get("turn", 0) + extra), "fill": fill, "tilt": tilt,
        "tiltEdge": str(rng.choice(["top", "bottom", "left", "right"])),
        "bow": float(rng.uniform(0.1, 0.16)) if wanted.get("curl") else 0.0, "arch": bool(rng.random() < 0.35),
        "creases": int(rng.integers(5, 9)) if wanted.get("crumple") else 0,
        "light": [float(v) for v in rng.uniform(-0.6, 0.6, 2)],
        # A glare shows as a blown patch only where the rest of the paper is exposed below white.
        "level": float(rng.uniform(0.38, 0.5)) if dim else float(rng.uniform(0.72, 0.82)) if wanted.get("glare")
        else float(rng.uniform(0.84, 0.98)),
        "gradient": [float(v) for v in rng.uniform(-0.35, 0.35, 2)] if dim else [float(v) for v in
                                                                                 rng.uniform(-0.15, 0.15, 2)],
        "vignette": float(rng.uniform(0.1, 0.3)),
        "cast": cast, "noise": noise, "quality": quality, "soft": bool(wanted.get("soft")),
        "focusBlur": float(rng.uniform(0.3, 0.8)),
        "glare": wanted.get("glare"), "thumb": bool(wanted.get("thumb")),
        "slideFrom": str(rng.choice(["bottom", "left", "right", "top"])),
        "slideFrames": int(rng.integers(23, 31)),
        "seed": int(rng.integers(0, 2 ** 31)),
        "pusher": bool(rng.random() < 0.5),
    }
