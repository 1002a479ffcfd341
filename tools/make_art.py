#!/usr/bin/env python3
"""Regenerates Quernwick's art and its level from code.

Writes, under data/:
  images/characters/000.png ... 098.png  33 characters x 3 walking frames,
                                         96x192 RGBA, transparent background
  images/tiles/00.png ...                the level's tiles, 64x64 RGBA
  maps/level.toml                        the walled town seen from the
                                         camera's start

Run from anywhere, with nothing but Python 3:

    python3 tools/make_art.py

The output is deterministic: rerunning it rewrites the same files. The
characters are drawn on a 24x48 grid and scaled up four times, so every grid
pixel fills one whole 4x4 block and survives the DXT1 compression of the
texture arrays unchanged. Layer numbers are list positions: character n has
its frames at 3n, 3n + 1 and 3n + 2, and the tile order below is the layer
order that the level file uses.
"""

import math
import os
import random
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
DATA = os.path.join(ROOT, "data")


# --------------------------------------------------------------------------
# PNG output

def write_png(path, width, height, pixels):
    """pixels: rows from the top, each a list of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(png)


def clamp(v):
    return max(0, min(255, int(round(v))))


def shade(colour, factor):
    return tuple(clamp(c * factor) for c in colour[:3])


def mix(a, b, t):
    return tuple(clamp(a[i] + (b[i] - a[i]) * t) for i in range(3))


def hexc(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


# --------------------------------------------------------------------------
# Characters

GRID_W, GRID_H, SCALE = 24, 48, 4
OUTLINE = (24, 20, 32)


class Canvas:
    def __init__(self):
        self.px = [[None] * GRID_W for _ in range(GRID_H)]

    def put(self, x, y, colour):
        if colour is not None and 0 <= x < GRID_W and 0 <= y < GRID_H:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        """Fills x0..x1, y0..y1, both ends included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def ellipse(self, cx, cy, rx, ry, colour, y_max=None):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2 if y_max is None else y_max + 1):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0:
                    self.put(x, y, colour)

    def hline(self, x0, x1, y, colour):
        self.rect(x0, y, x1, y, colour)

    def vline(self, x, y0, y1, colour):
        self.rect(x, y0, x, y1, colour)

    def mirror_put(self, x, y, colour):
        """Sets a pixel and its mirror image about the vertical centre line."""
        self.put(x, y, colour)
        self.put(GRID_W - 1 - x, y, colour)

    def outlined(self):
        """A dark rim around every opaque shape, so figures read on any ground."""
        rim = []
        for y in range(GRID_H):
            for x in range(GRID_W):
                if self.px[y][x] is None:
                    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                        nx, ny = x + dx, y + dy
                        if 0 <= nx < GRID_W and 0 <= ny < GRID_H and self.px[ny][nx] not in (None, OUTLINE):
                            rim.append((x, y))
                            break
        for x, y in rim:
            self.px[y][x] = OUTLINE
        return self

    def scaled_pixels(self):
        rows = []
        for y in range(GRID_H):
            row = []
            for x in range(GRID_W):
                c = self.px[y][x]
                row += [(0, 0, 0, 0) if c is None else (c[0], c[1], c[2], 255)] * SCALE
            rows += [row] * SCALE
        return rows


# Frame 0 stands, frames 1 and 2 step with the left and then the right foot.
# The animation runs 0, 1, 2, 0, ...

def step_of(frame):
    return (0, 1, -1)[frame]


def humanoid(frame, p):
    """A front-facing person. p holds colours and style choices."""
    c = Canvas()
    step = step_of(frame)
    lift = 0 if step == 0 else -1          # the body rises while a foot is up
    skin = p["skin"]
    shirt = p["shirt"]
    trousers = p.get("trousers", shade(shirt, 0.6))
    shoes = p.get("shoes", (60, 40, 30))
    robe = p.get("robe")                   # a long garment hides the legs

    # Legs and feet. A lifted foot rises two rows.
    for side, x0 in ((1, 7), (-1, 13)):
        up = 2 if step == side else 0
        top = 33 + lift
        bottom = 42 - up
        if robe is None:
            c.rect(x0, top, x0 + 3, bottom, trousers)
        c.rect(x0 - (1 if side == 1 else 0), bottom + 1, x0 + 3 + (0 if side == 1 else 1), bottom + 3, shoes)

    # A robe or dress flares from the waist to above the feet.
    if robe is not None:
        for i, y in enumerate(range(27 + lift, 42)):
            half = 6 + i // 3
            c.hline(12 - half, 11 + half, y, robe if y % 5 or not p.get("robe_trim") else p["robe_trim"])
        if p.get("robe_trim"):
            c.hline(12 - 11, 11 + 11, 41, p["robe_trim"])

    # Torso.
    t0 = 20 + lift
    c.rect(6, t0, 17, 32 + lift, shirt)
    style = p.get("shirt_style")
    if style == "stripes":
        for y in range(t0 + 1, 33 + lift, 2):
            c.hline(6, 17, y, p["stripe"])
    elif style == "overalls":
        c.rect(8, t0 + 4, 15, 32 + lift, trousers)
        c.vline(8, t0, t0 + 4, trousers)
        c.vline(15, t0, t0 + 4, trousers)
        c.put(9, t0 + 5, (230, 200, 60))
        c.put(14, t0 + 5, (230, 200, 60))
    elif style == "vest":
        c.rect(6, t0, 8, 32 + lift, p["vest"])
        c.rect(15, t0, 17, 32 + lift, p["vest"])
    elif style == "apron":
        c.rect(8, t0 + 3, 15, 34 + lift, p["apron"])
        c.hline(8, 15, t0 + 3, shade(p["apron"], 0.8))
    elif style == "armour":
        c.rect(6, t0, 17, 32 + lift, p["shirt"])
        c.hline(6, 17, t0 + 4, shade(shirt, 0.75))
        c.hline(6, 17, t0 + 8, shade(shirt, 0.75))
        c.rect(10, t0 + 1, 13, t0 + 3, shade(shirt, 1.2))
    elif style == "tabard":
        c.rect(9, t0, 14, 34 + lift, p["tabard"])
        c.rect(11, t0 + 3, 12, t0 + 8, p.get("emblem", (240, 210, 80)))
    elif style == "cross":
        c.rect(11, t0 + 2, 12, t0 + 8, (220, 40, 40))
        c.rect(9, t0 + 4, 14, t0 + 5, (220, 40, 40))
    elif style == "ribs":
        for y in range(t0 + 1, 31 + lift, 2):
            c.hline(7, 16, y, (40, 40, 50))
        c.vline(11, t0, 32 + lift, p["shirt"])
        c.vline(12, t0, 32 + lift, p["shirt"])
    elif style == "torn":
        # A ragged hem and a rip that shows the skin.
        for x in (7, 10, 14, 16):
            c.px[32 + lift][x] = None
        c.rect(12, t0 + 4, 13, t0 + 6, skin)
    elif style == "fur":
        for y in range(t0, 33 + lift):
            for x in range(6, 18):
                if (x * 7 + y * 3) % 5 == 0:
                    c.put(x, y, shade(shirt, 0.8))
    if p.get("belt"):
        c.hline(6, 17, 29 + lift, p["belt"])
        c.rect(11, 29 + lift, 12, 29 + lift, (230, 200, 60))
    if p.get("ermine"):
        c.rect(6, t0, 17, t0 + 1, (245, 245, 240))
        c.put(8, t0, (20, 20, 20))
        c.put(15, t0, (20, 20, 20))
    if p.get("cape"):
        c.rect(5, t0, 5, 38 + lift, p["cape"])
        c.rect(18, t0, 18, 38 + lift, p["cape"])

    # Arms swing against the legs: the arm on the stepping side drops back.
    sleeve = p.get("sleeve", shirt)
    for side, x0 in ((1, 3), (-1, 18)):
        dy = 1 if step == side else (-1 if step == -side else 0)
        top = t0 + 1 + dy
        c.rect(x0, top, x0 + 2, top + 8, sleeve)
        c.rect(x0, top + 9, x0 + 2, top + 10, p.get("hands", skin))

    # Held item in the figure's left hand (the viewer's right).
    item = p.get("item")
    hand_y = t0 + 10 + (1 if step == -1 else (-1 if step == 1 else 0))
    if item == "staff":
        c.vline(21, 8 + lift, 44, (120, 80, 40))
        c.ellipse(21, 7 + lift, 1.6, 1.6, p.get("orb", (120, 220, 255)))
    elif item == "sword":
        c.vline(20, hand_y - 12, hand_y - 2, (210, 215, 225))
        c.hline(18, 22, hand_y - 2, (150, 110, 50))
    elif item == "spear":
        c.vline(21, 4 + lift, 44, (130, 90, 50))
        c.rect(20, 1 + lift, 22, 4 + lift, (200, 205, 215))
        c.put(21, 0 + lift, (200, 205, 215))
    elif item == "bow":
        for y in range(hand_y - 9, hand_y + 4):
            off = 1 if abs(y - (hand_y - 3)) < 5 else 0
            c.put(21 + off, y, (140, 90, 40))
        c.vline(21, hand_y - 9, hand_y + 3, (230, 230, 220))
    elif item == "pan":
        c.rect(19, hand_y - 1, 21, hand_y, (90, 90, 95))
        c.ellipse(21, hand_y - 4, 2.2, 2.2, (50, 50, 55))
    elif item == "pickaxe":
        c.vline(20, hand_y - 10, hand_y + 1, (130, 90, 50))
        c.hline(17, 23, hand_y - 10, (170, 170, 180))
        c.put(17, hand_y - 9, (170, 170, 180))
        c.put(23, hand_y - 9, (170, 170, 180))
    elif item == "hammer":
        c.vline(20, hand_y - 8, hand_y + 1, (130, 90, 50))
        c.rect(18, hand_y - 10, 22, hand_y - 8, (100, 100, 110))
    elif item == "broom":
        c.vline(21, 10 + lift, 40, (140, 100, 50))
        c.rect(19, 41, 23, 45, (200, 170, 80))
    elif item == "axe":
        c.vline(20, hand_y - 10, hand_y + 1, (130, 90, 50))
        c.rect(21, hand_y - 10, 23, hand_y - 6, (190, 195, 205))
    elif item == "lantern":
        c.vline(20, hand_y, hand_y + 2, (60, 60, 60))
        c.rect(19, hand_y + 3, 21, hand_y + 6, (255, 220, 90))
    elif item == "scroll":
        c.rect(19, hand_y - 3, 21, hand_y + 3, (240, 225, 180))
    elif item == "flower":
        c.vline(20, hand_y - 6, hand_y, (60, 150, 60))
        c.ellipse(20, hand_y - 7, 1.5, 1.5, (250, 120, 180))
    elif item == "bag":
        c.rect(18, hand_y + 1, 22, hand_y + 5, (210, 170, 60))
        c.put(20, hand_y + 3, (140, 100, 20))

    # Neck and head.
    h0 = 9 + lift
    c.rect(10, h0 + 10, 13, h0 + 11, skin)
    c.rect(7, h0, 16, h0 + 10, skin)
    c.hline(8, 15, h0 + 11, skin) if p.get("jaw") else None
    if p.get("ears") == "pointy":
        c.put(6, h0 + 4, skin), c.put(5, h0 + 3, skin), c.put(17, h0 + 4, skin), c.put(18, h0 + 3, skin)
    elif p.get("ears") == "round":
        c.put(6, h0 + 5, skin), c.put(17, h0 + 5, skin)
    eye = p.get("eyes", (30, 30, 40))
    eye_white = p.get("eye_white", (250, 250, 250))
    ey = h0 + 5
    for x in (9, 13):
        if eye_white:
            c.rect(x, ey, x + 1, ey + 1, eye_white)
            c.put(x + 1, ey + 1, eye)
            c.put(x + 1, ey, eye)
        else:
            c.rect(x, ey, x + 1, ey + 1, eye)
    if p.get("eyepatch"):
        c.rect(13, ey - 1, 15, ey + 1, (20, 20, 20))
        c.hline(7, 16, ey - 2, (20, 20, 20))
    if p.get("mouth", True):
        c.hline(11, 12, h0 + 8, p.get("mouth_colour", shade(skin, 0.6)))
    if p.get("tusks"):
        c.put(10, h0 + 8, (250, 250, 230)), c.put(13, h0 + 8, (250, 250, 230))
        c.hline(10, 13, h0 + 9, shade(skin, 0.6))
    if p.get("nose"):
        c.put(11, h0 + 7, p["nose"]), c.put(12, h0 + 7, p["nose"])
    if p.get("cheeks"):
        c.put(8, h0 + 7, p["cheeks"]), c.put(15, h0 + 7, p["cheeks"])

    # Hair.
    hair = p.get("hair")
    style = p.get("hair_style", "short")
    if hair is not None:
        if style in ("short", "long", "spiky", "bun", "pony"):
            c.rect(7, h0, 16, h0 + 2, hair)
            c.vline(7, h0, h0 + 4, hair)
            c.vline(16, h0, h0 + 4, hair)
            c.hline(8, 15, h0 - 1, hair)
        if style == "long":
            c.rect(5, h0 + 1, 7, h0 + 15, hair)
            c.rect(16, h0 + 1, 18, h0 + 15, hair)
        elif style == "spiky":
            for x in (8, 11, 14):
                c.put(x, h0 - 2, hair)
                c.put(x + 1, h0 - 2, hair)
                c.put(x, h0 - 3, hair)
        elif style == "bun":
            c.ellipse(11.5, h0 - 3, 2.5, 2, hair)
        elif style == "pony":
            c.rect(17, h0 + 2, 18, h0 + 10, hair)
        elif style == "fringe":
            c.rect(7, h0, 16, h0 + 1, hair)
    beard = p.get("beard")
    if beard is not None:
        c.rect(7, h0 + 7, 16, h0 + 10, beard)
        c.rect(8, h0 + 11, 15, h0 + 13 + p.get("beard_len", 0), beard)
        c.hline(11, 12, h0 + 8, shade(beard, 0.6))
    if p.get("moustache"):
        c.hline(9, 14, h0 + 7, p["moustache"])

    # Headgear.
    hat = p.get("hat")
    hc = p.get("hat_colour")
    if hat == "cap":
        c.rect(7, h0 - 2, 16, h0 + 1, hc)
        c.hline(6, 19, h0 + 2, shade(hc, 0.8))
    elif hat == "straw":
        c.rect(8, h0 - 3, 15, h0 + 1, hc)
        c.hline(3, 20, h0 + 2, hc)
        c.hline(8, 15, h0, (180, 50, 40))
    elif hat == "helmet":
        c.rect(6, h0 - 2, 17, h0 + 4, hc)
        c.rect(6, h0 + 4, 7, h0 + 9, hc)
        c.rect(16, h0 + 4, 17, h0 + 9, hc)
        c.rect(8, h0 + 4, 15, h0 + 4, shade(hc, 0.7))
        c.vline(11, h0 + 4, h0 + 9, hc)
        if p.get("plume"):
            c.rect(10, h0 - 6, 13, h0 - 3, p["plume"])
            c.rect(12, h0 - 8, 15, h0 - 6, p["plume"])
    elif hat == "round_helmet":
        c.ellipse(11.5, h0 + 1, 6, 3.5, hc)
        c.hline(5, 18, h0 + 3, shade(hc, 0.75))
    elif hat == "wizard":
        for i in range(9):
            half = 1 + i * 0.6
            c.hline(int(11.5 - half), int(11.5 + half), h0 - 8 + i, hc)
        c.hline(4, 19, h0 + 1, hc)
        c.put(10, h0 - 4, (250, 230, 90))
        c.put(13, h0 - 2, (250, 230, 90))
        c.put(12, h0 - 6, (250, 230, 90))
    elif hat == "crown":
        c.rect(8, h0 - 3, 15, h0 - 1, hc)
        for x in (8, 11, 12, 15):
            c.put(x, h0 - 4, hc)
        c.put(11, h0 - 2, (220, 40, 60))
        c.put(12, h0 - 2, (40, 120, 230))
    elif hat == "chef":
        c.rect(8, h0 - 3, 15, h0, hc)
        c.ellipse(11.5, h0 - 5, 5, 3, hc)
    elif hat == "hood":
        c.rect(6, h0 - 2, 17, h0 + 1, hc)
        c.rect(5, h0, 6, h0 + 12, hc)
        c.rect(17, h0, 18, h0 + 12, hc)
        c.hline(6, 17, h0 - 3, hc)
    elif hat == "bandana":
        c.rect(7, h0 - 1, 16, h0 + 2, hc)
        c.rect(17, h0 + 1, 19, h0 + 3, hc)
        for x in range(8, 16, 3):
            c.put(x, h0, (250, 250, 250))
    elif hat == "ninja":
        c.rect(7, h0 - 1, 16, h0 + 4, hc)
        c.rect(7, h0 + 7, 16, h0 + 10, hc)
        c.rect(17, h0 + 1, 19, h0 + 2, p.get("belt", (200, 30, 30)))
    elif hat == "tophat":
        c.rect(8, h0 - 7, 15, h0, hc)
        c.hline(6, 17, h0 + 1, hc)
        c.hline(8, 15, h0 - 2, p.get("hat_band", (200, 40, 40)))
    elif hat == "horned":
        c.rect(7, h0 - 2, 16, h0 + 2, hc)
        c.hline(6, 17, h0 + 2, shade(hc, 0.7))
        for i in range(4):
            c.put(5 - i // 2, h0 - i, (245, 240, 220))
            c.put(18 + i // 2, h0 - i, (245, 240, 220))
            c.put(6 - i // 2, h0 - i, (245, 240, 220))
            c.put(17 + i // 2, h0 - i, (245, 240, 220))
    elif hat == "miner":
        c.ellipse(11.5, h0 + 0.5, 5.5, 3, hc)
        c.hline(5, 18, h0 + 2, shade(hc, 0.8))
        c.rect(10, h0 - 2, 13, h0, (255, 250, 200))
    elif hat == "nurse":
        c.rect(8, h0 - 3, 15, h0, hc)
        c.rect(11, h0 - 3, 12, h0, (220, 40, 40))
        c.hline(10, 13, h0 - 2, (220, 40, 40))
    elif hat == "witch":
        for i in range(10):
            half = 1 + i * 0.55
            c.hline(int(11.5 - half), int(11.5 + half), h0 - 9 + i, hc)
        c.put(9 + 2, h0 - 11, hc)
        c.put(12 + 2, h0 - 12, hc)
        c.hline(3, 20, h0 + 1, hc)
        c.hline(7, 16, h0, p.get("hat_band", (150, 60, 200)))
    elif hat == "horns":
        c.put(8, h0 - 1, hc), c.put(7, h0 - 2, hc), c.put(7, h0 - 3, hc)
        c.put(15, h0 - 1, hc), c.put(16, h0 - 2, hc), c.put(16, h0 - 3, hc)
    elif hat == "antenna":
        c.vline(11, h0 - 4, h0 - 1, (160, 160, 170))
        c.ellipse(11, h0 - 5, 1.3, 1.3, hc)
    elif hat == "cat_ears":
        for x0 in (7, 14):
            c.rect(x0, h0 - 2, x0 + 2, h0 - 1, hc)
            c.put(x0 + (0 if x0 == 7 else 2), h0 - 3, hc)
            c.put(x0 + 1, h0 - 2, (240, 160, 170))
    elif hat == "bear_ears":
        c.ellipse(7.5, h0, 1.8, 1.8, hc)
        c.ellipse(16, h0, 1.8, 1.8, hc)
    if p.get("tail"):
        c.rect(2, 30 + lift, 3, 31 + lift, p["tail"])
        c.rect(1, 27 + lift, 2, 30 + lift, p["tail"])
        c.put(1, 26 + lift, p["tail"])
    if p.get("muzzle"):
        c.rect(10, h0 + 7, 13, h0 + 9, p["muzzle"])
        c.rect(11, h0 + 7, 12, h0 + 7, (30, 20, 20))
    return c.outlined()


def ghost(frame, p):
    c = Canvas()
    bob = (0, -2, -1)[frame]
    body = p["body"]
    top = 10 + bob
    c.ellipse(11.5, top + 8, 8, 8, body)
    c.rect(4, top + 8, 19, 38 + bob, body)
    for x in range(4, 20):
        wave = int(1.5 + 1.5 * math.sin((x + frame * 2) * 1.1))
        c.vline(x, 38 + bob, 39 + bob + wave, body)
    c.rect(8, top + 6, 10, top + 9, (30, 30, 50))
    c.rect(13, top + 6, 15, top + 9, (30, 30, 50))
    c.ellipse(11.5, top + 13, 1.5, 1.5 + (frame == 1), (30, 30, 50))
    c.rect(2, top + 12 - frame, 4, top + 15 - frame, body)
    c.rect(19, top + 12 + frame % 2, 21, top + 15 + frame % 2, body)
    c.put(7, top + 11, p["cheeks"]), c.put(16, top + 11, p["cheeks"])
    return c.outlined()


def slime(frame, p):
    c = Canvas()
    body = p["body"]
    rx, ry = ((9, 8), (10.5, 6.5), (7.5, 10))[frame]
    cy = 45 - ry
    c.ellipse(11.5, cy, rx, ry, body)
    c.rect(int(11.5 - rx) + 1, int(cy), int(11.5 + rx) - 1, 45, body)
    c.ellipse(11.5 - rx * 0.4, cy - ry * 0.45, 1.5, 1.2, shade(body, 1.5))
    ey = int(cy) - 1
    c.rect(8, ey, 9, ey + 2, (20, 30, 20))
    c.rect(14, ey, 15, ey + 2, (20, 30, 20))
    c.put(8, ey, (255, 255, 255)), c.put(14, ey, (255, 255, 255))
    c.hline(10, 13, ey + 4, shade(body, 0.5))
    if p.get("crown"):
        top = int(cy - ry) - 1
        c.rect(9, top - 2, 14, top, (240, 200, 60))
        c.put(9, top - 3, (240, 200, 60)), c.put(14, top - 3, (240, 200, 60)), c.put(11, top - 3, (240, 200, 60))
    return c.outlined()


def snowman(frame, p):
    c = Canvas()
    hop = (0, -2, -1)[frame]
    white = (240, 245, 250)
    c.ellipse(11.5, 38 + min(hop, 0) * 0 + hop, 8, 7, white)
    c.ellipse(11.5, 26 + hop, 6, 5.5, white)
    c.ellipse(11.5, 15 + hop, 5, 4.5, white)
    for y in (23, 27, 36, 40):
        c.rect(11, y + hop, 12, y + hop, (40, 40, 50))
    c.put(9, 14 + hop, (20, 20, 20)), c.put(14, 14 + hop, (20, 20, 20))
    c.rect(12, 16 + hop, 15, 16 + hop, (240, 130, 30))
    c.rect(7, 20 + hop, 16, 21 + hop, p["scarf"])
    c.rect(14, 21 + hop, 15, 25 + hop, p["scarf"])
    c.rect(8, 5 + hop, 15, 10 + hop, (30, 30, 35))
    c.hline(6, 17, 11 + hop, (30, 30, 35))
    arm = (120, 80, 40)
    for i in range(5):
        c.put(5 - i, 25 + hop - i - (frame == 1), arm)
        c.put(18 + i, 25 + hop - i - (frame == 2), arm)
    return c.outlined()


def mushroom(frame, p):
    c = Canvas()
    step = step_of(frame)
    lift = 0 if step == 0 else -1
    stem = (240, 230, 210)
    for side, x0 in ((1, 8), (-1, 13)):
        up = 2 if step == side else 0
        c.rect(x0, 40 - up, x0 + 2, 44 - up, (120, 80, 50))
    c.rect(7, 24 + lift, 16, 40 + lift, stem)
    c.put(9, 30 + lift, (30, 30, 30)), c.put(14, 30 + lift, (30, 30, 30))
    c.hline(11, 12, 33 + lift, (200, 90, 90))
    c.rect(4, 30 + lift + (step == 1), 6, 32 + lift + (step == 1), stem)
    c.rect(17, 30 + lift + (step == -1), 19, 32 + lift + (step == -1), stem)
    cap = p["cap"]
    # A dome cut flat underneath.
    c.ellipse(11.5, 20 + lift, 11, 9, cap, y_max=22 + lift)
    c.hline(1, 22, 22 + lift, shade(cap, 0.7))
    c.rect(7, 23 + lift, 16, 26 + lift, stem)
    for sx, sy, r in ((6, 16, 1.8), (12, 13, 2.2), (17, 17, 1.6), (10, 19, 1.2)):
        c.ellipse(sx, sy + lift, r, r, p["spots"])
    return c.outlined()


def frog(frame, p):
    c = Canvas()
    hop = (0, -4, -2)[frame]
    g = p["body"]
    belly = p["belly"]
    c.ellipse(11.5, 34 + hop, 8, 8, g)
    c.ellipse(11.5, 36 + hop, 5, 5, belly)
    c.ellipse(7, 24 + hop, 3, 3, g)
    c.ellipse(16, 24 + hop, 3, 3, g)
    c.rect(6, 23 + hop, 8, 25 + hop, (255, 255, 255))
    c.rect(15, 23 + hop, 17, 25 + hop, (255, 255, 255))
    c.rect(7, 24 + hop, 7, 25 + hop, (10, 10, 10))
    c.rect(16, 24 + hop, 16, 25 + hop, (10, 10, 10))
    c.hline(8, 15, 30 + hop, shade(g, 0.5))
    legs = 44 if frame == 0 else 44 + hop // 2
    c.rect(2, 38 + hop, 5, legs, g)
    c.rect(18, 38 + hop, 21, legs, g)
    c.hline(1, 6, legs + 1, shade(g, 0.8))
    c.hline(17, 22, legs + 1, shade(g, 0.8))
    return c.outlined()


def penguin(frame, p):
    c = Canvas()
    tilt = (0, -1, 1)[frame]
    black = (30, 35, 50)
    c.ellipse(11.5 + tilt, 30, 8, 14, black)
    c.ellipse(11.5 + tilt, 33, 5.5, 10, (245, 245, 245))
    c.ellipse(11.5 + tilt, 15, 5.5, 5, black)
    c.put(9 + tilt, 14, (255, 255, 255)), c.put(14 + tilt, 14, (255, 255, 255))
    c.put(10 + tilt, 14, (10, 10, 10)), c.put(13 + tilt, 14, (10, 10, 10))
    c.rect(11 + tilt, 16, 12 + tilt, 17, (250, 160, 40))
    c.rect(2 + tilt, 24 + (frame == 1) * 2, 4 + tilt, 34, black)
    c.rect(19 + tilt, 24 + (frame == 2) * 2, 21 + tilt, 34, black)
    c.rect(13 + tilt, 17, 18 + tilt, 18, p["scarf"])
    feet = (250, 150, 40)
    c.rect(6, 44 - (frame == 1) * 2, 10, 45 - (frame == 1) * 2, feet)
    c.rect(13, 44 - (frame == 2) * 2, 17, 45 - (frame == 2) * 2, feet)
    return c.outlined()


def chicken(frame, p):
    c = Canvas()
    step = step_of(frame)
    peck = 1 if frame == 2 else 0
    white = (250, 250, 245)
    c.ellipse(12, 31, 8, 7, white)
    c.ellipse(15 + peck, 20 + peck * 2, 4, 4.5, white)
    c.rect(14 + peck, 14 + peck * 2, 17 + peck, 16 + peck * 2, (220, 40, 40))
    c.rect(19 + peck, 20 + peck * 2, 21 + peck, 21 + peck * 2, (250, 180, 40))
    c.rect(16 + peck, 24 + peck * 2, 17 + peck, 25 + peck * 2, (220, 40, 40))
    c.put(16 + peck, 19 + peck * 2, (20, 20, 20))
    c.rect(3, 26, 6, 30, white)
    c.rect(2, 24, 4, 26, shade(white, 0.85))
    c.ellipse(10, 31, 4, 3, shade(white, 0.85))
    leg = (240, 170, 40)
    for side, x in ((1, 9), (-1, 14)):
        up = 2 if step == side else 0
        c.vline(x, 38, 44 - up, leg)
        c.hline(x - 1, x + 2, 45 - up, leg)
    return c.outlined()


def robot(frame, p):
    c = Canvas()
    step = step_of(frame)
    metal = p["metal"]
    dark = shade(metal, 0.6)
    for side, x0 in ((1, 7), (-1, 13)):
        up = 2 if step == side else 0
        c.rect(x0, 34, x0 + 3, 42 - up, dark)
        c.rect(x0 - 1, 43 - up, x0 + 4, 45 - up, shade(metal, 0.4))
    c.rect(5, 20, 18, 33, metal)
    c.rect(8, 23, 15, 29, shade(metal, 0.8))
    for i, colour in enumerate(((240, 60, 60), (60, 220, 90), (250, 210, 60))):
        c.put(9 + i * 2, 25, colour if (i + frame) % 3 else (60, 60, 60))
    c.hline(9, 14, 27, (40, 40, 40))
    for side, x0 in ((1, 2), (-1, 19)):
        dy = 1 if step == side else (-1 if step == -side else 0)
        c.rect(x0, 21 + dy, x0 + 2, 30 + dy, dark)
        c.rect(x0 - (1 if side == 1 else 0), 31 + dy, x0 + 2 + (0 if side == 1 else 1), 32 + dy, shade(metal, 0.4))
    c.rect(10, 18, 13, 19, dark)
    c.rect(6, 7, 17, 17, metal)
    c.rect(7, 10, 16, 13, (20, 30, 40))
    scan = 8 + (frame * 3) % 8
    c.rect(scan, 11, scan + 1, 12, p["visor"])
    c.vline(11, 3, 6, dark)
    c.ellipse(11, 2.5, 1.3, 1.3, (240, 60, 60))
    return c.outlined()


def alien(frame, p):
    c = Canvas()
    step = step_of(frame)
    skin = p["skin"]
    for side, x0 in ((1, 8), (-1, 13)):
        up = 2 if step == side else 0
        c.rect(x0, 34, x0 + 2, 44 - up, skin)
    c.rect(8, 23, 15, 34, p["suit"])
    c.hline(8, 15, 30, shade(p["suit"], 0.7))
    for side, x0 in ((1, 5), (-1, 16)):
        dy = 1 if step == side else (-1 if step == -side else 0)
        c.rect(x0, 24 + dy, x0 + 2, 33 + dy, skin)
    c.rect(11, 21, 12, 22, skin)
    c.ellipse(11.5, 13, 8, 8.5, skin)
    c.ellipse(8, 14, 2.2, 3, (10, 10, 20))
    c.ellipse(15, 14, 2.2, 3, (10, 10, 20))
    c.put(7, 13, (200, 220, 255)), c.put(14, 13, (200, 220, 255))
    c.hline(11, 12, 19, shade(skin, 0.6))
    c.vline(11, 1, 4, shade(skin, 0.8))
    c.ellipse(11, 1, 1.2, 1.2, (120, 255, 120))
    return c.outlined()


def bear(frame, p):
    p = dict(p)
    p.update(hat="bear_ears", hat_colour=p["skin"], muzzle=(200, 160, 120), mouth=False, eye_white=None,
             hands=shade(p["skin"], 0.8))
    return humanoid(frame, p)


CHARACTERS = [
    ("villager", humanoid, dict(skin=hexc("f1c27d"), hair=hexc("6b4423"), shirt=hexc("4caf50"), trousers=hexc("795548"),
                                belt=hexc("3e2723"))),
    ("farmer", humanoid, dict(skin=hexc("e0ac69"), hat="straw", hat_colour=hexc("e8c15a"), shirt=hexc("d84343"),
                              shirt_style="overalls", trousers=hexc("3f6fc4"), item="flower")),
    ("knight", humanoid, dict(skin=hexc("f1c27d"), hat="helmet", hat_colour=hexc("b8c0cc"), plume=hexc("d32f2f"),
                              shirt=hexc("aeb6c2"), shirt_style="armour", trousers=hexc("8a929e"),
                              shoes=hexc("5c6470"), item="sword", hands=hexc("8a929e"))),
    ("wizard", humanoid, dict(skin=hexc("f5cba7"), hat="wizard", hat_colour=hexc("2946a8"), beard=hexc("f0f0f0"),
                              beard_len=4, shirt=hexc("2f55c8"), robe=hexc("2f55c8"), robe_trim=hexc("f2d45c"),
                              item="staff", orb=hexc("7ee8ff"))),
    ("princess", humanoid, dict(skin=hexc("fddbc7"), hair=hexc("f7d54a"), hair_style="long", hat="crown",
                                hat_colour=hexc("f4c430"), shirt=hexc("f06fb0"), robe=hexc("f06fb0"),
                                robe_trim=hexc("ffffff"), cheeks=hexc("f59ab6"), item="flower")),
    ("king", humanoid, dict(skin=hexc("f1c27d"), hat="crown", hat_colour=hexc("f4c430"), beard=hexc("a0522d"),
                            shirt=hexc("b71c1c"), robe=hexc("b71c1c"), robe_trim=hexc("f4c430"), ermine=True,
                            cape=hexc("7b1fa2"), item="scroll")),
    ("guard", humanoid, dict(skin=hexc("c68642"), hat="round_helmet", hat_colour=hexc("9aa3ad"), shirt=hexc("7d8590"),
                             shirt_style="tabard", tabard=hexc("1e50a0"), trousers=hexc("4a4f57"), item="spear",
                             moustache=hexc("3b2a1a"))),
    ("chef", humanoid, dict(skin=hexc("fddbc7"), hat="chef", hat_colour=hexc("ffffff"), shirt=hexc("f4f4f4"),
                            trousers=hexc("333333"), moustache=hexc("4a2f1b"), item="pan", belt=hexc("d32f2f"))),
    ("pirate", humanoid, dict(skin=hexc("d2a06d"), hat="bandana", hat_colour=hexc("c62828"), eyepatch=True,
                              beard=hexc("1b1b1b"), shirt=hexc("ffffff"), shirt_style="stripes",
                              stripe=hexc("1565c0"), trousers=hexc("5d4037"), belt=hexc("212121"), item="sword")),
    ("ninja", humanoid, dict(skin=hexc("f1c27d"), hat="ninja", hat_colour=hexc("1c1c24"), shirt=hexc("26262e"),
                             trousers=hexc("1c1c24"), shoes=hexc("111111"), belt=hexc("e53935"),
                             hands=hexc("26262e"), mouth=False)),
    ("miner", humanoid, dict(skin=hexc("e0ac69"), hat="miner", hat_colour=hexc("fbc02d"), beard=hexc("5d4037"),
                             shirt=hexc("ef6c00"), shirt_style="overalls", trousers=hexc("37474f"),
                             item="pickaxe")),
    ("archer", humanoid, dict(skin=hexc("f1c27d"), hat="hood", hat_colour=hexc("2e7d32"), shirt=hexc("6d4c41"),
                              shirt_style="vest", vest=hexc("388e3c"), trousers=hexc("4e342e"), item="bow",
                              belt=hexc("3e2723"))),
    ("blacksmith", humanoid, dict(skin=hexc("c68642"), hair=None, beard=hexc("3e2723"), shirt=hexc("9e9e9e"),
                                  shirt_style="apron", apron=hexc("5d4037"), trousers=hexc("424242"),
                                  item="hammer", sleeve=hexc("c68642"))),
    ("healer", humanoid, dict(skin=hexc("fddbc7"), hair=hexc("8d5524"), hair_style="bun", hat="nurse",
                              hat_colour=hexc("ffffff"), shirt=hexc("fafafa"), shirt_style="cross",
                              robe=hexc("fafafa"), cheeks=hexc("f59ab6"), item="bag")),
    ("merchant", humanoid, dict(skin=hexc("f1c27d"), hat="tophat", hat_colour=hexc("4a148c"), hat_band=hexc("f4c430"),
                                moustache=hexc("212121"), shirt=hexc("6a1b9a"), shirt_style="vest",
                                vest=hexc("f4c430"), trousers=hexc("311b92"), item="bag")),
    ("skeleton", humanoid, dict(skin=hexc("eeeadf"), shirt=hexc("eeeadf"), shirt_style="ribs",
                                trousers=hexc("d8d3c4"), shoes=hexc("eeeadf"), eye_white=None,
                                eyes=hexc("101010"), mouth_colour=hexc("404040"), item="sword")),
    ("zombie", humanoid, dict(skin=hexc("8bc34a"), hair=hexc("33402a"), hair_style="fringe", shirt=hexc("607d8b"),
                              shirt_style="torn", trousers=hexc("3e4a5a"), eye_white=hexc("fff59d"),
                              eyes=hexc("b71c1c"), mouth_colour=hexc("3d5a1e"))),
    ("ghost", ghost, dict(body=hexc("e3f2fd"), cheeks=hexc("f8bbd0"))),
    ("slime", slime, dict(body=hexc("43c940"))),
    ("robot", robot, dict(metal=hexc("90a4ae"), visor=hexc("ff5252"))),
    ("snowman", snowman, dict(scarf=hexc("e53935"))),
    ("mushroom", mushroom, dict(cap=hexc("e53935"), spots=hexc("ffffff"))),
    ("frog", frog, dict(body=hexc("2e9e44"), belly=hexc("c5e1a5"))),
    ("penguin", penguin, dict(scarf=hexc("1e88e5"))),
    ("goblin", humanoid, dict(skin=hexc("7cb342"), ears="pointy", hair=None, shirt=hexc("8d6e63"),
                              shirt_style="torn", trousers=hexc("5d4037"), eye_white=hexc("ffeb3b"),
                              eyes=hexc("212121"), item="axe")),
    ("orc", humanoid, dict(skin=hexc("558b2f"), hair=hexc("212121"), hair_style="pony", tusks=True,
                           shirt=hexc("795548"), shirt_style="fur", trousers=hexc("3e2723"), eyes=hexc("d32f2f"),
                           item="axe", jaw=True)),
    ("imp", humanoid, dict(skin=hexc("e53935"), hat="horns", hat_colour=hexc("212121"), hair=None,
                           shirt=hexc("e53935"), trousers=hexc("b71c1c"), shoes=hexc("212121"),
                           eye_white=hexc("ffeb3b"), tail=hexc("b71c1c"), ears="pointy", item="spear")),
    ("bear", bear, dict(skin=hexc("8d6e63"), shirt=hexc("8d6e63"), trousers=hexc("795548"), shoes=hexc("5d4037"),
                        eyes=hexc("1b1b1b"))),
    ("chicken", chicken, dict()),
    ("alien", alien, dict(skin=hexc("b0bec5"), suit=hexc("00acc1"))),
    ("witch", humanoid, dict(skin=hexc("aed581"), hat="witch", hat_colour=hexc("1a1a2e"), hat_band=hexc("9c27b0"),
                             hair=hexc("ff7043"), hair_style="long", shirt=hexc("4a148c"), robe=hexc("311b92"),
                             nose=hexc("8bc34a"), item="broom")),
    ("monk", humanoid, dict(skin=hexc("e0ac69"), hair=None, shirt=hexc("8d6e63"), robe=hexc("795548"),
                            belt=hexc("fbc02d"), item="lantern", cheeks=hexc("e57373"))),
    ("viking", humanoid, dict(skin=hexc("f5cba7"), hat="horned", hat_colour=hexc("9e9e9e"), beard=hexc("e65100"),
                              beard_len=3, shirt=hexc("1565c0"), shirt_style="fur", trousers=hexc("6d4c41"),
                              cape=hexc("5d4037"), item="axe", hair=hexc("e65100"), hair_style="long")),
]


def write_characters():
    folder = os.path.join(DATA, "images", "characters")
    layer = 0
    for name, draw, palette in CHARACTERS:
        for frame in range(3):
            canvas = draw(frame, palette)
            write_png(os.path.join(folder, "{:03}.png".format(layer)), GRID_W * SCALE, GRID_H * SCALE,
                      canvas.scaled_pixels())
            layer += 1
    return layer


# --------------------------------------------------------------------------
# Tiles

TILE = 64


def periodic_noise(seed, cells):
    """Smooth value noise over a TILE x TILE square that wraps at its edges."""
    rng = random.Random(seed)
    lattice = [[rng.random() for _ in range(cells)] for _ in range(cells)]
    step = TILE / cells

    def sample(x, y):
        gx, gy = x / step, y / step
        x0, y0 = int(math.floor(gx)) % cells, int(math.floor(gy)) % cells
        x1, y1 = (x0 + 1) % cells, (y0 + 1) % cells
        tx, ty = gx - math.floor(gx), gy - math.floor(gy)
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
        top = lattice[y0][x0] + (lattice[y0][x1] - lattice[y0][x0]) * tx
        bottom = lattice[y1][x0] + (lattice[y1][x1] - lattice[y1][x0]) * tx
        return top + (bottom - top) * ty

    return sample


def blank(colour):
    return [[colour for _ in range(TILE)] for _ in range(TILE)]


def textured(base, seed, amount=0.18, cells=8, grain=0.08):
    rng = random.Random(seed)
    noise = periodic_noise(seed, cells)
    img = blank(base)
    for y in range(TILE):
        for x in range(TILE):
            f = 1 + (noise(x, y) - 0.5) * amount * 2 + (rng.random() - 0.5) * grain * 2
            img[y][x] = shade(base, f)
    return img


def tile_grass(seed=1, flowers=False):
    img = textured(hexc("4f9a3a"), seed, amount=0.22)
    rng = random.Random(seed + 100)
    for _ in range(260):
        x, y = int(rng.random() * TILE), int(rng.random() * TILE)
        colour = shade(hexc("6cc04a") if rng.random() < 0.5 else hexc("3b7d2b"), 0.9 + rng.random() * 0.2)
        for i in range(2 + int(rng.random() * 3)):
            img[(y - i) % TILE][x] = colour
    if flowers:
        palette = [hexc("ffffff"), hexc("ffeb3b"), hexc("f48fb1"), hexc("ba68c8")]
        for _ in range(9):
            cx, cy = int(rng.random() * TILE), int(rng.random() * TILE)
            petal = palette[int(rng.random() * len(palette))]
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                img[(cy + dy) % TILE][(cx + dx) % TILE] = petal
            img[cy][cx] = hexc("ffb300")
    return img


def tile_dirt(seed=3):
    img = textured(hexc("9a7650"), seed, amount=0.2, cells=4)
    rng = random.Random(seed)
    for _ in range(40):
        cx, cy = int(rng.random() * TILE), int(rng.random() * TILE)
        colour = shade(hexc("b0a090"), 0.8 + rng.random() * 0.4)
        for dx in range(2):
            for dy in range(2):
                img[(cy + dy) % TILE][(cx + dx) % TILE] = colour
        img[(cy + 2) % TILE][(cx + 1) % TILE] = shade(colour, 0.6)
    return img


def voronoi_stones(seed, count, base, mortar, variation=0.18):
    rng = random.Random(seed)
    seeds = [(rng.random() * TILE, rng.random() * TILE, 1 + (rng.random() - 0.5) * variation * 2) for _ in range(count)]
    noise = periodic_noise(seed + 7, 8)
    img = blank(base)
    for y in range(TILE):
        for x in range(TILE):
            dists = []
            for sx, sy, f in seeds:
                dx = min(abs(x - sx), TILE - abs(x - sx))
                dy = min(abs(y - sy), TILE - abs(y - sy))
                dists.append((math.hypot(dx, dy), f))
            dists.sort()
            (d0, f0), (d1, _) = dists[0], dists[1]
            if d1 - d0 < 1.6:
                img[y][x] = shade(mortar, 0.9 + noise(x, y) * 0.2)
            else:
                edge = min(1.0, (d1 - d0) / 8)
                img[y][x] = shade(base, f0 * (0.82 + 0.18 * edge) * (0.92 + noise(x, y) * 0.16))
    return img


def masonry(seed, base, mortar, row_h, widths, joint=2, variation=0.14, amount=0.12):
    """Courses of blocks in running bond; every course wraps across the tile."""
    rng = random.Random(seed)
    noise = periodic_noise(seed + 3, 8)
    img = blank(base)
    for course in range(TILE // row_h):
        y0 = course * row_h
        offset = (course % 2) * widths // 2
        x = 0
        blocks = []
        while x < TILE:
            blocks.append((x, 1 + (rng.random() - 0.5) * variation * 2))
            x += widths
        for y in range(y0, y0 + row_h):
            for px in range(TILE):
                local = (px - offset) % TILE
                index = local // widths
                f = blocks[index][1]
                in_joint = (y - y0) >= row_h - joint or (local % widths) >= widths - joint
                if in_joint:
                    img[y][px] = shade(mortar, 0.95 + noise(px, y) * 0.1)
                else:
                    top_light = 1.08 if (y - y0) == 0 else 1.0
                    img[y][px] = shade(base, f * top_light * (1 - amount + noise(px, y) * amount * 2))
    return img


def tile_cobble(seed=5):
    return voronoi_stones(seed, 14, hexc("8f8a84"), hexc("4d4a46"))


def tile_stone_wall(seed=7):
    return masonry(seed, hexc("8c8f94"), hexc("55575b"), 16, 32, joint=2, variation=0.12)


def tile_mossy_stone(seed=9):
    img = tile_stone_wall(seed)
    noise = periodic_noise(seed + 11, 4)
    rng = random.Random(seed)
    for y in range(TILE):
        for x in range(TILE):
            if noise(x, y) + (y / TILE) * 0.35 > 0.72 and rng.random() < 0.85:
                img[y][x] = mix(img[y][x], hexc("4e7d2e"), 0.65)
    return img


def tile_brick(seed=11):
    return masonry(seed, hexc("a8452f"), hexc("d8cfc0"), 8, 16, joint=2, variation=0.16)


def frame_window(img, x0, y0, x1, y1, frame, glass):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            border = x in (x0, x0 + 1, x1 - 1, x1) or y in (y0, y0 + 1, y1 - 1, y1)
            mullion = x in ((x0 + x1) // 2, (x0 + x1) // 2 + 1) or y in ((y0 + y1) // 2, (y0 + y1) // 2 + 1)
            if border or mullion:
                img[y][x] = frame
            else:
                t = (y - y0) / max(1, y1 - y0)
                img[y][x] = mix(glass, hexc("e3f2fd"), 0.35 if (x - y) % 9 < 2 else 0.0 + t * 0.1)


def tile_brick_window(seed=11):
    img = tile_brick(seed)
    frame_window(img, 14, 10, 49, 53, hexc("e8dcc4"), hexc("ffd54f"))
    for x in range(12, 52):
        img[54][x] = hexc("cfc6b6")
        img[55][x] = hexc("9e968a")
    return img


def tile_door(seed, upper):
    wood = hexc("7a4a26")
    img = masonry(seed, wood, shade(wood, 0.55), TILE, 16, joint=2, variation=0.1, amount=0.08)
    for y in range(TILE):
        img[y] = [img[y][(x + 3) % TILE] for x in range(TILE)]
        for x in range(TILE):
            if x < 4 or x >= TILE - 4:
                img[y][x] = hexc("5a4632")
    iron = hexc("2b2b2b")
    if upper:
        for y in range(0, 4):
            for x in range(TILE):
                img[y][x] = hexc("5a4632")
        frame_window(img, 24, 14, 39, 29, iron, hexc("ffcc80"))
        for x in range(6, 30):
            img[44][x] = iron
            img[45][x] = iron
    else:
        for x in range(6, 30):
            img[18][x] = iron
            img[19][x] = iron
        for dy in range(-2, 3):
            for dx in range(-2, 3):
                if dx * dx + dy * dy <= 4:
                    img[34 + dy][50 + dx] = hexc("d4a017")
        for x in range(0, TILE):
            img[TILE - 1][x] = hexc("3a2a1a")
    return img


def tile_roof(seed=13):
    base = hexc("7b3b2b")
    noise = periodic_noise(seed, 8)
    rng = random.Random(seed)
    img = blank(base)
    shingle_w, shingle_h = 8, 8
    tints = {}
    for y in range(TILE):
        course = y // shingle_h
        offset = (course % 2) * shingle_w // 2
        for x in range(TILE):
            local = (x - offset) % TILE
            key = (course, local // shingle_w)
            if key not in tints:
                tints[key] = 0.85 + rng.random() * 0.3
            ly = y % shingle_h
            lx = local % shingle_w
            f = tints[key] * (1.1 - 0.35 * ly / shingle_h)
            if lx == shingle_w - 1 or ly == shingle_h - 1:
                f *= 0.55
            img[y][x] = shade(base, f * (0.92 + noise(x, y) * 0.16))
    return img


def tile_water(seed=15):
    img = blank(hexc("2f6fb5"))
    noise = periodic_noise(seed, 4)
    for y in range(TILE):
        for x in range(TILE):
            wave = math.sin((x / TILE) * 2 * math.pi * 3 + math.sin((y / TILE) * 2 * math.pi * 2) * 2.0)
            n = noise(x, y)
            f = 0.85 + 0.25 * n
            c = shade(hexc("2f6fb5"), f)
            if wave > 0.85 and ((y // 3) % 4 == 0):
                c = mix(c, hexc("bbdefb"), 0.7)
            img[y][x] = c
    return img


def tile_planks(seed=17):
    wood = hexc("a0703c")
    img = masonry(seed, wood, shade(wood, 0.5), 16, 64, joint=2, variation=0.12, amount=0.1)
    rng = random.Random(seed)
    for course in range(4):
        for _ in range(3):
            y = course * 16 + 3 + int(rng.random() * 10)
            x0 = int(rng.random() * TILE)
            for i in range(10 + int(rng.random() * 20)):
                x = (x0 + i) % TILE
                img[y][x] = shade(img[y][x], 0.8)
        for x in (4, 58):
            y = course * 16 + 6
            img[y][x] = hexc("3a3a3a")
            img[y + 1][x] = hexc("3a3a3a")
    return img


def tile_sand(seed=19):
    img = textured(hexc("d8c48a"), seed, amount=0.1, cells=4, grain=0.06)
    return img


def tile_hedge(seed=21):
    base = hexc("2f6b2a")
    img = textured(base, seed, amount=0.15, cells=8)
    rng = random.Random(seed)
    for _ in range(120):
        cx, cy = rng.random() * TILE, rng.random() * TILE
        r = 2 + rng.random() * 3
        light = 0.8 + rng.random() * 0.5
        for y in range(int(cy - r), int(cy + r) + 1):
            for x in range(int(cx - r), int(cx + r) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    top = 1.0 + 0.25 * (cy - y) / r
                    img[y % TILE][x % TILE] = shade(base, light * top)
    return img


def tile_arrow_slit(seed=7):
    img = tile_stone_wall(seed)
    for y in range(12, 52):
        for x in range(29, 35):
            img[y][x] = hexc("101418")
    for y in range(26, 31):
        for x in range(24, 40):
            img[y][x] = hexc("101418")
    return img


def tile_battlement(seed=7):
    """A merlon course: stone with a capstone ledge."""
    img = tile_stone_wall(seed)
    for y in range(0, 6):
        for x in range(TILE):
            img[y][x] = shade(hexc("a7aab0"), 1.0 - 0.06 * y)
    for x in range(TILE):
        img[6][x] = hexc("45474b")
    return img


# The layer order of the tile set; the level names tiles by these indices.
TILES = [
    ("grass", lambda: tile_grass(1)),
    ("grass_flowers", lambda: tile_grass(2, flowers=True)),
    ("dirt", tile_dirt),
    ("cobble", tile_cobble),
    ("stone_wall", tile_stone_wall),
    ("mossy_stone", tile_mossy_stone),
    ("brick", tile_brick),
    ("brick_window", tile_brick_window),
    ("door_upper", lambda: tile_door(23, True)),
    ("door_lower", lambda: tile_door(23, False)),
    ("roof", tile_roof),
    ("water", tile_water),
    ("planks", tile_planks),
    ("sand", tile_sand),
    ("hedge", tile_hedge),
    ("arrow_slit", tile_arrow_slit),
    ("battlement", tile_battlement),
    ("grass_dark", lambda: [[shade(c, 0.9) for c in row] for row in tile_grass(4)]),
]
T = {name: index for index, (name, _) in enumerate(TILES)}


def write_tiles():
    folder = os.path.join(DATA, "images", "tiles")
    for index, (name, make) in enumerate(TILES):
        img = make()
        write_png(os.path.join(folder, "{:02}.png".format(index)), TILE, TILE,
                  [[(r, g, b, 255) for (r, g, b) in row] for row in img])
    return len(TILES)


# --------------------------------------------------------------------------
# The level
#
# Surfaces are grids in their local XY plane, turned about X, then Y, then Z
# as the engine composes them (M = T * Rx * Ry * Rz) and moved to their
# position, which is the lower left corner of their last row. The camera
# starts at (0, 1, 2) looking along -z; the ground spans x in [-50, 50) and
# z in [-100, 4), walled in, with the far wall short of the 100-unit far
# plane.

def rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return [[1, 0, 0], [0, c, -s], [0, s, c]]


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return [[c, 0, s], [0, 1, 0], [-s, 0, c]]


def rot_z(a):
    c, s = math.cos(a), math.sin(a)
    return [[c, -s, 0], [s, c, 0], [0, 0, 1]]


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def euler_for(columns, rows_up):
    """The [x, y, z] degrees that turn local +X onto `columns` and local +Y
    onto `rows_up` (unit vectors at right angles)."""
    x = columns
    y = rows_up
    z = (x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0])
    m = [[x[i], y[i], z[i]] for i in range(3)]
    b = math.asin(max(-1.0, min(1.0, m[0][2])))
    if abs(math.cos(b)) > 1e-6:
        a = math.atan2(-m[1][2], m[2][2])
        c = math.atan2(-m[0][1], m[0][0])
    else:
        a = 0.0
        c = math.atan2(m[1][0], m[1][1])
    check = matmul(matmul(rot_x(a), rot_y(b)), rot_z(c))
    assert all(abs(check[i][j] - m[i][j]) < 1e-9 for i in range(3) for j in range(3)), (columns, rows_up)
    return [round(math.degrees(v), 6) + 0.0 for v in (a, b, c)]


FACING = {
    # Which way the tiles face: the engine culls their backs.
    "+z": [0, 0, 0],
    "-z": [0, 180, 0],
    "+x": [0, 90, 0],
    "-x": [0, -90, 0],
    "+y": [-90, 0, 0],
}


class Level:
    def __init__(self):
        self.surfaces = []

    def add(self, position, rotate, tiles, comment=None):
        self.surfaces.append((comment, [float(v) for v in position], [float(v) for v in rotate], tiles))

    def wall(self, facing, x0, z0, x1, z1, rows, comment=None, base_y=0.0):
        """An upright wall between two ground points, seen from the `facing`
        side; rows lists the tile rows from the top."""
        if facing == "+z":
            position = (min(x0, x1), base_y, z0)
        elif facing == "-z":
            position = (max(x0, x1), base_y, z0)
        elif facing == "+x":
            position = (x0, base_y, max(z0, z1))
        else:
            position = (x0, base_y, min(z0, z1))
        self.add(position, FACING[facing], rows, comment)

    def to_toml(self):
        lines = [
            "# The level: flat tiled surfaces placed in the world.",
            "# Generated by tools/make_art.py; edit the generator, not this file.",
            "# Tiles are layers of the image set \"tiles\" (tools/make_art.py, TILES).",
            "",
        ]
        for comment, position, rotate, tiles in self.surfaces:
            lines.append("[[surface]]")
            if comment:
                lines.insert(len(lines) - 1, "# " + comment)
            lines.append("position = [{}]".format(", ".join(fmt_number(v) for v in position)))
            lines.append("rotate = [{}]".format(", ".join(fmt_number(v) for v in rotate)))
            lines.append('imageset = "tiles"')
            if len(tiles) == 1:
                lines.append("tiles = [[{}]]".format(", ".join(str(v) for v in tiles[0])))
            else:
                lines.append("tiles = [")
                for row in tiles:
                    lines.append("  [{}],".format(", ".join(str(v) for v in row)))
                lines.append("]")
            lines.append("")
        return "\n".join(lines)


def fmt_number(v):
    text = repr(round(v, 6) + 0.0)
    return text


def cell_hash(x, z, salt=0):
    h = (x * 73856093) ^ (z * 19349663) ^ (salt * 83492791)
    h &= 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0x5BD1E995) & 0xFFFFFFFF
    h ^= h >> 15
    return h / 0xFFFFFFFF


# Houses: (x0, front z, width, depth, wall height).
# Set back from the road, so that the view from the start stays open across
# the town where the characters walk.
HOUSES = [
    (-17, -9, 7, 6, 3),
    (11, -13, 7, 6, 3),
    (-26, -21, 8, 7, 3),
    (13, -26, 9, 6, 4),
]
PLAZA = (-14, 14, -52, -34)          # x0, x1, z0, z1 of the cobbled square
POND = (-3, 3, -46, -40)
FIELD = (22, 36, -20, -6)            # fenced sandy paddock
KEEP = (-9, 9, -84, -76, 9)          # x0, x1, back z, front z, height


def ground_tile(x, z):
    """x, z: the cell's lower corner."""
    px0, px1, pz0, pz1 = PLAZA
    if POND[0] <= x < POND[1] and POND[2] <= z < POND[3]:
        return T["water"]
    if px0 <= x < px1 and pz0 <= z < pz1:
        return T["cobble"]
    if -2 <= x < 2 and z >= pz1:
        return T["dirt"]
    if -2 <= x < 2 and KEEP[3] <= z < pz0:
        return T["cobble"]
    if KEEP[0] - 3 <= x < KEEP[1] + 3 and KEEP[3] <= z < KEEP[3] + 3:
        return T["cobble"]
    # A path from each door out to the road.
    for hx, hz, w, d, h in HOUSES:
        door_x = hx + w // 2
        if x == door_x and hz <= z < hz + 3:
            return T["dirt"]
        lo, hi = sorted((door_x, 0))
        if lo <= x <= hi and z == hz + 2:
            return T["dirt"]
    if FIELD[0] <= x < FIELD[1] and FIELD[2] <= z < FIELD[3]:
        return T["sand"] if cell_hash(x, z, 5) < 0.8 else T["dirt"]
    r = cell_hash(x, z)
    if r < 0.08:
        return T["grass_flowers"]
    if r < 0.16:
        return T["grass_dark"]
    return T["grass"]


def build_level():
    level = Level()

    # Ground: 100 columns from x = -50, 104 rows from z = -100 to z = 4.
    x0, z_far, z_near = -50, -100, 4
    rows = []
    for z in range(z_far, z_near):
        rows.append([ground_tile(x, z) for x in range(x0, x0 + 100)])
    level.add((x0, 0, z_near), FACING["+y"], rows, "Ground: grass, the road, the square and its pond")

    # Town walls, mossy at the foot, with a battlement course on top.
    def town_wall(length):
        return [[T["battlement"]] * length, [T["stone_wall"]] * length,
                [T["stone_wall"] if cell_hash(i, 1, 9) < 0.7 else T["mossy_stone"] for i in range(length)],
                [T["mossy_stone"] if cell_hash(i, 2, 9) < 0.7 else T["stone_wall"] for i in range(length)],
                [T["mossy_stone"]] * length]

    level.wall("+x", -50, -96, -50, 4, town_wall(100), "West town wall")
    level.wall("-x", 50, -96, 50, 4, town_wall(100), "East town wall")
    level.wall("+z", -50, -96, 50, -96, town_wall(100), "North town wall, short of the far plane")

    # The keep at the far end of the road.
    kx0, kx1, kz0, kz1, kh = KEEP
    front = []
    for r in range(kh):
        row = []
        for i in range(kx1 - kx0):
            if r == 0:
                row.append(T["battlement"])
            elif r in (2, 5) and i % 3 == 1:
                row.append(T["arrow_slit"])
            elif r >= kh - 2 and (kx1 - kx0) // 2 - 1 <= i <= (kx1 - kx0) // 2:
                row.append(T["door_upper"] if r == kh - 2 else T["door_lower"])
            else:
                row.append(T["stone_wall"] if cell_hash(i, r, 3) < 0.8 else T["mossy_stone"])
        front.append(row)
    side = [[T["battlement"]] * (kz1 - kz0)] + [[T["stone_wall"]] * (kz1 - kz0) for _ in range(kh - 1)]
    box(level, kx0, kz1, kx1 - kx0, kz1 - kz0, front, side, "Keep")

    # Houses of brick with stepped gables and pitched roofs.
    for hx, hz, w, d, h in HOUSES:
        house(level, hx, hz, w, d, h)

    # Fountain rim around the pond.
    px0, px1, pz0, pz1 = POND
    rim = lambda n: [[T["stone_wall"]] * n]
    level.wall("+z", px0 - 1, pz1 + 1, px1 + 1, pz1 + 1, rim(px1 - px0 + 2), "Fountain rim")
    level.wall("-z", px0 - 1, pz0 - 1, px1 + 1, pz0 - 1, rim(px1 - px0 + 2))
    level.wall("-x", px0 - 1, pz0 - 1, px0 - 1, pz1 + 1, rim(pz1 - pz0 + 2))
    level.wall("+x", px1 + 1, pz0 - 1, px1 + 1, pz1 + 1, rim(pz1 - pz0 + 2))
    level.add((px0 - 1, 1, pz1 + 1), FACING["+y"],
              [[T["cobble"]] * (px1 - px0 + 2)], "Fountain ledge, front")
    level.add((px0 - 1, 1, pz0), FACING["+y"], [[T["cobble"]] * (px1 - px0 + 2)], "Fountain ledge, back")
    level.add((px0 - 1, 1, pz1), FACING["+y"], [[T["cobble"]] for _ in range(pz1 - pz0)], "Fountain ledge, west")
    level.add((px1, 1, pz1), FACING["+y"], [[T["cobble"]] for _ in range(pz1 - pz0)], "Fountain ledge, east")
    # The rim's inner faces, seen across the water.
    level.wall("-z", px0, pz1, px1, pz1, rim(px1 - px0))
    level.wall("+z", px0, pz0, px1, pz0, rim(px1 - px0))
    level.wall("+x", px0, pz0, px0, pz1, rim(pz1 - pz0))
    level.wall("-x", px1, pz0, px1, pz1, rim(pz1 - pz0))

    # Hedges along the road near the start, and a few bushes.
    for hx, name in ((-3, "west"), (3, "east")):
        level.wall("+x", hx, -7, hx, -3, [[T["hedge"]] * 4], "Hedge {} of the road".format(name))
        level.wall("-x", hx, -7, hx, -3, [[T["hedge"]] * 4])
    for bx, bz in ((-6, -3), (9, -5), (-24, -12), (21, -30), (-30, -40), (26, -44), (-22, -56), (18, -57)):
        box(level, bx, bz, 1, 1, [[T["hedge"]]], [[T["hedge"]]], "Bush", top=T["hedge"])

    # A fenced paddock east of the road.
    fx0, fx1, fz0, fz1 = FIELD
    level.wall("+z", fx0, fz1, fx1, fz1, [[T["planks"]] * (fx1 - fx0)], "Paddock fence")
    level.wall("-x", fx0, fz0, fx0, fz1, [[T["planks"]] * (fz1 - fz0)])
    level.wall("+x", fx0, fz0, fx0, fz1, [[T["planks"]] * (fz1 - fz0)])
    level.wall("-z", fx0, fz0, fx1, fz0, [[T["planks"]] * (fx1 - fx0)])
    level.wall("+z", fx0, fz0, fx1, fz0, [[T["planks"]] * (fx1 - fx0)])
    level.wall("-z", fx0, fz1, fx1, fz1, [[T["planks"]] * (fx1 - fx0)])
    level.wall("-x", fx1, fz0, fx1, fz1, [[T["planks"]] * (fz1 - fz0)])
    level.wall("+x", fx1, fz0, fx1, fz1, [[T["planks"]] * (fz1 - fz0)])
    return level


def box(level, x0, z_front, width, depth, front_rows, side_rows, comment, top=None):
    """A closed block with its front face at z_front; the back mirrors the
    front, both sides share side_rows."""
    z_back = z_front - depth
    level.wall("+z", x0, z_front, x0 + width, z_front, front_rows, comment)
    level.wall("-z", x0, z_back, x0 + width, z_back, front_rows)
    level.wall("-x", x0, z_back, x0, z_front, side_rows)
    level.wall("+x", x0 + width, z_back, x0 + width, z_front, side_rows)
    height = len(front_rows)
    level.add((x0, height, z_front), FACING["+y"],
              [[top if top is not None else T["stone_wall"]] * width for _ in range(depth)])


def house(level, x0, z_front, w, d, h):
    z_back = z_front - d
    door = w // 2
    front = []
    for r in range(h):
        row = []
        for i in range(w):
            if i == door and r == h - 2:
                row.append(T["door_upper"])
            elif i == door and r == h - 1:
                row.append(T["door_lower"])
            elif r == h - 2 and i % 2 == 1 and abs(i - door) > 1:
                row.append(T["brick_window"])
            elif r == 0 and h > 3 and i % 2 == 1:
                row.append(T["brick_window"])
            else:
                row.append(T["brick"])
        front.append(row)
    back = [[T["brick_window"] if r == 1 and i % 3 == 1 else T["brick"] for i in range(w)] for r in range(h)]
    side = [[T["brick_window"] if r == 1 and i % 3 == 1 else T["brick"] for i in range(d)] for r in range(h)]
    level.wall("+z", x0, z_front, x0 + w, z_front, front, "House")
    level.wall("-z", x0, z_back, x0 + w, z_back, back)
    level.wall("-x", x0, z_back, x0, z_front, side)
    level.wall("+x", x0 + w, z_back, x0 + w, z_front, side)

    # Stepped gables front and back, each step two tiles narrower.
    # Row j spans x0 + j to x0 + w - j, so it always reaches the roof above it.
    for j in range((w + 1) // 2):
        width = w - 2 * j
        left = x0 + j
        level.add((left, h + j, z_front), FACING["+z"], [[T["brick"]] * width])
        level.add((left + width, h + j, z_back), FACING["-z"], [[T["brick"]] * width])

    # Two 45-degree roof slopes meeting at a ridge along z over the middle,
    # reaching past the eaves and ending flush with the gables.
    ridge_x, ridge_y = x0 + w / 2.0, h + w / 2.0
    rows = int(math.ceil((w / 2.0 + 0.5) * math.sqrt(2)))
    c = s = math.sqrt(0.5)
    cols = d
    roof = [[T["roof"]] * cols for _ in range(rows)]
    # West slope: rows climb towards +x, columns run along +z.
    level.add((ridge_x - rows * c, ridge_y - rows * s, z_back),
              euler_for((0, 0, 1), (c, s, 0)), roof)
    # East slope: rows climb towards -x, columns run along -z.
    level.add((ridge_x + rows * c, ridge_y - rows * s, z_front),
              euler_for((0, 0, -1), (-c, s, 0)), roof)


def write_level():
    level = build_level()
    path = os.path.join(DATA, "maps", "level.toml")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(level.to_toml())
    return len(level.surfaces)


def main():
    layers = write_characters()
    tiles = write_tiles()
    surfaces = write_level()
    print("wrote {} character images, {} tiles and a level of {} surfaces under {}".format(
        layers, tiles, surfaces, DATA))


if __name__ == "__main__":
    main()
