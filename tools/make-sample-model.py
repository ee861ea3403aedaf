#!/usr/bin/env python3
"""Writes the sample project's models, each a glTF with its buffer embedded as base64:
Beacon.gltf (a base box and a pyramid cap in two meshes) with its texture Beacon.png (32 x 32
bricks), and Rig.gltf (a skinned column on a chain of three bones with the clips "Idle" and
"Bend"). The sidecars Beacon.gltf.meshsettings and Beacon.png.texsettings and the anim
anim graphs beside Rig.gltf are hand-written."""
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


class Buffer:
    """One glTF buffer with its views and accessors."""

    def __init__(self):
        self.blob = bytearray()
        self.views = []
        self.accessors = []

    def add(self, values, fmt, count, kind, target, component, with_bounds=False):
        blob = self.blob
        while len(blob) % 4:
            blob.append(0)
        offset = len(blob)
        for v in values:
            blob.extend(struct.pack(fmt, *(v if isinstance(v, (list, tuple)) else [v])))
        view = {"buffer": 0, "byteOffset": offset, "byteLength": len(blob) - offset}
        if target is not None:
            view["target"] = target
        self.views.append(view)
        accessor = {"bufferView": len(self.views) - 1, "componentType": component, "count": count, "type": kind}
        if with_bounds:
            accessor["min"] = [min(v[i] for v in values) for i in range(3)]
            accessor["max"] = [max(v[i] for v in values) for i in range(3)]
        self.accessors.append(accessor)
        return len(self.accessors) - 1

    def document_parts(self):
        return {
            "buffers": [{"byteLength": len(self.blob),
                         "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(self.blob)).decode()}],
            "bufferViews": self.views,
            "accessors": self.accessors,
        }


def write_gltf(name, document):
    with open(os.path.join(OUT, name), "w") as f:
        json.dump(document, f, indent=1)
        f.write("\n")


def beacon():
    png(os.path.join(OUT, "Beacon.png"), 32, 32, brick)

    buffer = Buffer()
    add = buffer.add
    meshes = []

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
    }
    document.update(buffer.document_parts())
    write_gltf("Beacon.gltf", document)


# The rig: a square column RIG_HEIGHT tall on the bones Root (at the origin), Spine and Head
# (each a third of the way further up, children in that order). Every ring of the column is
# weighted between the bones around its height, so the column bends smoothly; its colour runs
# from rust at the foot to sand at the top.
RIG_HEIGHT = 1.8
RIG_HALF = 0.16
RIG_RINGS = 13
RIG_BONES = [("Root", -1, 0.0), ("Spine", 0, RIG_HEIGHT / 3), ("Head", 1, RIG_HEIGHT / 3)]


def rig_weights(y):
    """Two influences by height: the bone below the ring and the one above it."""
    joints = [0.0, RIG_HEIGHT / 3, 2 * RIG_HEIGHT / 3]
    if y >= joints[2]:
        return (2, 0, 0, 0), (1.0, 0.0, 0.0, 0.0)
    lower = 0 if y < joints[1] else 1
    f = (y - joints[lower]) / (joints[lower + 1] - joints[lower])
    # Smooth across the joint: the upper bone takes over in the top half of each segment.
    upper = max(0.0, min(1.0, (f - 0.5) * 2.0))
    return (lower, lower + 1, 0, 0), (1.0 - upper, upper, 0.0, 0.0)


def rig_mesh():
    sides = [((1, 0, 0), (0, 0, -1)), ((0, 0, -1), (-1, 0, 0)), ((-1, 0, 0), (0, 0, 1)), ((0, 0, 1), (1, 0, 0))]
    pos, nrm, tan, uv, col, joints, weights, idx = [], [], [], [], [], [], [], []

    def vertex(p, n, t, st):
        j, w = rig_weights(p[1])
        h = p[1] / RIG_HEIGHT
        pos.append(p)
        nrm.append(n)
        tan.append((t[0], t[1], t[2], 1.0))
        uv.append(st)
        col.append((0.72 + 0.2 * h, 0.36 + 0.42 * h, 0.22 + 0.3 * h, 1.0))
        joints.append(j)
        weights.append(w)
        return len(pos) - 1

    for n, u in sides:
        # The side facing n spans u (left to right seen from outside) and +Y.
        column = []
        for r in range(RIG_RINGS):
            y = RIG_HEIGHT * r / (RIG_RINGS - 1)
            centre = (n[0] * RIG_HALF, y, n[2] * RIG_HALF)
            v = 1 - r / (RIG_RINGS - 1)
            left = vertex((centre[0] - u[0] * RIG_HALF, y, centre[2] - u[2] * RIG_HALF), n, u, (0, v))
            right = vertex((centre[0] + u[0] * RIG_HALF, y, centre[2] + u[2] * RIG_HALF), n, u, (1, v))
            column.append((left, right))
        for r in range(RIG_RINGS - 1):
            (a, b), (c, d) = column[r], column[r + 1]
            idx += [a, b, d, a, d, c]  # counter-clockwise seen from outside
    for y, up in ((RIG_HEIGHT, 1), (0.0, -1)):
        corners = [(-RIG_HALF, y, -RIG_HALF), (RIG_HALF, y, -RIG_HALF), (RIG_HALF, y, RIG_HALF), (-RIG_HALF, y, RIG_HALF)]
        if up < 0:
            corners.reverse()
        base = [vertex(c, (0, up, 0), (1, 0, 0), (c[0] / RIG_HALF * 0.5 + 0.5, c[2] / RIG_HALF * 0.5 + 0.5))
                for c in corners]
        idx += [base[0], base[2], base[1], base[0], base[3], base[2]]
    return pos, nrm, tan, uv, col, joints, weights, idx


def z_turn(degrees):
    a = math.radians(degrees) / 2
    return (0.0, 0.0, math.sin(a), math.cos(a))


def rig():
    buffer = Buffer()
    add = buffer.add
    pos, nrm, tan, uv, col, joints, weights, idx = rig_mesh()
    p = add(pos, "<3f", len(pos), "VEC3", 34962, 5126, True)
    n = add(nrm, "<3f", len(nrm), "VEC3", 34962, 5126)
    tg = add(tan, "<4f", len(tan), "VEC4", 34962, 5126)
    st = add(uv, "<2f", len(uv), "VEC2", 34962, 5126)
    c = add(col, "<4f", len(col), "VEC4", 34962, 5126)
    j = add(joints, "<4H", len(joints), "VEC4", 34962, 5123)
    w = add(weights, "<4f", len(weights), "VEC4", 34962, 5126)
    i = add(idx, "<H", len(idx), "SCALAR", 34963, 5123)

    # Inverse bind matrices, column-major: each bone's bind position is its height up the chain.
    inverse_bind = []
    height = 0.0
    for _, _, offset in RIG_BONES:
        height += offset
        inverse_bind.append((1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -height, 0, 1))
    ibm = add(inverse_bind, "<16f", len(inverse_bind), "MAT4", None, 5126)

    # Idle sways the column a few degrees either way over 2 s; Bend holds it bent to one side,
    # deepening and easing back over 1 s.
    clips = [("Idle", [0, 0.5, 1, 1.5, 2], [0, 4, 0, -4, 0]), ("Bend", [0, 0.5, 1], [28, 40, 28])]
    animations = []
    for name, times, angles in clips:
        t = add(times, "<f", len(times), "SCALAR", None, 5126)
        t_acc = buffer.accessors[t]
        t_acc["min"], t_acc["max"] = [min(times)], [max(times)]
        channels, samplers = [], []
        for bone in (2, 3):  # Spine and Head
            r = add([z_turn(a) for a in angles], "<4f", len(angles), "VEC4", None, 5126)
            samplers.append({"input": t, "output": r, "interpolation": "LINEAR"})
            channels.append({"sampler": len(samplers) - 1, "target": {"node": bone, "path": "rotation"}})
        animations.append({"name": name, "channels": channels, "samplers": samplers})

    document = {
        "asset": {"version": "2.0", "generator": "NyraEngine tools/make-sample-model.py"},
        "scene": 0,
        "scenes": [{"nodes": [0, 1]}],
        "nodes": [
            {"name": "Rig", "mesh": 0, "skin": 0},
            {"name": "Root", "children": [2]},
            {"name": "Spine", "translation": [0, RIG_BONES[1][2], 0], "children": [3]},
            {"name": "Head", "translation": [0, RIG_BONES[2][2], 0]},
        ],
        "skins": [{"joints": [1, 2, 3], "inverseBindMatrices": ibm, "skeleton": 1}],
        "meshes": [{"name": "Column", "primitives": [
            {"attributes": {"POSITION": p, "NORMAL": n, "TANGENT": tg, "TEXCOORD_0": st, "COLOR_0": c,
                            "JOINTS_0": j, "WEIGHTS_0": w},
             "indices": i, "material": 0}]}],
        "materials": [{"name": "Clay", "pbrMetallicRoughness": {"metallicFactor": 0.0, "roughnessFactor": 0.7}}],
        "animations": animations,
    }
    document.update(buffer.document_parts())
    write_gltf("Rig.gltf", document)


def main():
    os.makedirs(OUT, exist_ok=True)
    beacon()
    rig()


if __name__ == "__main__":
    main()
