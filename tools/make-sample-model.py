#!/usr/bin/env python3
"""Writes the sample project's beacon model: Beacon.gltf (a base box and a pyramid cap in two
meshes, buffer embedded as base64) and its texture Beacon.png (32 x 32 bricks). The sidecars
Beacon.gltf.meshsettings and Beacon.png.texsettings are hand-written beside them."""
import base64
import json
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples", "Sample", "Models")


def png(path, width, height, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def brick(x, y):
    row = y // 8
    offset = 8 if row % 2 else 0
    mortar = y % 8 == 7 or (x + offset) % 16 == 15
    if mortar:
        return (205, 200, 190, 255)
    shade = ((x + offset) // 16 + row) % 3
    return [(176, 74, 46, 255), (150, 60, 38, 255), (196, 96, 58, 255)][shade]


def box(half_x, height, half_z):
    """24 vertices: each face its own four corners with its normal and a 0..1 UV square."""
    faces = [
        ((1, 0, 0), (0, 0, -1), (0, 1, 0)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
        ((0, 1, 0), (1, 0, 0), (0, 0, -1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
        ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
    ]
    size = (half_x, height / 2, half_z)
    centre = (0, height / 2, 0)
    pos, nrm, uv, idx = [], [], [], []
    for n, u, v in faces:
        base = len(pos)
        for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = [centre[i] + size[i] * (n[i] + su * u[i] + sv * v[i]) for i in range(3)]
            pos.append(p)
            nrm.append(n)
            uv.append(((su + 1) / 2, 1 - (sv + 1) / 2))
        idx += [base, base + 1, base + 2, base, base + 2, base + 3]
    return pos, nrm, uv, idx


def pyramid(half, height):
    """Four sloped faces of three vertices each, a square floor of four."""
    apex = (0, height, 0)
    corners = [(-half, 0, -half), (half, 0, -half), (half, 0, half), (-half, 0, half)]
    pos, nrm, uv, idx = [], [], [], []
    for i in range(4):
        a, b = corners[i], corners[(i + 1) % 4]
        e1 = [b[k] - a[k] for k in range(3)]
        e2 = [apex[k] - a[k] for k in range(3)]
        n = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]]
        length = math.sqrt(sum(c * c for c in n))
        n = [-c / length for c in n]
        base = len(pos)
        pos += [a, b, apex]
        nrm += [n, n, n]
        uv += [(0, 1), (1, 1), (0.5, 0)]
        idx += [base, base + 2, base + 1]
    base = len(pos)
    pos += corners
    nrm += [(0, -1, 0)] * 4
    uv += [(0, 0), (1, 0), (1, 1), (0, 1)]
    idx += [base, base + 1, base + 2, base, base + 2, base + 3]
    return pos, nrm, uv, idx


def main():
    os.makedirs(OUT, exist_ok=True)
    png(os.path.join(OUT, "Beacon.png"), 32, 32, brick)

    blob = bytearray()
    views, accessors, meshes = [], [], []

    def add(values, fmt, count, kind, target, component, with_bounds=False):
        while len(blob) % 4:
            blob.append(0)
        offset = len(blob)
        for v in values:
            blob.extend(struct.pack(fmt, *(v if isinstance(v, (list, tuple)) else [v])))
        views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(blob) - offset, "target": target})
        accessor = {"bufferView": len(views) - 1, "componentType": component, "count": count, "type": kind}
        if with_bounds:
            accessor["min"] = [min(v[i] for v in values) for i in range(3)]
            accessor["max"] = [max(v[i] for v in values) for i in range(3)]
        accessors.append(accessor)
        return len(accessors) - 1

    for name, (pos, nrm, uv, idx) in (("Base", box(0.45, 0.7, 0.45)), ("Cap", pyramid(0.55, 0.5))):
        p = add(pos, "<3f", len(pos), "VEC3", 34962, 5126, True)
        n = add(nrm, "<3f", len(nrm), "VEC3", 34962, 5126)
        t = add(uv, "<2f", len(uv), "VEC2", 34962, 5126)
        i = add(idx, "<H", len(idx), "SCALAR", 34963, 5123)
        meshes.append({"name": name, "primitives": [
            {"attributes": {"POSITION": p, "NORMAL": n, "TEXCOORD_0": t}, "indices": i, "material": 0}]})

    turn = math.sin(math.pi / 8), math.cos(math.pi / 8)
    document = {
        "asset": {"version": "2.0", "generator": "NyraEngine tools/make-sample-model.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [
            {"name": "Beacon", "children": [1, 2]},
            {"name": "Base", "mesh": 0},
            {"name": "Cap", "mesh": 1, "translation": [0, 0.7, 0], "rotation": [0, turn[0], 0, turn[1]]},
        ],
        "meshes": meshes,
        "materials": [{"name": "Brick", "pbrMetallicRoughness": {
            "baseColorTexture": {"index": 0}, "metallicFactor": 0.0, "roughnessFactor": 0.8}}],
        "textures": [{"source": 0, "sampler": 0}],
        "samplers": [{"magFilter": 9728, "minFilter": 9728}],
        "images": [{"uri": "Beacon.png"}],
        "buffers": [{"byteLength": len(blob),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(blob)).decode()}],
        "bufferViews": views,
        "accessors": accessors,
    }
    with open(os.path.join(OUT, "Beacon.gltf"), "w") as f:
        json.dump(document, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
