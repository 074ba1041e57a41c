#!/usr/bin/env python3
"""Draws the program icon and writes config/icons/.

The drawing is a day-planner poster on a calm teal tile: a title line with a
small sun, and three activities of the day as a dot and a bar each, the
running one in amber with its progress. Below 32 px the title and the
progress are left out and the rows sit on whole pixels, so the icon stays
three clear lines in the notification area.

Needs ImageMagick's `convert`. The outputs are committed; the build never runs
this. Run it again only when the drawing changes:

    python3 scripts/make-icons.py
"""

import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "config", "icons")

TILE = "#2d6a6f"
PAPER = "#f5efe3"
PAPER_DIM = "#f5efe3b3"
AMBER = "#f0b35a"
AMBER_DIM = "#f0b35a73"
SUN = "#f6cf8f"

# Draw at this many times the target size, then average down: edges stay
# smooth without the blur of scaling one large picture down.
OVERSAMPLE = 8


def small_design(size):
    """Whole-pixel grid of 16 or 24 units, so no edge falls inside a pixel."""
    if size <= 16:
        tile, radius, top, height, gap, dot, bar = (1, 15), 3, 4, 2, 1, (3, 5), (6, 13)
    else:
        tile, radius, top, height, gap, dot, bar = (1, 23), 4, 4, 4, 2, (4, 8), (10, 20)
    shapes = [("round", (tile[0], tile[0], tile[1], tile[1], radius), TILE)]
    for i in range(3):
        y = top + i * (height + gap)
        active = i == 1
        shapes.append(("rect", (dot[0], y, dot[1], y + height), AMBER if active else PAPER_DIM))
        shapes.append(("rect", (bar[0], y, bar[1], y + height), AMBER if active else PAPER))
    return (16 if size <= 16 else 24), shapes


def large_design():
    """32-unit grid: one unit is one pixel at 32 px."""
    shapes = [
        ("round", (1, 1, 31, 31, 7), TILE),
        ("round", (7, 6, 19, 8.5, 1.25), PAPER),  # poster title
        ("circle", (24.5, 7.25, 2.25), SUN),
    ]
    for i, y in enumerate((12, 17, 22)):
        active = i == 1
        shapes.append(("circle", (8.5, y + 1.5, 1.5), AMBER if active else PAPER_DIM))
        if active:
            shapes.append(("round", (12, y, 25, y + 3, 1.5), AMBER_DIM))
            shapes.append(("round", (12, y, 20, y + 3, 1.5), AMBER))
        else:
            shapes.append(("round", (12, y, 25, y + 3, 1.5), PAPER))
    return 32, shapes


def mvg(grid, shapes, pixels):
    k = pixels / grid

    def s(v):
        return f"{v * k:.3f}"

    out = []
    for kind, g, colour in shapes:
        out.append(f"fill '{colour}'")
        if kind == "rect":
            x0, y0, x1, y1 = g
            # MVG rectangles include their far corner pixel.
            out.append(f"rectangle {s(x0)},{s(y0)} {x1 * k - 1:.3f},{y1 * k - 1:.3f}")
        elif kind == "round":
            x0, y0, x1, y1, r = g
            out.append(f"roundrectangle {s(x0)},{s(y0)} {x1 * k - 1:.3f},{y1 * k - 1:.3f} {s(r)},{s(r)}")
        elif kind == "circle":
            cx, cy, r = g
            out.append(f"circle {s(cx)},{s(cy)} {s(cx + r)},{s(cy)}")
    return "\n".join(out)


def render(size, path):
    grid, shapes = small_design(size) if size < 32 else large_design()
    big = size * OVERSAMPLE
    subprocess.run(
        ["convert", "-size", f"{big}x{big}", "xc:none", "-draw", mvg(grid, shapes, big),
         "-filter", "Box", "-resize", f"{size}x{size}",
         # Reproducible bytes: no time stamps or tool comments.
         "-strip", "-define", "png:exclude-chunks=date,time",
         f"PNG32:{path}"],
        check=True)
    with open(path, "rb") as f:
        return f.read()


def ico(images):
    """Windows icon file with every image stored as PNG."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        edge = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns(images):
    """Apple icon file from PNG images, keyed by the OSType of each size."""
    body = b"".join(struct.pack(">4sI", t.encode(), 8 + len(d)) + d for t, d in images)
    return struct.pack(">4sI", b"icns", 8 + len(body)) + body


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        png = {s: render(s, os.path.join(tmp, f"{s}.png"))
               for s in (16, 24, 32, 48, 64, 128, 256, 512, 1024)}
    files = {
        "32x32.png": png[32],
        "128x128.png": png[128],
        "128x128@2x.png": png[256],
        "icon.ico": ico([(s, png[s]) for s in (16, 24, 32, 48, 64, 256)]),
        "icon.icns": icns([("icp4", png[16]), ("icp5", png[32]), ("icp6", png[64]),
                           ("ic07", png[128]), ("ic08", png[256]), ("ic09", png[512]),
                           ("ic10", png[1024]), ("ic11", png[32]), ("ic12", png[64]),
                           ("ic13", png[256]), ("ic14", png[512])]),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"config/icons/{name}: {len(data)} bytes")


if __name__ == "__main__":
    sys.exit(main())
