#!/usr/bin/env python3
"""Writes a standard .ico file with Pillow (python3-pil), an encoder the engine shares nothing
with, for the tests of the engine's .ico reader.

    make_ico.py OUT SIZE [SIZE ...]   one image per square SIZE, largest drawn first
"""
import os
import sys

from PIL import Image


def main():
    out, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
    largest = max(sizes)
    image = Image.new("RGBA", (largest, largest), (200, 40, 40, 255))
    for y in range(largest):
        for x in range(largest):
            if (x // 4 + y // 4) % 2:
                image.putpixel((x, y), (30, 90, 200, 180))
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    image.save(out, format="ICO", sizes=[(s, s) for s in sizes])
    return 0


if __name__ == "__main__":
    sys.exit(main())
