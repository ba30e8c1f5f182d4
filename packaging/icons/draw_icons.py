#!/usr/bin/env python3
"""Draws the program's icon for the hicolor theme, one PNG file per size in
a folder named after it ("48x48/tethra.png"), from the same drawing as the
icon the program shows itself (tethra/applications/common/src/icons).

Only the Python standard library is used. Run it again after changing that
drawing and commit the PNG files it writes.
"""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..", "tethra", "applications", "common", "src", "icons", "draw_icons.py")

# The sizes desktops ask the theme for, from panel icons to software centres.
SIZES = (16, 24, 32, 48, 64, 128, 256)


def main():
    sys.dont_write_bytecode = True  # nothing but the icons is written into the tree
    spec = importlib.util.spec_from_file_location("draw_icons", SOURCE)
    drawing = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(drawing)
    for size in SIZES:
        canvas = drawing.Canvas(size)
        drawing.g_tethra(canvas)
        canvas.save(os.path.join(HERE, "%dx%d" % (size, size), "tethra.png"))


if __name__ == "__main__":
    main()
