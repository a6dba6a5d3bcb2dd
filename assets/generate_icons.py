#!/usr/bin/env python3
"""Draws the assistant's two tray images, logo.png and update_logo.png (1024 x 1024, 8-bit RGBA).

Deterministic and standard library only, so the files can be made again anywhere:
    python3 assets/generate_icons.py [output folder]
Shapes are signed distance functions, so every edge is anti-aliased by its pixel coverage.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 1024


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def coverage(distance):
    """Share of a pixel inside a shape whose signed distance (negative inside) is `distance`."""
    return clamp01(0.5 - distance)


def rounded_rect(x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def sdf(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius

    return sdf, (x0, y0, x1, y1)


def circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def convex_polygon(points, radius=0.0):
    """A convex polygon, clockwise in screen coordinates (y down), its corners rounded by `radius`."""
    inner = inset(points, radius)
    edges = []
    for (ax, ay), (bx, by) in zip(inner, inner[1:] + inner[:1]):
        length = math.hypot(bx - ax, by - ay)
        edges.append((ax, ay, bx - ax, by - ay, length))

    def segment_distance(x, y, ax, ay, dx, dy, length):
        t = clamp01(((x - ax) * dx + (y - ay) * dy) / (length * length))
        return math.hypot(x - ax - t * dx, y - ay - t * dy)

    def sdf(x, y):
        # Inside a convex polygon the distance is the nearest edge line's; outside, the nearest segment's.
        sides = [((x - ax) * dy - (y - ay) * dx) / length for ax, ay, dx, dy, length in edges]
        if max(sides) <= 0.0:
            return max(sides) - radius
        return min(segment_distance(x, y, *edge) for edge in edges) - radius

    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return sdf, (min(xs), min(ys), max(xs), max(ys))


def inset(points, distance):
    """The convex polygon whose edges lie `distance` inside those of `points` (clockwise, y down)."""
    if distance == 0.0:
        return points
    lines = []
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        length = math.hypot(bx - ax, by - ay)
        nx, ny = -(by - ay) / length, (bx - ax) / length  # inward normal
        lines.append((ax + nx * distance, ay + ny * distance, bx - ax, by - ay))
    corners = []
    for (px, py, dx, dy), (qx, qy, ex, ey) in zip(lines[-1:] + lines[:-1], lines):
        t = ((qx - px) * ey - (qy - py) * ex) / (dx * ey - dy * ex)
        corners.append((px + t * dx, py + t * dy))
    return corners


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


class Canvas:
    def __init__(self):
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(SIZE * SIZE)]

    def fill(self, shape, color, opacity=1.0):
        """Paints `shape` over the canvas; `color` is an RGB tuple or a function of (x, y)."""
        sdf, (x0, y0, x1, y1) = shape
        paint = color if callable(color) else (lambda x, y: color)
        for y in range(max(0, int(y0) - 1), min(SIZE, int(math.ceil(y1)) + 2)):
            row = y * SIZE
            for x in range(max(0, int(x0) - 1), min(SIZE, int(math.ceil(x1)) + 2)):
                alpha = coverage(sdf(x + 0.5, y + 0.5)) * opacity
                if alpha <= 0.0:
                    continue
                self._blend(row + x, paint(x + 0.5, y + 0.5), alpha)

    def _blend(self, index, rgb, alpha):
        dst = self.pixels[index]
        out_alpha = alpha + dst[3] * (1.0 - alpha)
        for i in range(3):
            dst[i] = (rgb[i] * alpha + dst[i] * dst[3] * (1.0 - alpha)) / out_alpha
        dst[3] = out_alpha

    def png(self):
        raw = bytearray()
        for y in range(SIZE):
            raw.append(0)  # filter type None
            for r, g, b, a in self.pixels[y * SIZE:(y + 1) * SIZE]:
                raw += bytes((round(r * 255), round(g * 255), round(b * 255), round(a * 255)))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                + chunk(b"IEND", b""))


TOP_BLUE = (0.23, 0.49, 1.00)
BOTTOM_BLUE = (0.09, 0.25, 0.72)
WHITE = (1.0, 1.0, 1.0)
FOLD = (0.76, 0.84, 1.00)
LINE = (0.55, 0.66, 0.90)
ACCENT = (0.16, 0.38, 0.95)
BADGE = (1.00, 0.39, 0.18)


def draw_logo(canvas):
    # Tile: a rounded square with a top-to-bottom blue gradient.
    canvas.fill(rounded_rect(64, 64, 960, 960, 210),
                lambda x, y: mix(TOP_BLUE, BOTTOM_BLUE, clamp01((y - 64) / 896)))
    # Sheet with a cut corner folded over, a soft shadow and lines of text.
    sheet = [(270, 200), (600, 200), (730, 330), (730, 800), (270, 800)]
    canvas.fill(convex_polygon([(x + 14, y + 24) for x, y in sheet], 44), (0.0, 0.0, 0.1), opacity=0.22)
    canvas.fill(convex_polygon(sheet, 44), WHITE)
    canvas.fill(convex_polygon([(596, 196), (734, 334), (596, 334)], 12), FOLD)
    canvas.fill(rounded_rect(340, 300, 540, 340, 20), ACCENT)
    for top, right in ((420, 660), (500, 660), (580, 620), (660, 560)):
        canvas.fill(rounded_rect(340, top, right, top + 34, 17), LINE)


def draw_update_mark(canvas):
    # Orange badge in the lower right corner with a white ring and an upward arrow.
    canvas.fill(circle(768, 768, 214), WHITE)
    canvas.fill(circle(768, 768, 184), BADGE)
    canvas.fill(convex_polygon([(768, 636), (880, 764), (656, 764)], 10), WHITE)
    canvas.fill(rounded_rect(730, 740, 806, 890, 14), WHITE)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    logo = Canvas()
    draw_logo(logo)
    (out / "logo.png").write_bytes(logo.png())
    draw_update_mark(logo)
    (out / "update_logo.png").write_bytes(logo.png())


if __name__ == "__main__":
    main()
