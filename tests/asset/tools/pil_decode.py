#!/usr/bin/env python3
"""Decodes an image file with Pillow (python3-pil) into raw RGBA8 bytes, row by row, for tests
that hold the engine's own decoders against an independent one.

    pil_decode.py IN OUT.rgba      prints "W H" on success
"""
import sys

from PIL import Image


def main():
    image = Image.open(sys.argv[1])
    image.load()
    rgba = image.convert("RGBA")
    with open(sys.argv[2], "wb") as out:
        out.write(rgba.tobytes())
    print("%d %d" % rgba.size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
