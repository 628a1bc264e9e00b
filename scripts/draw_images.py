#!/usr/bin/env python3
"""Draws the interface's images (icons, logo, splash, busy animation) into
src/app/assets/images/. Standard library only: shapes are rasterised with 4x4
supersampling and written as PNG (zlib), the busy animation as a GIF and the tree
triangle as SVG. Run again after changing a drawing; the output is deterministic."""
import math, os, struct, sys, zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "app", "assets", "images")

WHITE = (235, 235, 235)
GREEN = (0, 183, 101)
DARK_GREEN = (1, 154, 85)
GREY = (150, 150, 150)
RED = (230, 70, 80)
YELLOW = (250, 215, 70)
PANEL = (33, 34, 38)
FRAME = (22, 23, 25)

SS = 4  # supersampling per axis


def hexc(s):
    s = s.lstrip("#")
    return tuple(int(s[i:i + 2], 16) for i in (0, 2, 4))


def in_rounded(px, py, x, y, w, h, r):
    """Whether the point lies in the box at x, y of w x h with corner radius r."""
    if px < x or py < y or px > x + w or py > y + h:
        return False
    if r <= 0:
        return True
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


class Canvas:
    def __init__(self, w, h, bg=None):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]  # premultiplied rgba 0..1
        if bg:
            self.rect(0, 0, w, h, bg)

    def _blend(self, x, y, col, cov):
        if cov <= 0:
            return
        a = cov * (col[3] / 255.0 if len(col) > 3 else 1.0)
        p = self.px[y * self.w + x]
        for i in range(3):
            p[i] = col[i] / 255.0 * a + p[i] * (1 - a)
        p[3] = a + p[3] * (1 - a)

    def shape(self, inside, bbox, col):
        """Fills the points for which inside(x, y) holds, x/y in pixel units."""
        x0, y0, x1, y1 = bbox
        x0 = max(0, int(math.floor(x0))); y0 = max(0, int(math.floor(y0)))
        x1 = min(self.w, int(math.ceil(x1)) + 1); y1 = min(self.h, int(math.ceil(y1)) + 1)
        offs = [(i + 0.5) / SS for i in range(SS)]
        n = SS * SS
        for y in range(y0, y1):
            for x in range(x0, x1):
                c = 0
                for oy in offs:
                    for ox in offs:
                        if inside(x + ox, y + oy):
                            c += 1
                if c:
                    self._blend(x, y, col, c / n)

    def rect(self, x, y, w, h, col, r=0):
        self.shape(lambda px, py: in_rounded(px, py, x, y, w, h, r), (x, y, x + w, y + h), col)

    def frame(self, x, y, w, h, t, col, r=0):
        def inside(px, py):
            return in_rounded(px, py, x, y, w, h, r) and not in_rounded(px, py, x + t, y + t, w - 2 * t, h - 2 * t,
                                                                        max(0, r - t))
        self.shape(inside, (x, y, x + w, y + h), col)

    def circle(self, cx, cy, r, col):
        self.shape(lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r, (cx - r, cy - r, cx + r, cy + r), col)

    def ring(self, cx, cy, r, t, col, a0=None, a1=None):
        def inside(px, py):
            d = math.hypot(px - cx, py - cy)
            if d > r or d < r - t:
                return False
            if a0 is None:
                return True
            a = math.degrees(math.atan2(py - cy, px - cx)) % 360
            return (a - a0) % 360 <= (a1 - a0) % 360
        self.shape(inside, (cx - r, cy - r, cx + r, cy + r), col)

    def line(self, x0, y0, x1, y1, t, col):
        dx, dy = x1 - x0, y1 - y0
        ll = dx * dx + dy * dy or 1e-9
        def inside(px, py):
            u = ((px - x0) * dx + (py - y0) * dy) / ll
            u = min(1, max(0, u))
            return (px - x0 - u * dx) ** 2 + (py - y0 - u * dy) ** 2 <= (t / 2) ** 2
        self.shape(inside, (min(x0, x1) - t, min(y0, y1) - t, max(x0, x1) + t, max(y0, y1) + t), col)

    def poly(self, pts, col):
        def inside(px, py):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]; xj, yj = pts[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        xs = [p[0] for p in pts]; ys = [p[1] for p in pts]
        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), col)

    def polyline(self, pts, t, col, closed=False):
        seq = pts + [pts[0]] if closed else pts
        for a, b in zip(seq, seq[1:]):
            self.line(a[0], a[1], b[0], b[1], t, col)

    def text(self, s, cx, cy, size, col):
        """Centred capitals and digits from a 5x7 cell font; size = cell height."""
        cell = size / 7.0
        width = len(s) * 6 * cell - cell
        x = cx - width / 2
        y = cy - size / 2
        for ch in s:
            rows = FONT.get(ch)
            if rows is None and ch != " ":
                raise SystemExit("draw_images: no glyph for %r in %r" % (ch, s))
            if rows:
                for ry, row in enumerate(rows):
                    for rx, bit in enumerate(row):
                        if bit == "1":
                            self.rect(x + rx * cell, y + ry * cell, cell * 1.02, cell * 1.02, col)
            x += 6 * cell

    def rgba_bytes(self):
        out = bytearray()
        for y in range(self.h):
            out.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a > 0:
                    out += bytes((round(min(1, r / a) * 255), round(min(1, g / a) * 255), round(min(1, b / a) * 255), round(a * 255)))
                else:
                    out += b"\0\0\0\0"
        return bytes(out)


FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
}


def write_png(path, c):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", c.w, c.h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(c.rgba_bytes(), 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_gif(path, frames, w, h, palette, delay_cs):
    """frames: lists of palette indices (w*h). Codes stay 9 bits wide by sending a
    clear code before the table grows, which every decoder accepts."""
    def lzw(indices):
        clear, end = 256, 257
        bits, acc, nbits, out = 9, 0, 0, bytearray()
        def emit(code):
            nonlocal acc, nbits
            acc |= code << nbits
            nbits += bits
            while nbits >= 8:
                out.append(acc & 0xff)
                acc >>= 8
                nbits -= 8
        emit(clear)
        for i, v in enumerate(indices):
            if i and i % 250 == 0:
                emit(clear)
            emit(v)
        emit(end)
        if nbits:
            out.append(acc & 0xff)
        blocks = bytearray()
        for i in range(0, len(out), 255):
            part = out[i:i + 255]
            blocks.append(len(part))
            blocks += part
        return bytes(blocks) + b"\0"
    pal = bytearray()
    for i in range(256):
        pal += bytes(palette[i] if i < len(palette) else (0, 0, 0))
    data = b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0) + bytes(pal)
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for fr in frames:
        data += b"\x21\xf9\x04" + struct.pack("<BHBB", 0, delay_cs, 0, 0)
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x08" + lzw(fr)
    data += b"\x3b"
    with open(path, "wb") as f:
        f.write(data)


# ---- drawings ---------------------------------------------------------------------------

def cube(c, x, y, s, col, t):
    """Isometric wire cube in a box of side s at x, y."""
    h = s / 4
    pts = [(x + s / 2, y), (x + s, y + h), (x + s, y + s - h), (x + s / 2, y + s), (x, y + s - h), (x, y + h)]
    c.polyline(pts, t, col, closed=True)
    ctr = (x + s / 2, y + 2 * h)
    c.line(pts[5][0], pts[5][1], ctr[0], ctr[1], t, col)
    c.line(pts[1][0], pts[1][1], ctr[0], ctr[1], t, col)
    c.line(ctr[0], ctr[1], pts[3][0], pts[3][1], t, col)


def tri_mesh(c, s, col, t):
    a, b, d = (0.2 * s, 0.8 * s), (0.8 * s, 0.8 * s), (0.5 * s, 0.22 * s)
    c.polyline([a, b, d], t, col, closed=True)
    m1 = ((a[0] + d[0]) / 2, (a[1] + d[1]) / 2); m2 = ((b[0] + d[0]) / 2, (b[1] + d[1]) / 2); m3 = (0.5 * s, 0.8 * s)
    c.polyline([m1, m2, m3], t, col, closed=True)
    return a, b, d


def toolbar_icon(name, draw, size=128):
    c = Canvas(size, size)
    draw(c, size)
    write_png(os.path.join(OUT, name), c)


def arrow(c, x0, y0, x1, y1, t, col, head):
    c.line(x0, y0, x1, y1, t, col)
    ang = math.atan2(y1 - y0, x1 - x0)
    for da in (2.5, -2.5):
        c.line(x1, y1, x1 + head * math.cos(ang + da), y1 + head * math.sin(ang + da), t, col)


def folder(c, s, col):
    c.rect(0.1 * s, 0.25 * s, 0.35 * s, 0.15 * s, col, r=0.03 * s)
    c.rect(0.1 * s, 0.32 * s, 0.8 * s, 0.5 * s, col, r=0.05 * s)


def labelled_file(label):
    def draw(c, s):
        c.poly([(0.2 * s, 0.08 * s), (0.62 * s, 0.08 * s), (0.8 * s, 0.26 * s), (0.8 * s, 0.92 * s), (0.2 * s, 0.92 * s)], WHITE)
        c.poly([(0.62 * s, 0.08 * s), (0.8 * s, 0.26 * s), (0.62 * s, 0.26 * s)], GREY)
        c.rect(0.06 * s, 0.46 * s, 0.88 * s, 0.3 * s, GREEN, r=0.05 * s)
        c.text(label, 0.5 * s, 0.61 * s, 0.19 * s, WHITE)
    return draw


def main():
    s3 = 0.07

    # Top toolbar
    toolbar_icon("icon_open.png", lambda c, s: (folder(c, s, WHITE), c.rect(0.25 * s, 0.45 * s, 0.5 * s, 0.06 * s, GREEN)))
    def save(c, s):
        c.rect(0.14 * s, 0.14 * s, 0.72 * s, 0.72 * s, WHITE, r=0.06 * s)
        c.rect(0.28 * s, 0.14 * s, 0.44 * s, 0.24 * s, GREY)
        c.rect(0.26 * s, 0.52 * s, 0.48 * s, 0.34 * s, GREEN, r=0.03 * s)
    toolbar_icon("icon_save.png", save)
    def close2(c, s):
        folder(c, s, WHITE)
        c.line(0.38 * s, 0.44 * s, 0.62 * s, 0.70 * s, s * s3, RED)
        c.line(0.62 * s, 0.44 * s, 0.38 * s, 0.70 * s, s * s3, RED)
    toolbar_icon("icon_close2.png", close2)
    def imp(c, s):
        c.frame(0.12 * s, 0.45 * s, 0.76 * s, 0.42 * s, s * s3, WHITE, r=0.05 * s)
        c.rect(0.3 * s, 0.4 * s, 0.4 * s, 0.1 * s, (0, 0, 0, 0))
        arrow(c, 0.5 * s, 0.08 * s, 0.5 * s, 0.66 * s, s * s3, GREEN, 0.18 * s)
    toolbar_icon("icon_import.png", imp)
    def exp(c, s):
        c.frame(0.12 * s, 0.45 * s, 0.76 * s, 0.42 * s, s * s3, WHITE, r=0.05 * s)
        arrow(c, 0.5 * s, 0.66 * s, 0.5 * s, 0.08 * s, s * s3, GREEN, 0.18 * s)
    toolbar_icon("icon_export.png", exp)
    for lab in ("FBX", "3DS", "OBJ", "STL"):
        toolbar_icon("icon_%s.png" % lab.lower(), labelled_file(lab))
    def workflow(c, s):
        for i, y in enumerate((0.2, 0.5, 0.8)):
            c.circle(0.22 * s, y * s, 0.09 * s, GREEN if i == 1 else WHITE)
            c.rect(0.38 * s, (y - 0.035) * s, 0.5 * s, 0.07 * s, WHITE)
        c.line(0.22 * s, 0.2 * s, 0.22 * s, 0.8 * s, 0.04 * s, WHITE)
    toolbar_icon("icon_workflow.png", workflow)

    def logo(c, s):
        c.ring(0.5 * s, 0.5 * s, 0.46 * s, 0.1 * s, GREEN)
        cube(c, 0.27 * s, 0.25 * s, 0.46 * s, WHITE, 0.05 * s)
    toolbar_icon("logo_top_toolbar.png", logo, 256)

    # Splash (shown at half its size)
    sw, sh = 800, 480
    c = Canvas(sw, sh)
    c.rect(0, 0, sw, sh, FRAME, r=24)
    c.frame(4, 4, sw - 8, sh - 8, 3, GREEN, r=20)
    c.ring(400, 170, 90, 18, GREEN)
    cube(c, 355, 125, 90, WHITE, 8)
    c.text("ORVANTILE", 400, 330, 42, WHITE)
    c.text("3D OPTIMIZER", 400, 392, 22, GREEN)
    write_png(os.path.join(OUT, "splash_screen.png"), c)

    # Tool strip (64 px sources, drawn small and bold)
    T = lambda n, d: toolbar_icon("tools/" + n, d, 64)
    def dup_vertex(c, s):
        tri_mesh(c, s, WHITE, 0.05 * s)
        c.circle(0.5 * s, 0.22 * s, 0.1 * s, GREEN); c.circle(0.58 * s, 0.3 * s, 0.1 * s, GREEN)
    T("duplicate_vertex.png", dup_vertex)
    def dup_face(c, s):
        c.poly([(0.15 * s, 0.85 * s), (0.7 * s, 0.85 * s), (0.42 * s, 0.3 * s)], GREEN)
        c.polyline([(0.3 * s, 0.7 * s), (0.85 * s, 0.7 * s), (0.58 * s, 0.15 * s)], 0.05 * s, WHITE, closed=True)
    T("duplicate_face.png", dup_face)
    def invert(c, s):
        c.poly([(0.15 * s, 0.8 * s), (0.85 * s, 0.8 * s), (0.5 * s, 0.35 * s)], WHITE)
        arrow(c, 0.5 * s, 0.62 * s, 0.5 * s, 0.08 * s, 0.07 * s, GREEN, 0.15 * s)
    T("invert_face.png", invert)
    def coherent(c, s):
        c.poly([(0.08 * s, 0.8 * s), (0.48 * s, 0.8 * s), (0.28 * s, 0.45 * s)], WHITE)
        c.poly([(0.52 * s, 0.8 * s), (0.92 * s, 0.8 * s), (0.72 * s, 0.45 * s)], WHITE)
        arrow(c, 0.28 * s, 0.62 * s, 0.28 * s, 0.1 * s, 0.06 * s, GREEN, 0.12 * s)
        arrow(c, 0.72 * s, 0.62 * s, 0.72 * s, 0.1 * s, 0.06 * s, GREEN, 0.12 * s)
    T("coherente_face.png", coherent)
    def nonman(c, s):
        c.line(0.1 * s, 0.5 * s, 0.9 * s, 0.5 * s, 0.08 * s, GREEN)
        c.polyline([(0.1 * s, 0.5 * s), (0.5 * s, 0.12 * s), (0.9 * s, 0.5 * s)], 0.05 * s, WHITE)
        c.polyline([(0.1 * s, 0.5 * s), (0.5 * s, 0.88 * s), (0.9 * s, 0.5 * s)], 0.05 * s, WHITE)
        c.polyline([(0.1 * s, 0.5 * s), (0.32 * s, 0.2 * s), (0.9 * s, 0.5 * s)], 0.05 * s, WHITE)
    T("nonmanifold.png", nonman)
    def rmnonman(c, s):
        nonman(c, s)
        c.line(0.62 * s, 0.62 * s, 0.92 * s, 0.92 * s, 0.08 * s, RED)
        c.line(0.92 * s, 0.62 * s, 0.62 * s, 0.92 * s, 0.08 * s, RED)
    T("remove_nonmanifold.png", rmnonman)
    def lod(c, s):
        c.polyline([(0.08 * s, 0.85 * s), (0.46 * s, 0.85 * s), (0.27 * s, 0.2 * s)], 0.05 * s, WHITE, closed=True)
        c.line(0.18 * s, 0.52 * s, 0.36 * s, 0.52 * s, 0.05 * s, WHITE)
        c.line(0.27 * s, 0.85 * s, 0.27 * s, 0.52 * s, 0.05 * s, WHITE)
        c.polyline([(0.54 * s, 0.85 * s), (0.92 * s, 0.85 * s), (0.73 * s, 0.2 * s)], 0.05 * s, GREEN, closed=True)
    T("lod.png", lod)
    def normal(c, s):
        c.line(0.1 * s, 0.8 * s, 0.9 * s, 0.8 * s, 0.07 * s, WHITE)
        for x in (0.25, 0.5, 0.75):
            arrow(c, x * s, 0.8 * s, x * s, 0.2 * s, 0.06 * s, GREEN, 0.12 * s)
    T("normal.png", normal)
    def hole(c, s):
        c.rect(0.1 * s, 0.1 * s, 0.8 * s, 0.8 * s, WHITE, r=0.06 * s)
        c.circle(0.5 * s, 0.5 * s, 0.22 * s, (0, 0, 0, 255))
        c.ring(0.5 * s, 0.5 * s, 0.22 * s, 0.06 * s, GREEN)
    T("hole.png", hole)
    def empty_node(c, s):
        cube(c, 0.12 * s, 0.12 * s, 0.76 * s, WHITE, 0.05 * s)
        c.line(0.25 * s, 0.75 * s, 0.75 * s, 0.25 * s, 0.07 * s, RED)
    T("empty_node.png", empty_node)
    def rollup(c, s):
        for y in (0.2, 0.45, 0.7):
            c.rect(0.1 * s, y * s, 0.45 * s, 0.14 * s, WHITE, r=0.03 * s)
        arrow(c, 0.78 * s, 0.85 * s, 0.78 * s, 0.15 * s, 0.07 * s, GREEN, 0.14 * s)
    T("rollup_node.png", rollup)
    def isolate(c, s):
        c.frame(0.06 * s, 0.06 * s, 0.88 * s, 0.88 * s, 0.05 * s, GREY, r=0.06 * s)
        cube(c, 0.25 * s, 0.25 * s, 0.5 * s, GREEN, 0.06 * s)
    T("isolate.png", isolate)
    def combine(c, s):
        c.rect(0.1 * s, 0.1 * s, 0.4 * s, 0.4 * s, WHITE, r=0.04 * s)
        c.rect(0.5 * s, 0.5 * s, 0.4 * s, 0.4 * s, GREEN, r=0.04 * s)
        c.rect(0.3 * s, 0.3 * s, 0.4 * s, 0.4 * s, WHITE, r=0.04 * s)
    T("combine.png", combine)
    def smart(c, s):
        combine(c, s)
        c.circle(0.82 * s, 0.18 * s, 0.12 * s, YELLOW)
    T("smart_combine.png", smart)
    def deinst(c, s):
        cube(c, 0.06 * s, 0.06 * s, 0.5 * s, WHITE, 0.05 * s)
        cube(c, 0.44 * s, 0.44 * s, 0.5 * s, GREEN, 0.05 * s)
    T("duplicate.png", deinst)
    def reset(c, s):
        c.ring(0.5 * s, 0.5 * s, 0.38 * s, 0.08 * s, WHITE, 40, 320)
        c.poly([(0.8 * s, 0.12 * s), (0.86 * s, 0.42 * s), (0.58 * s, 0.34 * s)], WHITE)
        c.circle(0.5 * s, 0.5 * s, 0.1 * s, GREEN)
    T("reset_transformation.png", reset)
    def prev_inst(c, s):
        cube(c, 0.05 * s, 0.3 * s, 0.4 * s, GREY, 0.05 * s)
        cube(c, 0.55 * s, 0.3 * s, 0.4 * s, GREEN, 0.06 * s)
        c.frame(0.02 * s, 0.02 * s, 0.96 * s, 0.96 * s, 0.05 * s, WHITE, r=0.08 * s)
    T("preview_mesh_instance.png", prev_inst)
    def prev_scene(c, s):
        cube(c, 0.05 * s, 0.3 * s, 0.4 * s, WHITE, 0.05 * s)
        cube(c, 0.55 * s, 0.3 * s, 0.4 * s, GREEN, 0.06 * s)
    T("preview_mesh_scene.png", prev_scene)
    def clear_sel(c, s):
        c.frame(0.1 * s, 0.1 * s, 0.8 * s, 0.8 * s, 0.06 * s, WHITE, r=0.06 * s)
        c.line(0.3 * s, 0.3 * s, 0.7 * s, 0.7 * s, 0.08 * s, RED)
        c.line(0.7 * s, 0.3 * s, 0.3 * s, 0.7 * s, 0.08 * s, RED)
    T("clear_selection.png", clear_sel)

    # Small interface icons
    S = lambda n, d, size=64: toolbar_icon(n, d, size)
    def remove(c, s):
        c.rect(0.25 * s, 0.3 * s, 0.5 * s, 0.6 * s, WHITE, r=0.05 * s)
        c.rect(0.15 * s, 0.16 * s, 0.7 * s, 0.08 * s, WHITE)
        c.rect(0.4 * s, 0.08 * s, 0.2 * s, 0.08 * s, WHITE)
        for x in (0.37, 0.5, 0.63):
            c.line(x * s, 0.4 * s, x * s, 0.8 * s, 0.05 * s, PANEL)
    S("icon_remove.png", remove)
    def restore(c, s):
        c.ring(0.5 * s, 0.55 * s, 0.36 * s, 0.1 * s, WHITE, 200, 160)
        c.poly([(0.05 * s, 0.3 * s), (0.35 * s, 0.3 * s), (0.15 * s, 0.6 * s)], WHITE)
        c.line(0.5 * s, 0.55 * s, 0.5 * s, 0.35 * s, 0.08 * s, WHITE)
        c.line(0.5 * s, 0.55 * s, 0.65 * s, 0.62 * s, 0.08 * s, WHITE)
    S("icon_restore.png", restore)
    def undock(c, s):
        c.frame(0.08 * s, 0.3 * s, 0.62 * s, 0.62 * s, 0.1 * s, WHITE)
        arrow(c, 0.45 * s, 0.55 * s, 0.9 * s, 0.1 * s, 0.1 * s, WHITE, 0.3 * s)
    S("icon_undock.png", undock, 32)
    def cam(c, s):
        c.rect(0.08 * s, 0.3 * s, 0.84 * s, 0.56 * s, WHITE, r=0.08 * s)
        c.rect(0.32 * s, 0.18 * s, 0.36 * s, 0.16 * s, WHITE, r=0.04 * s)
        c.circle(0.5 * s, 0.58 * s, 0.18 * s, PANEL)
        c.circle(0.5 * s, 0.58 * s, 0.1 * s, GREEN)
    S("tree_camera.png", cam, 32)
    S("tree_cube.png", lambda c, s: cube(c, 0.1 * s, 0.1 * s, 0.8 * s, WHITE, 0.09 * s), 32)
    def close_x(c, s):
        c.line(0.15 * s, 0.15 * s, 0.85 * s, 0.85 * s, 0.16 * s, WHITE)
        c.line(0.85 * s, 0.15 * s, 0.15 * s, 0.85 * s, 0.16 * s, WHITE)
    S("icon_close_x.png", close_x, 32)
    def close_g(c, s):
        c.line(0.15 * s, 0.15 * s, 0.85 * s, 0.85 * s, 0.18 * s, GREEN)
        c.line(0.85 * s, 0.15 * s, 0.15 * s, 0.85 * s, 0.18 * s, GREEN)
    S("icon_close.png", close_g, 32)
    def tools(c, s):
        c.line(0.2 * s, 0.8 * s, 0.65 * s, 0.35 * s, 0.14 * s, GREY)
        c.ring(0.7 * s, 0.3 * s, 0.22 * s, 0.12 * s, GREY, 90, 0)
    S("icon_tools.png", tools, 32)
    def attrib(c, s):
        for y in (0.22, 0.5, 0.78):
            c.circle(0.18 * s, y * s, 0.08 * s, GREY)
            c.rect(0.34 * s, (y - 0.05) * s, 0.58 * s, 0.1 * s, GREY)
    S("icon_attribute.png", attrib, 32)
    def pushout(c, s):
        c.frame(0.1 * s, 0.1 * s, 0.55 * s, 0.8 * s, 0.07 * s, WHITE)
        arrow(c, 0.35 * s, 0.5 * s, 0.92 * s, 0.5 * s, 0.08 * s, WHITE, 0.18 * s)
    S("icon_pushout.png", pushout)
    def delete(c, s):
        remove(c, s)
    S("icon_delete.png", delete)
    def delete_all(c, s):
        c.rect(0.08 * s, 0.08 * s, 0.35 * s, 0.35 * s, WHITE, r=0.04 * s)
        c.rect(0.57 * s, 0.08 * s, 0.35 * s, 0.35 * s, WHITE, r=0.04 * s)
        c.rect(0.08 * s, 0.57 * s, 0.35 * s, 0.35 * s, WHITE, r=0.04 * s)
        c.rect(0.57 * s, 0.57 * s, 0.35 * s, 0.35 * s, WHITE, r=0.04 * s)
        c.line(0.15 * s, 0.15 * s, 0.85 * s, 0.85 * s, 0.1 * s, PANEL)
        c.line(0.85 * s, 0.15 * s, 0.15 * s, 0.85 * s, 0.1 * s, PANEL)
    S("icon_delete_all.png", delete_all)
    def inst(c, s):
        cube(c, 0.1 * s, 0.1 * s, 0.5 * s, WHITE, 0.06 * s)
        cube(c, 0.4 * s, 0.4 * s, 0.5 * s, WHITE, 0.06 * s)
        c.line(0.35 * s, 0.6 * s, 0.65 * s, 0.35 * s, 0.05 * s, WHITE)
    S("icon_instance.png", inst)
    def inst_all(c, s):
        for x, y in ((0.05, 0.05), (0.5, 0.05), (0.05, 0.5), (0.5, 0.5)):
            cube(c, x * s, y * s, 0.44 * s, WHITE, 0.05 * s)
    S("icon_instance_all.png", inst_all)
    def refresh(c, s):
        c.ring(0.5 * s, 0.5 * s, 0.38 * s, 0.1 * s, WHITE, 30, 330)
        c.poly([(0.92 * s, 0.28 * s), (0.92 * s, 0.62 * s), (0.62 * s, 0.45 * s)], WHITE)
    S("icon_refresh.png", refresh)
    def heat(c, s):
        cols = [hexc("#f93843"), hexc("#f57d3c"), hexc("#fbe03b"), hexc("#b4eb3c"), hexc("#3bae52")]
        for i, col in enumerate(cols):
            c.rect((0.1 + i * 0.16) * s, 0.15 * s, 0.16 * s, 0.7 * s, col)
        c.frame(0.08 * s, 0.13 * s, 0.84 * s, 0.74 * s, 0.03 * s, WHITE)
    S("icon_material_diff.png", heat)

    # Placeholder thumbnail of a mesh whose picture is not rendered yet.
    def mesh_thumb(c, s):
        c.rect(0, 0, s, s, PANEL)
        cube(c, 0.22 * s, 0.2 * s, 0.56 * s, GREY, 0.03 * s)
    toolbar_icon("icon_mesh.png", mesh_thumb, 128)
    # Placeholder of a grid cell for a node with child nodes: a small hierarchy.
    def nodes_thumb(c, s):
        c.rect(0, 0, s, s, PANEL)
        t = 0.03 * s
        c.line(0.5 * s, 0.42 * s, 0.5 * s, 0.52 * s, t, GREY)
        c.line(0.27 * s, 0.52 * s, 0.73 * s, 0.52 * s, t, GREY)
        c.line(0.27 * s, 0.52 * s, 0.27 * s, 0.58 * s, t, GREY)
        c.line(0.73 * s, 0.52 * s, 0.73 * s, 0.58 * s, t, GREY)
        cube(c, 0.36 * s, 0.12 * s, 0.28 * s, WHITE, t)
        cube(c, 0.13 * s, 0.58 * s, 0.28 * s, GREY, t)
        cube(c, 0.59 * s, 0.58 * s, 0.28 * s, GREY, t)
    toolbar_icon("icon_nodes.png", nodes_thumb, 128)

    # Viewport buttons (drawn dark: they sit on a light view)
    VIEW = (60, 62, 68)
    def wire(c, s):
        c.polyline([(0.5 * s, 0.1 * s), (0.9 * s, 0.3 * s), (0.9 * s, 0.7 * s), (0.5 * s, 0.9 * s), (0.1 * s, 0.7 * s),
                    (0.1 * s, 0.3 * s)], 0.05 * s, VIEW, closed=True)
        for a, b in (((0.5, 0.1), (0.5, 0.9)), ((0.1, 0.3), (0.9, 0.7)), ((0.9, 0.3), (0.1, 0.7))):
            c.line(a[0] * s, a[1] * s, b[0] * s, b[1] * s, 0.04 * s, VIEW)
    S("icon_material_wireframe.png", wire)
    def phong(c, s):
        c.circle(0.5 * s, 0.5 * s, 0.4 * s, VIEW)
        c.circle(0.38 * s, 0.38 * s, 0.12 * s, (200, 200, 205))
    S("icon_material_phong.png", phong)
    def camera(c, s):
        c.rect(0.1 * s, 0.3 * s, 0.6 * s, 0.45 * s, VIEW, r=0.06 * s)
        c.poly([(0.68 * s, 0.52 * s), (0.92 * s, 0.32 * s), (0.92 * s, 0.73 * s)], VIEW)
    S("icon_camera.png", camera)
    def background(c, s):
        c.rect(0.1 * s, 0.1 * s, 0.8 * s, 0.8 * s, VIEW, r=0.08 * s)
        c.poly([(0.18 * s, 0.82 * s), (0.82 * s, 0.18 * s), (0.82 * s, 0.82 * s)], (200, 200, 205))
    S("icon_background.png", background)
    def zoom(sign):
        def draw(c, s):
            c.ring(0.42 * s, 0.42 * s, 0.3 * s, 0.08 * s, VIEW)
            c.line(0.64 * s, 0.64 * s, 0.9 * s, 0.9 * s, 0.12 * s, VIEW)
            c.line(0.28 * s, 0.42 * s, 0.56 * s, 0.42 * s, 0.07 * s, VIEW)
            if sign > 0:
                c.line(0.42 * s, 0.28 * s, 0.42 * s, 0.56 * s, 0.07 * s, VIEW)
        return draw
    S("icon_zoom_in.png", zoom(1))
    S("icon_zoom_out.png", zoom(-1))

    # Tree expander: an SVG triangle the outliner colours and turns itself.
    with open(os.path.join(OUT, "tree_triangle.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">'
                '<polygon points="8,4 60,32 8,60" fill="#ffffff"/></svg>\n')

    # Busy animation: green dots running round a ring on black.
    w, h, n = 240, 100, 12
    palette = [(0, 0, 0)] + [(0, int(40 + 143 * k / 7), int(22 + 79 * k / 7)) for k in range(8)]
    frames = []
    nodes = [(120 + 38 * math.cos(2 * math.pi * i / n), 50 + 38 * math.sin(2 * math.pi * i / n)) for i in range(n)]
    for f in range(n):
        idx = [0] * (w * h)
        for i, (cx, cy) in enumerate(nodes):
            age = (f - i) % n
            level = max(1, 8 - age) if age < 8 else 1
            r = 3 + (2 if age == 0 else 0)
            for y in range(int(cy - r), int(cy + r) + 1):
                for x in range(int(cx - r), int(cx + r) + 1):
                    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                        idx[y * w + x] = level
        frames.append(idx)
    write_gif(os.path.join(OUT, "neural_system.gif"), frames, w, h, palette, 8)


if __name__ == "__main__":
    main()
