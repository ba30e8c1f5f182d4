#!/usr/bin/env python3
"""Draws the about box's title picture, title.png, beside this script, with
the icon drawer's canvas and the program's own glyph. Run it again after
changing the drawing and commit the PNG file it writes."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "common", "src", "icons"))

import draw_icons  # noqa: E402


def main():
    canvas = draw_icons.Canvas(96)
    draw_icons.g_tethra(canvas)
    canvas.save(os.path.join(HERE, "title.png"))


if __name__ == "__main__":
    main()
