#!/usr/bin/env python3
"""An independent decoder of ETC2 RGBA8 blocks (EAC alpha, then the ETC2 colour half), written
from the format definition; it shares no code with the engine.

    etc2_decode.py BLOCKS WIDTH HEIGHT OUT.rgba

BLOCKS holds 16-byte blocks row by row of blocks; OUT receives WIDTH x HEIGHT RGBA8 texels, row
by row. Prints the number of blocks of each colour mode.
"""
import sys

ETC1_TABLES = [(2, 8), (5, 17), (9, 29), (13, 42), (18, 60), (24, 80), (33, 106), (47, 183)]
DISTANCES = [3, 6, 11, 16, 23, 32, 41, 64]
EAC_TABLES = [
    (-3, -6, -9, -15, 2, 5, 8, 14), (-3, -7, -10, -13, 2, 6, 9, 12), (-2, -5, -8, -13, 1, 4, 7, 12),
    (-2, -4, -6, -13, 1, 3, 5, 12), (-3, -6, -8, -12, 2, 5, 7, 11), (-3, -7, -9, -11, 2, 6, 8, 10),
    (-4, -7, -8, -11, 3, 6, 7, 10), (-3, -5, -8, -11, 2, 4, 7, 10), (-2, -6, -8, -10, 1, 5, 7, 9),
    (-2, -5, -8, -10, 1, 4, 7, 9), (-2, -4, -8, -10, 1, 3, 7, 9), (-2, -5, -7, -10, 1, 4, 6, 9),
    (-3, -4, -7, -10, 2, 3, 6, 9), (-1, -2, -3, -10, 0, 1, 2, 9), (-4, -6, -8, -9, 3, 5, 7, 8),
    (-3, -5, -7, -9, 2, 4, 6, 8),
]


def bits(word, high, low):
    """Bits high..low of a 64-bit word (inclusive, high >= low)."""
    return (word >> low) & ((1 << (high - low + 1)) - 1)


def clamp(v):
    return max(0, min(255, v))


def ext(v, n):
    """An n-bit value widened to 8 bits by bit replication."""
    v <<= 8 - n
    return v | (v >> n)


def signed3(v):
    return v - 8 if v & 4 else v


def pixel_index(word, x, y):
    k = x * 4 + y
    return (bits(word, 16 + k, 16 + k) << 1) | bits(word, k, k)


def colour_block(word):
    """(mode name, 4x4 list of (r, g, b) indexed [y][x])."""
    out = [[None] * 4 for _ in range(4)]
    if bits(word, 33, 33) == 0:
        b1 = [ext(bits(word, 63, 60), 4), ext(bits(word, 55, 52), 4), ext(bits(word, 47, 44), 4)]
        b2 = [ext(bits(word, 59, 56), 4), ext(bits(word, 51, 48), 4), ext(bits(word, 43, 40), 4)]
        return "individual", subblocks(word, b1, b2)
    r, g, b = bits(word, 63, 59), bits(word, 55, 51), bits(word, 47, 43)
    dr, dg, db = signed3(bits(word, 58, 56)), signed3(bits(word, 50, 48)), signed3(bits(word, 42, 40))
    if not 0 <= r + dr <= 31:
        r1 = (bits(word, 60, 59) << 2) | bits(word, 57, 56)
        c1 = [ext(r1, 4), ext(bits(word, 55, 52), 4), ext(bits(word, 51, 48), 4)]
        c2 = [ext(bits(word, 47, 44), 4), ext(bits(word, 43, 40), 4), ext(bits(word, 39, 36), 4)]
        d = DISTANCES[(bits(word, 35, 34) << 1) | bits(word, 32, 32)]
        paints = [c1, [clamp(v + d) for v in c2], c2, [clamp(v - d) for v in c2]]
        return "T", painted(word, paints)
    if not 0 <= g + dg <= 31:
        r1 = bits(word, 62, 59)
        g1 = (bits(word, 58, 56) << 1) | bits(word, 52, 52)
        b1 = (bits(word, 51, 51) << 3) | bits(word, 49, 47)
        r2, g2, b2 = bits(word, 46, 43), bits(word, 42, 39), bits(word, 38, 35)
        order = 1 if (r1 << 8 | g1 << 4 | b1) >= (r2 << 8 | g2 << 4 | b2) else 0
        d = DISTANCES[(bits(word, 34, 34) << 2) | (bits(word, 32, 32) << 1) | order]
        c1 = [ext(r1, 4), ext(g1, 4), ext(b1, 4)]
        c2 = [ext(r2, 4), ext(g2, 4), ext(b2, 4)]
        paints = [[clamp(v + d) for v in c1], [clamp(v - d) for v in c1],
                  [clamp(v + d) for v in c2], [clamp(v - d) for v in c2]]
        return "H", painted(word, paints)
    if not 0 <= b + db <= 31:
        o = [ext(bits(word, 62, 57), 6), ext((bits(word, 56, 56) << 6) | bits(word, 54, 49), 7),
             ext((bits(word, 48, 48) << 5) | (bits(word, 44, 43) << 3) | bits(word, 41, 39), 6)]
        h = [ext((bits(word, 38, 34) << 1) | bits(word, 32, 32), 6), ext(bits(word, 31, 25), 7),
             ext(bits(word, 24, 19), 6)]
        v = [ext(bits(word, 18, 13), 6), ext(bits(word, 12, 6), 7), ext(bits(word, 5, 0), 6)]
        for y in range(4):
            for x in range(4):
                out[y][x] = [clamp((x * (h[c] - o[c]) + y * (v[c] - o[c]) + 4 * o[c] + 2) >> 2) for c in range(3)]
        return "planar", out
    b1 = [ext(r, 5), ext(g, 5), ext(b, 5)]
    b2 = [ext(r + dr, 5), ext(g + dg, 5), ext(b + db, 5)]
    return "differential", subblocks(word, b1, b2)


def subblocks(word, base1, base2):
    out = [[None] * 4 for _ in range(4)]
    tables = (bits(word, 39, 37), bits(word, 36, 34))
    flip = bits(word, 32, 32)
    for y in range(4):
        for x in range(4):
            second = (y >= 2) if flip else (x >= 2)
            small, large = ETC1_TABLES[tables[second]]
            modifier = (small, large, -small, -large)[pixel_index(word, x, y)]
            base = base2 if second else base1
            out[y][x] = [clamp(c + modifier) for c in base]
    return out


def painted(word, paints):
    return [[paints[pixel_index(word, x, y)] for x in range(4)] for y in range(4)]


def alpha_block(word):
    base, multiplier, table = bits(word, 63, 56), bits(word, 55, 52), EAC_TABLES[bits(word, 51, 48)]
    out = [[0] * 4 for _ in range(4)]
    for x in range(4):
        for y in range(4):
            k = x * 4 + y
            out[y][x] = clamp(base + table[bits(word, 47 - 3 * k, 45 - 3 * k)] * multiplier)
    return out


def main():
    data = open(sys.argv[1], "rb").read()
    width, height = int(sys.argv[2]), int(sys.argv[3])
    blocks_x = (width + 3) // 4
    image = bytearray(width * height * 4)
    modes = {}
    for n in range(len(data) // 16):
        alpha = alpha_block(int.from_bytes(data[n * 16:n * 16 + 8], "big"))
        mode, colour = colour_block(int.from_bytes(data[n * 16 + 8:n * 16 + 16], "big"))
        modes[mode] = modes.get(mode, 0) + 1
        bx, by = n % blocks_x, n // blocks_x
        for y in range(4):
            for x in range(4):
                px, py = bx * 4 + x, by * 4 + y
                if px < width and py < height:
                    at = (py * width + px) * 4
                    image[at:at + 4] = bytes(colour[y][x] + [alpha[y][x]])
    open(sys.argv[4], "wb").write(bytes(image))
    print(" ".join("%s=%d" % (k, modes[k]) for k in sorted(modes)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
