#!/usr/bin/env python3
"""Writes the viewport's helper meshes (Wavefront OBJ, Z up) into
src/app/assets/meshes: the ground grid and the axis arrows, large for the main
view and small for the orientation inset.

    python3 scripts/make_viewport_meshes.py [output folder]

Standard library only; the output is deterministic, so re-running it leaves the
committed files unchanged.
"""
import math
import os
import sys

SEGMENTS = 16


def fmt(v):
    s = "%.5f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


class ObjWriter:
    def __init__(self, comment):
        self.lines = ["# " + comment]
        self.vertices = 0
        self.normals = 0

    def vertex(self, p):
        self.lines.append("v %s %s %s" % tuple(fmt(c) for c in p))
        self.vertices += 1
        return self.vertices

    def normal(self, n):
        self.lines.append("vn %s %s %s" % tuple(fmt(c) for c in n))
        self.normals += 1
        return self.normals

    def face(self, corners):
        self.lines.append("f " + " ".join("%d//%d" % c for c in corners))

    def text(self):
        return "\n".join(self.lines) + "\n"


def add_quad(w, a, b, c, d, n):
    """Two triangles a-b-c, a-c-d facing n."""
    ni = w.normal(n)
    ids = [w.vertex(p) for p in (a, b, c, d)]
    w.face([(ids[0], ni), (ids[1], ni), (ids[2], ni)])
    w.face([(ids[0], ni), (ids[2], ni), (ids[3], ni)])


def grid(half=45.0, step=5.0, line_half_width=0.05):
    """Flat lines at z = 0 as thin strips, written facing up and down."""
    w = ObjWriter("viewport ground grid, %g units each side, a line every %g units" % (half, step))
    count = int(round(2 * half / step))
    extent = half + line_half_width
    for i in range(count + 1):
        t = -half + i * step
        strips = [
            ((t - line_half_width, -extent), (t + line_half_width, extent)),  # along y
            ((-extent, t - line_half_width), (extent, t + line_half_width)),  # along x
        ]
        for (x0, y0), (x1, y1) in strips:
            a, b, c, d = (x0, y0, 0.0), (x1, y0, 0.0), (x1, y1, 0.0), (x0, y1, 0.0)
            add_quad(w, a, b, c, d, (0.0, 0.0, 1.0))
            add_quad(w, a, d, c, b, (0.0, 0.0, -1.0))
    return w.text()


def arrow(axis, length, shaft_radius, head_radius, head_length):
    """A closed cylinder shaft and a cone head from the origin along +axis."""
    names = "xyz"
    w = ObjWriter("viewport axis arrow along +%s, %g units long" % (names[axis], length))

    def place(along, u, v):
        # Local frame: `along` on the axis, (u, v) in the plane across it.
        p = [0.0, 0.0, 0.0]
        p[axis] = along
        p[(axis + 1) % 3] = u
        p[(axis + 2) % 3] = v
        return tuple(p)

    def direction(along, u, v):
        return place(along, u, v)

    shaft_end = length - head_length
    ring = [(math.cos(2 * math.pi * i / SEGMENTS), math.sin(2 * math.pi * i / SEGMENTS)) for i in range(SEGMENTS)]

    # Shaft side.
    for i in range(SEGMENTS):
        c0, s0 = ring[i]
        c1, s1 = ring[(i + 1) % SEGMENTS]
        n0 = w.normal(direction(0.0, c0, s0))
        n1 = w.normal(direction(0.0, c1, s1))
        a = w.vertex(place(0.0, shaft_radius * c0, shaft_radius * s0))
        b = w.vertex(place(0.0, shaft_radius * c1, shaft_radius * s1))
        c = w.vertex(place(shaft_end, shaft_radius * c1, shaft_radius * s1))
        d = w.vertex(place(shaft_end, shaft_radius * c0, shaft_radius * s0))
        w.face([(a, n0), (b, n1), (c, n1)])
        w.face([(a, n0), (c, n1), (d, n0)])

    # Shaft cap at the origin.
    back = w.normal(direction(-1.0, 0.0, 0.0))
    centre = w.vertex(place(0.0, 0.0, 0.0))
    ids = [w.vertex(place(0.0, shaft_radius * c, shaft_radius * s)) for c, s in ring]
    for i in range(SEGMENTS):
        w.face([(centre, back), (ids[(i + 1) % SEGMENTS], back), (ids[i], back)])

    # Head base.
    base = w.vertex(place(shaft_end, 0.0, 0.0))
    ids = [w.vertex(place(shaft_end, head_radius * c, head_radius * s)) for c, s in ring]
    for i in range(SEGMENTS):
        w.face([(base, back), (ids[(i + 1) % SEGMENTS], back), (ids[i], back)])

    # Head cone.
    slope = head_radius / head_length
    tip = w.vertex(place(length, 0.0, 0.0))
    for i in range(SEGMENTS):
        c0, s0 = ring[i]
        c1, s1 = ring[(i + 1) % SEGMENTS]
        k = 1.0 / math.sqrt(1.0 + slope * slope)
        n0 = w.normal(direction(slope * k, c0 * k, s0 * k))
        n1 = w.normal(direction(slope * k, c1 * k, s1 * k))
        a = w.vertex(place(shaft_end, head_radius * c0, head_radius * s0))
        b = w.vertex(place(shaft_end, head_radius * c1, head_radius * s1))
        w.face([(a, n0), (b, n1), (tip, n0)])
    return w.text()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "app", "assets", "meshes")
    os.makedirs(out, exist_ok=True)
    files = {"scene_grid.obj": grid()}
    for axis, name in enumerate("xyz"):
        files["arrow_%s_up.obj" % name] = arrow(axis, 10.0, 0.12, 0.45, 1.6)
        files["arrow_%s_up_s.obj" % name] = arrow(axis, 3.5, 0.16, 0.5, 1.1)
    for name, text in sorted(files.items()):
        with open(os.path.join(out, name), "w", newline="\n") as f:
            f.write(text)
        print(os.path.join(out, name))


if __name__ == "__main__":
    main()
