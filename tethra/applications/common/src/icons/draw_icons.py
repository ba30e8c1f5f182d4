#!/usr/bin/env python3
"""Draws the application's icons and cursors as PNG files beside this script.

Only the Python standard library is used. Each image is made of simple
anti-aliased shapes (4 x 4 samples per pixel); run it again after changing a
drawing and commit the PNG files it writes, with icons.qrc listing them.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

INK = (45, 45, 50, 255)
WHITE = (255, 255, 255, 255)
GREY = (150, 150, 155, 255)
DARK = (85, 85, 95, 255)
BLUE = (60, 120, 210, 255)
LIGHT_BLUE = (150, 200, 250, 255)
GREEN = (60, 170, 70, 255)
RED = (210, 50, 45, 255)
YELLOW = (245, 200, 40, 255)
ORANGE = (235, 140, 40, 255)
PAPER = (245, 245, 240, 255)
FOLDER = (235, 190, 80, 255)
SKY = (120, 180, 240, 255)
HILL = (80, 160, 80, 255)


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[(0, 0, 0, 0) for _ in range(size)] for _ in range(size)]

    def draw(self, inside, colour):
        """Composites `colour` where inside(x, y) holds; coordinates are in a
        16-unit space scaled to the canvas."""
        n = 4
        k = 16.0 / self.size
        for j in range(self.size):
            for i in range(self.size):
                hits = 0
                for sj in range(n):
                    for si in range(n):
                        x = (i + (si + 0.5) / n) * k
                        y = (j + (sj + 0.5) / n) * k
                        if inside(x, y):
                            hits += 1
                if hits:
                    self.blend(i, j, colour, hits / (n * n))

    def blend(self, i, j, colour, coverage):
        r, g, b, a = colour
        sa = a / 255.0 * coverage
        dr, dg, db, da = self.px[j][i]
        dA = da / 255.0
        oa = sa + dA * (1 - sa)
        if oa <= 0:
            return
        mix = lambda s, d: (s * sa + d * dA * (1 - sa)) / oa
        self.px[j][i] = (round(mix(r, dr)), round(mix(g, dg)), round(mix(b, db)), round(oa * 255))

    def save(self, path):
        raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9))
        png += chunk(b"IEND", b"")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)


# Shapes: functions of (x, y) in the 16-unit space.
def rect(x0, y0, x1, y1, r=0.0):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        if r <= 0:
            return True
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, w):
    return lambda x, y: (r - w / 2) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= (r + w / 2) ** 2


def segment(x0, y0, x1, y1, w):
    def inside(x, y):
        dx, dy = x1 - x0, y1 - y0
        length = dx * dx + dy * dy
        t = 0 if length == 0 else max(0, min(1, ((x - x0) * dx + (y - y0) * dy) / length))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (w / 2) ** 2
    return inside


def polyline(points, w):
    parts = [segment(*points[i], *points[i + 1], w) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            xa, ya = points[i]
            xb, yb = points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                hit = not hit
        return hit
    return inside


def arc(cx, cy, r, w, a0, a1):
    """Degrees, 0 to the right, counter-clockwise on screen."""
    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if not (r - w / 2) ** 2 <= d2 <= (r + w / 2) ** 2:
            return False
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = a0 % 360, a1 % 360
        return lo <= a <= hi if lo <= hi else a >= lo or a <= hi
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def arrow(x0, y0, x1, y1, w, head):
    """A shaft with a filled head at (x1, y1)."""
    ang = math.atan2(y1 - y0, x1 - x0)
    bx, by = x1 - head * math.cos(ang), y1 - head * math.sin(ang)
    nx, ny = -math.sin(ang) * head * 0.8, math.cos(ang) * head * 0.8
    return union(segment(x0, y0, bx, by, w), polygon([(x1, y1), (bx + nx, by + ny), (bx - nx, by - ny)]))


# Glyphs, drawn onto a canvas.
def boxed(c, shape, fill, edge=INK, grow=0.9):
    c.draw(shape(grow), edge)
    c.draw(shape(0), fill)


def g_camera(c):
    c.draw(rect(0.5, 3.5, 15.5, 14, 2), INK)
    c.draw(rect(5, 1.5, 11, 5, 1), INK)
    c.draw(rect(1.5, 4.5, 14.5, 13, 1.5), DARK)
    c.draw(rect(6, 2.5, 10, 5, 0.5), GREY)
    c.draw(circle(8, 8.7, 3.6), INK)
    c.draw(circle(8, 8.7, 2.7), BLUE)
    c.draw(circle(7.2, 7.9, 0.9), LIGHT_BLUE)
    c.draw(rect(12, 5.5, 13.5, 6.5), RED)


def g_camera_lens(c):
    c.draw(circle(8, 8, 7.5), INK)
    c.draw(circle(8, 8, 6.2), DARK)
    c.draw(circle(8, 8, 4.2), BLUE)
    c.draw(circle(8, 8, 2), INK)
    c.draw(circle(6.3, 6.3, 1.1), LIGHT_BLUE)


def g_barcode(c):
    c.draw(rect(1, 1, 15, 15), WHITE)
    c.draw(minus(rect(1, 1, 15, 15), rect(2, 2, 14, 14)), INK)
    cells = ["1110101", "1010011", "1110110", "0001011", "1011100", "0110101", "1101011"]
    for j, row in enumerate(cells):
        for i, bit in enumerate(row):
            if bit == "1":
                c.draw(rect(2.5 + i * 1.57, 2.5 + j * 1.57, 2.5 + (i + 1) * 1.57, 2.5 + (j + 1) * 1.57), INK)


def g_battery(level, colour):
    def draw(c):
        c.draw(rect(0.5, 4, 13.5, 12.5, 1.5), INK)
        c.draw(rect(13, 6, 15.5, 10.5, 0.8), INK)
        c.draw(rect(1.7, 5.2, 12.3, 11.3, 0.8), PAPER)
        if level > 0:
            c.draw(rect(2.5, 6, 2.5 + 9 * level, 10.5, 0.5), colour)
    return draw


def g_folder_image(c):
    c.draw(polygon([(0.5, 3), (6, 3), (7.5, 4.5), (15.5, 4.5), (15.5, 14), (0.5, 14)]), INK)
    c.draw(polygon([(1.5, 4), (5.6, 4), (7.1, 5.5), (14.5, 5.5), (14.5, 13), (1.5, 13)]), FOLDER)
    c.draw(rect(5, 7, 13, 12.5), WHITE)
    c.draw(rect(5.7, 7.7, 12.3, 11.8), SKY)
    c.draw(polygon([(5.7, 11.8), (8.5, 9), (10.5, 10.5), (12.3, 9.3), (12.3, 11.8)]), HILL)
    c.draw(polygon([(0.5, 14), (3, 8), (13, 8), (15.5, 14)]), (225, 170, 60, 200))


def g_clock(c):
    c.draw(circle(8, 8, 7.3), INK)
    c.draw(circle(8, 8, 6.2), WHITE)
    c.draw(segment(8, 8, 8, 3.6, 1.3), INK)
    c.draw(segment(8, 8, 11, 9.5, 1.3), INK)
    c.draw(circle(8, 8, 0.9), RED)


def g_cross(size):
    def draw(c):
        a, b = 8 - size, 8 + size
        c.draw(union(segment(a, a, b, b, 3.4), segment(a, b, b, a, 3.4)), (150, 20, 20, 255))
        c.draw(union(segment(a, a, b, b, 2.2), segment(a, b, b, a, 2.2)), RED)
    return draw


def g_plug(c):
    c.draw(segment(5, 1, 5, 5, 1.6), INK)
    c.draw(segment(11, 1, 11, 5, 1.6), INK)
    c.draw(rect(2.5, 4.5, 13.5, 10, 2), INK)
    c.draw(rect(3.5, 5.5, 12.5, 9, 1.3), GREY)
    c.draw(rect(6.5, 9.5, 9.5, 13), INK)
    c.draw(segment(8, 12.5, 8, 15.5, 1.8), INK)


def g_drive(c):
    c.draw(rect(0.5, 6, 15.5, 13, 1.5), INK)
    c.draw(rect(1.5, 7, 14.5, 12, 1), GREY)
    c.draw(rect(2, 7.5, 14, 9), (185, 185, 190, 255))
    c.draw(circle(12.5, 10.6, 0.9), GREEN)


def g_monitor(c):
    c.draw(rect(0.5, 1.5, 15.5, 12, 1), INK)
    c.draw(rect(1.7, 2.7, 14.3, 10.8), BLUE)
    c.draw(polygon([(1.7, 2.7), (14.3, 2.7), (1.7, 9)]), (90, 150, 230, 255))
    c.draw(rect(6.5, 12, 9.5, 14), INK)
    c.draw(rect(4, 13.7, 12, 15), INK)


def g_image(x0=0.5, y0=2, x1=15.5, y1=14):
    def draw(c):
        c.draw(rect(x0, y0, x1, y1, 0.8), INK)
        c.draw(rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1), SKY)
        w, h = x1 - x0, y1 - y0
        c.draw(circle(x0 + w * 0.72, y0 + h * 0.32, h * 0.13), YELLOW)
        c.draw(polygon([(x0 + 1, y1 - 1), (x0 + w * 0.38, y0 + h * 0.45), (x0 + w * 0.62, y0 + h * 0.7),
                        (x0 + w * 0.78, y0 + h * 0.58), (x1 - 1, y1 - 1)]), HILL)
    return draw


def g_images(c):
    c.draw(rect(4, 0.5, 15.5, 10, 0.8), INK)
    c.draw(rect(5, 1.5, 14.5, 9), (200, 220, 245, 255))
    g_image(0.5, 5, 12, 15)(c)


def g_exclamation(c):
    c.draw(polygon([(8, 0.5), (15.7, 15), (0.3, 15)]), (160, 110, 0, 255))
    c.draw(polygon([(8, 2.3), (14.3, 14.1), (1.7, 14.1)]), YELLOW)
    c.draw(segment(8, 6, 8, 10, 1.8), INK)
    c.draw(circle(8, 12.3, 1), INK)


def g_ghost(scale):
    def draw(c):
        s = scale
        def t(x, y):
            return (8 + (x - 8) * s, 8 + (y - 8) * s)
        body = union(circle(*t(8, 7), 6 * s), polygon([t(2, 7), t(14, 7), t(14, 15), t(12, 13), t(10, 15),
                                                        t(8, 13), t(6, 15), t(4, 13), t(2, 15)]))
        c.draw(body, (120, 120, 130, 255))
        inner = union(circle(*t(8, 7), 5 * s), polygon([t(3, 7), t(13, 7), t(13, 13), t(12, 12), t(10, 14),
                                                         t(8, 12), t(6, 14), t(4, 12), t(3, 13)]))
        c.draw(inner, WHITE)
        c.draw(circle(*t(6, 7), 1.1 * s), INK)
        c.draw(circle(*t(10, 7), 1.1 * s), INK)
    return draw


def g_question(c):
    c.draw(circle(8, 8, 7.5), (60, 60, 70, 255))
    c.draw(circle(8, 8, 6.5), WHITE)
    c.draw(arc(8, 6.2, 2.4, 1.8, -60, 180), INK)
    c.draw(segment(9.2, 8.3, 8, 9.6, 1.8), INK)
    c.draw(circle(8, 12.2, 1), INK)


def g_information(c):
    c.draw(circle(8, 8, 7.5), (30, 80, 170, 255))
    c.draw(circle(8, 8, 6.5), BLUE)
    c.draw(circle(8, 4.6, 1.2), WHITE)
    c.draw(segment(8, 7.3, 8, 12, 2.2), WHITE)


def g_information_balloon(c):
    c.draw(union(rect(0.5, 0.5, 15.5, 11.5, 3), polygon([(4, 10), (8, 10), (3, 15.5)])), (30, 80, 170, 255))
    c.draw(union(rect(1.5, 1.5, 14.5, 10.5, 2.3), polygon([(4.5, 10), (7, 10), (4, 13.5)])), WHITE)
    c.draw(circle(8, 3.6, 1), BLUE)
    c.draw(segment(8, 5.8, 8, 9, 1.9), BLUE)


def g_map_pin(c):
    c.draw(union(circle(8, 5.5, 5), polygon([(3.6, 7.5), (12.4, 7.5), (8, 15.5)])), (140, 20, 20, 255))
    c.draw(union(circle(8, 5.5, 4), polygon([(4.6, 7.5), (11.4, 7.5), (8, 14)])), RED)
    c.draw(circle(8, 5.5, 1.6), WHITE)


def g_network(c):
    c.draw(circle(8, 8, 7.4), (30, 90, 150, 255))
    c.draw(circle(8, 8, 6.4), (80, 150, 220, 255))
    c.draw(ring(8, 8, 3.2, 0.9), WHITE)
    c.draw(union(segment(1.6, 8, 14.4, 8, 0.9), segment(8, 1.6, 8, 14.4, 0.9)), WHITE)


def g_computer_network(c):
    c.draw(rect(0.5, 0.5, 11.5, 8.5, 0.8), INK)
    c.draw(rect(1.5, 1.5, 10.5, 7.5), BLUE)
    c.draw(rect(4.5, 8.5, 7.5, 10), INK)
    c.draw(polyline([(6, 10), (6, 13), (14, 13), (14, 9)], 1.3), GREEN)
    c.draw(circle(14, 9, 1.6), GREEN)
    c.draw(circle(2, 13.5, 1.6), GREEN)
    c.draw(segment(2, 13.5, 6, 13, 1.3), GREEN)


def g_status(colour, base):
    def draw(c):
        if base:
            g_network(c)
        cx, cy, r = (11.5, 11.5, 4.2) if base else (8, 8, 6)
        c.draw(circle(cx, cy, r + 0.9), WHITE)
        c.draw(circle(cx, cy, r), tuple(max(0, v - 60) for v in colour[:3]) + (255,))
        c.draw(circle(cx, cy, r - 1), colour)
        c.draw(circle(cx - r * 0.3, cy - r * 0.3, r * 0.3), (255, 255, 255, 150))
    return draw


def g_wireless(c):
    for r in (2.5, 5.5, 8.5):
        c.draw(arc(8, 13.5, r, 1.7, 45, 135), (30, 90, 150, 255))
    c.draw(circle(8, 13.5, 1.4), (30, 90, 150, 255))


def g_ip_local(c):
    g_computer_network(c)
    c.draw(rect(9, 9, 15.5, 15.5, 1), ORANGE)
    c.draw(segment(10.8, 10.6, 10.8, 13.9, 1.1), WHITE)
    c.draw(polyline([(12.4, 13.9), (12.4, 10.6), (14, 10.6), (14, 12.2), (12.4, 12.2)], 1.1), WHITE)


def g_move(c, colour=INK):
    for (x0, y0, x1, y1) in ((8, 8, 8, 0.7), (8, 8, 8, 15.3), (8, 8, 0.7, 8), (8, 8, 15.3, 8)):
        c.draw(arrow(x0, y0, x1, y1, 3.2, 4.2), WHITE)
    for (x0, y0, x1, y1) in ((8, 8, 8, 1.5), (8, 8, 8, 14.5), (8, 8, 1.5, 8), (8, 8, 14.5, 8)):
        c.draw(arrow(x0, y0, x1, y1, 1.4, 3.2), colour)


def g_layer_resize(c):
    c.draw(rect(0.5, 0.5, 10.5, 10.5), WHITE)
    c.draw(minus(rect(0.5, 0.5, 10.5, 10.5), rect(1.7, 1.7, 9.3, 9.3)), INK)
    c.draw(rect(5.5, 5.5, 15.5, 15.5), (255, 255, 255, 220))
    c.draw(minus(rect(5.5, 5.5, 15.5, 15.5), rect(6.7, 6.7, 14.3, 14.3)), BLUE)
    c.draw(arrow(8, 8, 13.5, 13.5, 1.3, 3), BLUE)


def g_magnifier(c, badge=True):
    c.draw(segment(10.5, 10.5, 15, 15, 3.4), INK)
    c.draw(circle(6.5, 6.5, 6), INK)
    c.draw(circle(6.5, 6.5, 4.8), (220, 235, 255, 255))
    if badge:
        c.draw(union(segment(4, 6.5, 9, 6.5, 1.6), segment(6.5, 4, 6.5, 9, 1.6)), BLUE)


def g_present(c):
    c.draw(rect(1, 6, 15, 15.5, 0.8), (150, 30, 30, 255))
    c.draw(rect(2, 7, 14, 14.5), RED)
    c.draw(rect(0.5, 4, 15.5, 7.5, 0.8), (150, 30, 30, 255))
    c.draw(rect(6.7, 4, 9.3, 15.5), YELLOW)
    c.draw(ring(5.5, 3, 2, 1.4), YELLOW)
    c.draw(ring(10.5, 3, 2, 1.4), YELLOW)


def g_document(c):
    c.draw(polygon([(2, 0.5), (10.5, 0.5), (14, 4), (14, 15.5), (2, 15.5)]), INK)
    c.draw(polygon([(3, 1.5), (10, 1.5), (13, 4.5), (13, 14.5), (3, 14.5)]), PAPER)
    for y in (6, 8.5, 11):
        c.draw(segment(5, y, 11, y, 0.9), GREY)


def g_document_list(c):
    """A sheet with bulleted lines: the log."""
    c.draw(polygon([(2, 0.5), (10.5, 0.5), (14, 4), (14, 15.5), (2, 15.5)]), INK)
    c.draw(polygon([(3, 1.5), (10, 1.5), (13, 4.5), (13, 14.5), (3, 14.5)]), PAPER)
    for y in (5.5, 8.5, 11.5):
        c.draw(circle(5, y, 0.9), INK)
        c.draw(segment(7, y, 11.5, y, 0.9), GREY)


def g_clipboard(c):
    c.draw(rect(1.5, 2, 14.5, 15.5, 1.2), (140, 90, 40, 255))
    c.draw(rect(3, 3.5, 13, 14.5), PAPER)
    c.draw(rect(5, 0.5, 11, 4, 1), GREY)
    for y in (7, 9.5, 12):
        c.draw(segment(5, y, 11, y, 0.9), GREY)


def g_script(c):
    """A scroll: a sheet between two rolls, with lines of text."""
    c.draw(rect(2.5, 2, 13.5, 14, 0.5), INK)
    c.draw(rect(3.5, 3, 12.5, 13), PAPER)
    for y in (1.8, 14.2):
        c.draw(rect(1, y - 1.5, 15, y + 1.5, 1.5), INK)
        c.draw(rect(1.8, y - 0.8, 14.2, y + 0.8, 0.8), FOLDER)
    for y in (5.5, 8, 10.5):
        c.draw(segment(5, y, 11, y, 0.9), GREY)


def g_center(c):
    g_image()(c)
    c.draw(union(segment(8, 4, 8, 12, 1.2), segment(4, 8, 12, 8, 1.2)), RED)
    c.draw(ring(8, 8, 2.2, 1.1), RED)


def g_circle_arrow(start, end, clockwise=True):
    def draw(c):
        c.draw(arc(8, 8, 5.5, 2.4, start, end), GREEN)
        a = math.radians(end if clockwise else start)
        x, y = 8 + 5.5 * math.cos(a), 8 - 5.5 * math.sin(a)
        tangent = a - math.pi / 2 if clockwise else a + math.pi / 2
        tx, ty = math.cos(tangent), -math.sin(tangent)
        nx, ny = -ty, tx
        c.draw(polygon([(x + tx * 3.5, y + ty * 3.5), (x + nx * 3, y + ny * 3), (x - nx * 3, y - ny * 3)]), GREEN)
    return draw


def g_signature(c):
    c.draw(polyline([(1, 12), (3, 9), (5, 12.5), (7, 9.5), (8.5, 12)], 1.2), BLUE)
    c.draw(segment(1, 14.5, 15, 14.5, 1), INK)
    c.draw(segment(9, 10, 15, 2.5, 2.6), ORANGE)
    c.draw(polygon([(8, 11.8), (8.6, 9.3), (10, 10.4)]), INK)


def g_disc(c):
    c.draw(circle(8, 8, 7.3), GREY)
    c.draw(circle(8, 8, 6.3), (215, 215, 225, 255))
    c.draw(arc(8, 8, 4.5, 2, 20, 100), (170, 200, 240, 255))
    c.draw(circle(8, 8, 2.2), GREY)
    c.draw(circle(8, 8, 1.2), (0, 0, 0, 0))


def g_tethra(c):
    c.draw(rect(0.5, 0.5, 15.5, 15.5, 3), (25, 70, 160, 255))
    c.draw(rect(1.5, 1.5, 14.5, 14.5, 2.4), BLUE)
    c.draw(rect(3.5, 3.5, 12.5, 5.8), WHITE)
    c.draw(rect(6.8, 3.5, 9.2, 12.5), WHITE)
    c.draw(circle(12, 12, 1.3), YELLOW)


def g_tick(c, colour=GREEN):
    c.draw(polyline([(2, 8.5), (6, 12.5), (14, 3.5)], 3.6), tuple(max(0, v - 60) for v in colour[:3]) + (255,))
    c.draw(polyline([(2, 8.5), (6, 12.5), (14, 3.5)], 2.2), colour)


def g_paper_plane(c):
    c.draw(polygon([(0.5, 7), (15.5, 1), (11, 14), (7.5, 9.5)]), (40, 90, 160, 255))
    c.draw(polygon([(2.5, 7.1), (14, 2.3), (7.5, 9.5)]), WHITE)
    c.draw(polygon([(7.5, 9.5), (14, 2.3), (10.6, 12.5)]), (200, 220, 245, 255))
    c.draw(arrow(6, 14.5, 1, 11.5, 1.3, 2.8), GREEN)


def g_line_arrow(direction, length, width):
    def draw(c):
        half = length / 2
        x0, x1 = 8 - half * direction, 8 + half * direction
        c.draw(arrow(x0, 8, x1, 8, width + 1.4, width * 2 + 1.6), (20, 90, 30, 255))
        c.draw(arrow(x0 + 0.6 * direction, 8, x1 - 0.9 * direction, 8, width, width * 2), GREEN)
    return draw


def g_arrow_resize(c):
    c.draw(union(arrow(8, 8, 1.5, 14.5, 1.6, 4), arrow(8, 8, 14.5, 1.5, 1.6, 4)), INK)


def g_brightness(c):
    for k in range(8):
        a = math.radians(k * 45)
        c.draw(segment(8 + 4.6 * math.cos(a), 8 + 4.6 * math.sin(a), 8 + 7 * math.cos(a), 8 + 7 * math.sin(a), 1.5),
               ORANGE)
    c.draw(circle(8, 8, 3.7), ORANGE)
    c.draw(circle(8, 8, 2.8), YELLOW)


def g_chart(c):
    c.draw(polyline([(1, 1), (1, 15), (15, 15)], 1.2), INK)
    for i, h in enumerate((6, 10, 4, 12)):
        c.draw(rect(3 + i * 3, 14.2 - h, 5 + i * 3, 14.2), (BLUE, GREEN, ORANGE, RED)[i])


def g_palette(c):
    c.draw(minus(circle(7.5, 8, 7), circle(10.5, 11.5, 2)), (160, 120, 70, 255))
    c.draw(minus(circle(7.5, 8, 6), circle(10.5, 11.5, 2.8)), (235, 215, 180, 255))
    for (x, y, col) in ((4.5, 6, RED), (7.5, 4, BLUE), (11, 5.5, GREEN), (4.5, 10, YELLOW)):
        c.draw(circle(x, y, 1.4), col)


def g_grid(c):
    c.draw(rect(0.5, 0.5, 15.5, 15.5), WHITE)
    for v in (0.8, 5.6, 10.4, 15.2):
        c.draw(union(segment(v, 0.5, v, 15.5, 1.1), segment(0.5, v, 15.5, v, 1.1)), GREY)


def g_image_resize(actual):
    def draw(c):
        g_image(0.5, 3, 12, 13)(c)
        if actual:
            c.draw(rect(9, 9, 15.5, 15.5, 1), WHITE)
            c.draw(minus(rect(9, 9, 15.5, 15.5, 1), rect(10, 10, 14.5, 14.5)), INK)
            c.draw(segment(12.2, 10.8, 12.2, 13.8, 1.1), INK)
        else:
            c.draw(arrow(9, 9, 15, 15, 1.6, 3.5), INK)
    return draw


def g_transparent(c):
    for j in range(4):
        for i in range(4):
            c.draw(rect(i * 4, j * 4, i * 4 + 4, j * 4 + 4), WHITE if (i + j) % 2 == 0 else (200, 200, 200, 255))
    c.draw(minus(rect(0.5, 0.5, 15.5, 15.5), rect(1.4, 1.4, 14.6, 14.6)), GREY)


def g_price_tag(c):
    c.draw(polygon([(0.5, 7.5), (7.5, 0.5), (15.5, 0.5), (15.5, 8.5), (8.5, 15.5)]), (150, 100, 20, 255))
    c.draw(polygon([(2, 7.5), (8, 1.5), (14.5, 1.5), (14.5, 8), (8.5, 14)]), YELLOW)
    c.draw(circle(11.8, 4.2, 1.3), (150, 100, 20, 255))


def g_tick_button(c):
    c.draw(polyline([(2.4, 8.5), (6.4, 12.8), (13.9, 3.2)], 2.9), WHITE)


def g_tick_circle(c):
    c.draw(circle(8, 8, 4.2), WHITE)


def g_chevron(c):
    c.draw(polyline([(5, 3), (11, 8), (5, 13)], 2.2), WHITE)


def g_cross_white(c):
    c.draw(union(segment(3.6, 3.6, 12.4, 12.4, 2.3), segment(3.6, 12.4, 12.4, 3.6, 2.3)), WHITE)


# Badges in the lower right corner.
def b_exclamation(c):
    c.draw(circle(11.5, 11.5, 4.5), WHITE)
    c.draw(circle(11.5, 11.5, 3.8), RED)
    c.draw(segment(11.5, 9.3, 11.5, 11.8, 1.4), WHITE)
    c.draw(circle(11.5, 13.6, 0.8), WHITE)


def b_arrow(c):
    c.draw(arrow(8.2, 12, 15.5, 12, 4.2, 5), WHITE)
    c.draw(arrow(9, 12, 14.8, 12, 2, 3.6), GREEN)


def b_pencil(c):
    c.draw(segment(8.5, 15, 15, 8.5, 4.2), WHITE)
    c.draw(segment(10, 14, 15, 9, 2.2), ORANGE)
    c.draw(polygon([(8.3, 15.4), (9.1, 12.9), (10.7, 14.5)]), INK)


def b_minus(c):
    c.draw(circle(11.5, 11.5, 4.5), WHITE)
    c.draw(circle(11.5, 11.5, 3.8), RED)
    c.draw(segment(9.5, 11.5, 13.5, 11.5, 1.5), WHITE)


def b_plus(c):
    c.draw(circle(11.5, 11.5, 4.5), WHITE)
    c.draw(circle(11.5, 11.5, 3.8), GREEN)
    c.draw(union(segment(9.5, 11.5, 13.5, 11.5, 1.5), segment(11.5, 9.5, 11.5, 13.5, 1.5)), WHITE)


def b_plug(c):
    c.draw(circle(11.5, 11.5, 4.5), WHITE)
    c.draw(polygon([(12.5, 7.5), (9, 12), (11.3, 12), (10.5, 15.5), (14, 11), (11.7, 11)]), ORANGE)


def b_tick(c):
    c.draw(polyline([(8.5, 12), (11, 14.5), (15, 9.5)], 3.8), WHITE)
    g_tick_small(c)


def g_tick_small(c):
    c.draw(polyline([(8.5, 12), (11, 14.5), (15, 9.5)], 2), GREEN)


def b_prohibition(c):
    c.draw(circle(11.5, 11.5, 4.5), WHITE)
    c.draw(ring(11.5, 11.5, 3.2, 1.4), RED)
    c.draw(segment(9.3, 13.7, 13.7, 9.3, 1.4), RED)


def b_down(c):
    c.draw(arrow(12, 7.5, 12, 15.5, 4, 5), WHITE)
    c.draw(arrow(12, 8, 12, 14.8, 2, 3.6), GREEN)


def b_up(c):
    c.draw(arrow(12, 15.5, 12, 7.5, 4, 5), WHITE)
    c.draw(arrow(12, 15, 12, 8.2, 2, 3.6), BLUE)


def b_network(c):
    c.draw(circle(12, 12, 4), WHITE)
    c.draw(circle(12, 12, 3.3), (80, 150, 220, 255))
    c.draw(union(segment(8.9, 12, 15.1, 12, 0.8), segment(12, 8.9, 12, 15.1, 0.8)), WHITE)


def with_badge(glyph, badge):
    def draw(c):
        glyph(c)
        badge(c)
    return draw


ICONS = {
    "normal/paper-plane-return.png": g_paper_plane,
    "normal/camera-lens.png": g_camera_lens,
    "normal/barcode-2d.png": g_barcode,
    "normal/battery-empty.png": g_battery(0, GREEN),
    "normal/battery-full.png": g_battery(1, GREEN),
    "normal/battery.png": g_battery(0.65, GREEN),
    "normal/battery-low.png": g_battery(0.2, RED),
    "normal/battery-plug.png": with_badge(g_battery(0.65, GREEN), b_plug),
    "normal/battery--exclamation.png": with_badge(g_battery(0.2, RED), b_exclamation),
    "normal/folder-open-image.png": g_folder_image,
    "normal/clock--exclamation.png": with_badge(g_clock, b_exclamation),
    "normal/camera.png": g_camera,
    "normal/cross-small.png": g_cross(3.2),
    "normal/clock--arrow.png": with_badge(g_clock, b_arrow),
    "normal/clock--pencil.png": with_badge(g_clock, b_pencil),
    "normal/plug--arrow.png": with_badge(g_plug, b_arrow),
    "normal/cross.png": g_cross(5.5),
    "normal/drive-download.png": with_badge(g_drive, b_down),
    "normal/plug-disconnect-prohibition.png": with_badge(g_plug, b_prohibition),
    "normal/monitor.png": g_monitor,
    "shadowless/layer-resize.png": g_layer_resize,
    "normal/image--pencil.png": with_badge(g_image(), b_pencil),
    "normal/exclamation.png": g_exclamation,
    "normal/ghost.png": g_ghost(1.0),
    "normal/ghost-small.png": g_ghost(0.7),
    "normal/camera--arrow.png": with_badge(g_camera, b_arrow),
    "normal/image--arrow.png": with_badge(g_image(), b_arrow),
    "normal/drive-network.png": with_badge(g_drive, b_network),
    "normal/question-white.png": g_question,
    "normal/images.png": g_images,
    "normal/information.png": g_information,
    "normal/map-pin.png": g_map_pin,
    "normal/computer-network.png": g_computer_network,
    "normal/network.png": g_network,
    "normal/network-ip-local.png": g_ip_local,
    "normal/network-status.png": g_status(GREEN, True),
    "normal/network-status-offline.png": g_status(GREY, True),
    "normal/network-status-busy.png": g_status(RED, True),
    "normal/network-wireless.png": g_wireless,
    "normal/network-status-away.png": g_status(YELLOW, True),
    "shadowless/arrow-move.png": g_move,
    "normal/present.png": g_present,
    "normal/document-task.png": with_badge(g_document, b_tick),
    "normal/document-list.png": g_document_list,
    "normal/edit-image-center.png": g_center,
    "normal/arrow-circle-315.png": g_circle_arrow(0, 270),
    "normal/edit-signiture.png": g_signature,
    "normal/burn--minus.png": with_badge(g_disc, b_minus),
    "normal/status.png": g_status(GREEN, False),
    "normal/status-offline.png": g_status(GREY, False),
    "normal/status-busy.png": g_status(RED, False),
    "normal/status-away.png": g_status(YELLOW, False),
    "normal/tethra.png": g_tethra,
    "normal/tick.png": g_tick,
    "normal/drive-upload.png": with_badge(g_drive, b_up),
    "shadowless/magnifier-zoom.png": g_magnifier,
    # Images that the style sheet and the views name besides the icon set.
    "normal/arrow-000-medium.png": g_line_arrow(1, 12, 2.2),
    "normal/arrow-000-small.png": g_line_arrow(1, 8, 1.6),
    "normal/arrow-180-medium.png": g_line_arrow(-1, 12, 2.2),
    "normal/arrow-180-small.png": g_line_arrow(-1, 8, 1.6),
    "normal/arrow-180.png": g_line_arrow(-1, 14, 2.8),
    "normal/arrow.png": g_line_arrow(1, 14, 2.8),
    "normal/arrow-circle-225-left.png": g_circle_arrow(-45, 225, False),
    "normal/arrow-move.png": g_move,
    "normal/arrow-resize.png": g_arrow_resize,
    "normal/brightness.png": g_brightness,
    "normal/chart.png": g_chart,
    "normal/clipboard-task.png": with_badge(g_clipboard, b_tick),
    "normal/color--exclamation.png": with_badge(g_palette, b_exclamation),
    "normal/grid.png": g_grid,
    "normal/image-resize.png": g_image_resize(False),
    "normal/image-resize-actual.png": g_image_resize(True),
    "normal/information-balloon.png": g_information_balloon,
    "normal/layer-transparent.png": g_transparent,
    "normal/magnifier-zoom.png": g_magnifier,
    "normal/monitor--plus.png": with_badge(g_monitor, b_plus),
    "normal/monitor-image.png": with_badge(g_monitor, lambda c: g_image(6, 6, 15.5, 15.5)(c)),
    "normal/price-tag-label.png": g_price_tag,
    "normal/script--pencil.png": with_badge(g_script, b_pencil),
    "normal/script--plus.png": with_badge(g_script, b_plus),
    "shadowless/tick-button.png": (10, g_tick_button),
    "shadowless/tick-circle.png": (10, g_tick_circle),
    "chevron-small-shadowless-11.png": (11, g_chevron),
    "cross-small-white-shadowless-11.png": (11, g_cross_white),
    "tethra.png": (32, g_tethra),
    "24/exclamation.png": (24, g_exclamation),
}


def main():
    names = []
    for name, entry in ICONS.items():
        size, glyph = entry if isinstance(entry, tuple) else (16, entry)
        canvas = Canvas(size)
        glyph(canvas)
        canvas.save(os.path.join(HERE, name))
        names.append(name)
    with open(os.path.join(HERE, "icons.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/icons\">\n")
        for name in sorted(names):
            f.write("    <file>%s</file>\n" % name)
        f.write("  </qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
