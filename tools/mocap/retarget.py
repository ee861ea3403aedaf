#!/usr/bin/env python3
"""Turns the BVH motion-capture takes into the Kinetry character: a glTF 2.0 model with a
generated skinned body (a capsule per bone) and one animation per clip, and the clip library
(".clips.json") beside it.

    retarget.py --takes DIR --table clips-table.json --out DIR/Kinetry.gltf

The joints are renamed to the rig names the engine's loader looks for, the takes are scaled to
metres from the standing hip height, resampled from their capture rate to 30 fps, and cut into
named clips by the frame ranges of the table (frames of the take, at its capture rate). A
truncated take or a clip range outside its take stops with one line and exit code 1."""
import argparse
import base64
import json
import math
import os
import struct
import sys

RIG_NAMES = {
    "Hips": "pelvis", "LowerBack": "spine_01", "Spine": "spine_02", "Spine1": "spine_03",
    "Neck": "neck_01", "Neck1": "neck_02", "Head": "head",
    "LHipJoint": "hip_l", "LeftUpLeg": "thigh_l", "LeftLeg": "calf_l", "LeftFoot": "foot_l",
    "LeftToeBase": "ball_l",
    "RHipJoint": "hip_r", "RightUpLeg": "thigh_r", "RightLeg": "calf_r", "RightFoot": "foot_r",
    "RightToeBase": "ball_r",
    # The arms get suffixed names too, so that mirrored clips swap them.
    "LeftShoulder": "clavicle_l", "LeftArm": "upperarm_l", "LeftForeArm": "lowerarm_l",
    "LeftHand": "hand_l", "LeftFingerBase": "finger_l", "LFingers": "fingers_l", "LThumb": "thumb_l",
    "RightShoulder": "clavicle_r", "RightArm": "upperarm_r", "RightForeArm": "lowerarm_r",
    "RightHand": "hand_r", "RightFingerBase": "finger_r", "RFingers": "fingers_r", "RThumb": "thumb_r",
}
STANDING_HIP_HEIGHT = 0.95  # metres: the capture's standing hip height becomes this
OUTPUT_FPS = 30.0


class TakeError(Exception):
    pass


class Joint:
    def __init__(self, name, parent):
        self.name = name
        self.parent = parent
        self.offset = (0.0, 0.0, 0.0)
        self.channels = []
        self.end_sites = []  # offsets of end sites below this joint


def read_bvh(path):
    """(joints, frames, frame_time); frames are lists of floats, one per channel."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            tokens = f.read().split()
    except OSError as e:
        raise TakeError(f"{path}: {e.strerror}")
    joints, stack, pos = [], [], 0
    current, in_end = None, False

    def take(n=1):
        nonlocal pos
        if pos + n > len(tokens):
            raise TakeError(f"{path}: truncated hierarchy")
        out = tokens[pos:pos + n]
        pos += n
        return out

    if not tokens or tokens[0] != "HIERARCHY":
        raise TakeError(f"{path}: not a BVH file")
    pos = 1
    while True:
        (tok,) = take()
        if tok in ("ROOT", "JOINT"):
            (name,) = take()
            joints.append(Joint(name, stack[-1][0] if stack else -1))
            current, in_end = len(joints) - 1, False
        elif tok == "End":
            take()
            in_end = True
        elif tok == "{":
            stack.append((current, in_end))
        elif tok == "}":
            if not stack:
                raise TakeError(f"{path}: unbalanced braces")
            stack.pop()
            if stack:
                current, in_end = stack[-1][0], False
        elif tok == "OFFSET":
            try:
                offset = tuple(float(v) for v in take(3))
            except ValueError:
                raise TakeError(f"{path}: bad OFFSET")
            if in_end:
                joints[current].end_sites.append(offset)
            else:
                joints[current].offset = offset
        elif tok == "CHANNELS":
            try:
                count = int(take()[0])
            except ValueError:
                raise TakeError(f"{path}: bad CHANNELS")
            joints[current].channels = take(count)
        elif tok == "MOTION":
            break
    try:
        if take()[0] != "Frames:":
            raise TakeError(f"{path}: no frame count")
        count = int(take()[0])
        if take(2) != ["Frame", "Time:"]:
            raise TakeError(f"{path}: no frame time")
        frame_time = float(take()[0])
    except ValueError:
        raise TakeError(f"{path}: bad motion header")
    width = sum(len(j.channels) for j in joints)
    values = tokens[pos:]
    if not joints or count <= 0 or frame_time <= 0.0 or len(values) < count * width:
        raise TakeError(f"{path}: truncated take: {len(values) // max(width, 1)} of {count} frames")
    try:
        flat = [float(v) for v in values[:count * width]]
    except ValueError:
        raise TakeError(f"{path}: bad motion value")
    frames = [flat[i * width:(i + 1) * width] for i in range(count)]
    return joints, frames, frame_time


def quat_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz)


def axis_quat(axis, degrees):
    h = math.radians(degrees) * 0.5
    s = math.sin(h)
    return {"X": (s, 0.0, 0.0, math.cos(h)), "Y": (0.0, s, 0.0, math.cos(h)), "Z": (0.0, 0.0, s, math.cos(h))}[axis]


def frame_pose(joints, frame, scale):
    """Per joint (translation or None, rotation quaternion) of one frame; the rotations compose
    in channel order, as the format defines."""
    out, i = [], 0
    for j in joints:
        translation, rotation = None, (0.0, 0.0, 0.0, 1.0)
        position = [0.0, 0.0, 0.0]
        for ch in j.channels:
            v = frame[i]
            i += 1
            if ch.endswith("position"):
                position["XYZ".index(ch[0])] = v * scale
                translation = position
            elif ch.endswith("rotation"):
                rotation = quat_mul(rotation, axis_quat(ch[0], v))
        out.append((tuple(position) if translation else None, rotation))
    return out


def continuous(quats):
    """Flips quaternions onto the hemisphere of their predecessor so interpolation takes the short way."""
    out = []
    for q in quats:
        if out and sum(a * b for a, b in zip(out[-1], q)) < 0.0:
            q = tuple(-c for c in q)
        out.append(q)
    return out


def capsule(a, b, radius, joint, segments=8, rings=3, turn=0.0):
    """A capsule from a to b (model space) bound to one joint: positions, normals, texture
    coordinates, joints, indices. `turn` (a fraction of a segment) turns the rings about the axis."""
    axis = [b[k] - a[k] for k in range(3)]
    length = math.sqrt(sum(c * c for c in axis))
    if length < 1e-6:
        return [], [], [], [], []
    w = [c / length for c in axis]
    helper = (1.0, 0.0, 0.0) if abs(w[0]) < 0.9 else (0.0, 1.0, 0.0)
    u = [w[1] * helper[2] - w[2] * helper[1], w[2] * helper[0] - w[0] * helper[2], w[0] * helper[1] - w[1] * helper[0]]
    n = math.sqrt(sum(c * c for c in u))
    u = [c / n for c in u]
    v = [w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]]
    radius = min(radius, length * 0.5)
    # Latitude rows from the bottom pole to the top pole; the two hemispheres sit at a and b.
    rows = []
    for r in range(rings + 1):
        phi = -math.pi / 2 + (math.pi / 2) * r / rings
        rows.append((a, phi))
    for r in range(rings + 1):
        phi = (math.pi / 2) * r / rings
        rows.append((b, phi))
    pos, nrm, uv, idx = [], [], [], []
    for row, (centre, phi) in enumerate(rows):
        for s in range(segments):
            uv.append([s / segments, row / (len(rows) - 1)])
            theta = 2 * math.pi * (s + turn) / segments
            d = [math.cos(phi) * (math.cos(theta) * u[k] + math.sin(theta) * v[k]) + math.sin(phi) * w[k] for k in range(3)]
            pos.append([centre[k] + radius * d[k] for k in range(3)])
            nrm.append(d)
    for r in range(len(rows) - 1):
        for s in range(segments):
            i0 = r * segments + s
            i1 = r * segments + (s + 1) % segments
            i2 = i0 + segments
            i3 = i1 + segments
            idx += [i0, i1, i3, i0, i3, i2]
    return pos, nrm, uv, [joint] * len(pos), idx


def bone_radius(name):
    if name in ("pelvis", "spine_01", "spine_02", "spine_03"):
        return 0.1
    if name == "head":
        return 0.1
    if name.startswith(("thigh", "calf", "upperarm")):
        return 0.06
    return 0.04


def build(takes_dir, table, out_path):
    clip_rows = table["clips"]
    takes = {}
    for row in clip_rows:
        if row["take"] not in takes:
            takes[row["take"]] = read_bvh(os.path.join(takes_dir, row["take"]))
    first_joints, first_frames, _ = takes[clip_rows[0]["take"]]
    # Metres from the standing hip height of the first take's first frame.
    root_y = first_frames[0][first_joints[0].channels.index("Yposition")] if "Yposition" in first_joints[0].channels else 1.0
    scale = STANDING_HIP_HEIGHT / root_y
    names = [RIG_NAMES.get(j.name, j.name) for j in first_joints]
    for take_name, (joints, _, _) in takes.items():
        if [j.name for j in joints] != [j.name for j in first_joints]:
            raise TakeError(f"{take_name}: its skeleton differs from {clip_rows[0]['take']}")

    # Rest pose: the hierarchy's offsets, the pelvis standing at the hip height.
    rest = [[c * scale for c in j.offset] for j in first_joints]
    rest[0] = [0.0, STANDING_HIP_HEIGHT, 0.0]
    world = []
    for i, j in enumerate(first_joints):
        p = rest[i] if j.parent < 0 else [world[j.parent][k] + rest[i][k] for k in range(3)]
        world.append(p)

    blob = bytearray()
    views, accessors = [], []

    def add(data, fmt, count, comp, kind, target=None, minmax=None):
        while len(blob) % 4:
            blob.append(0)
        offset = len(blob)
        blob.extend(struct.pack("<" + fmt * (len(data)), *data))
        view = {"buffer": 0, "byteOffset": offset, "byteLength": len(blob) - offset}
        if target:
            view["target"] = target
        views.append(view)
        acc = {"bufferView": len(views) - 1, "componentType": comp, "count": count, "type": kind}
        if minmax:
            acc["min"], acc["max"] = minmax
        accessors.append(acc)
        return len(accessors) - 1

    # The body: one capsule from each joint to each child and end site, bound to that joint.
    positions, normals, uvs, joint_ids, indices = [], [], [], [], []
    children = {i: [] for i in range(len(first_joints))}
    for i, j in enumerate(first_joints):
        if j.parent >= 0:
            children[j.parent].append(i)
    # NOTE: the importer welds vertices of equal position and normal and adds up their weights:
    # where one capsule ends and the next begins along the same line, their rings would meet
    # exactly and weigh 2, pulling those vertices out to twice their place. Each capsule turns
    # its rings by its own fraction of a segment, so no two capsules share a vertex.
    capsules = 0
    for i, j in enumerate(first_joints):
        ends = [world[c] for c in children[i]]
        ends += [[world[i][k] + e[k] * scale for k in range(3)] for e in j.end_sites]
        for end in ends:
            turn = (capsules * 0.6180339887) % 1.0
            capsules += 1
            p, n, t, jt, ix = capsule(world[i], end, bone_radius(names[i]), i, turn=turn)
            base = len(positions)
            positions += p
            normals += n
            uvs += t
            joint_ids += jt
            indices += [base + k for k in ix]
    vcount = len(positions)
    lo = [min(p[k] for p in positions) for k in range(3)]
    hi = [max(p[k] for p in positions) for k in range(3)]
    a_pos = add([c for p in positions for c in p], "f", vcount, 5126, "VEC3", 34962, (lo, hi))
    a_nrm = add([c for p in normals for c in p], "f", vcount, 5126, "VEC3", 34962)
    # NOTE: texture coordinates that vary over every triangle: a body without them samples its
    # texture with no derivatives, which filtered sampling on some drivers turns black.
    a_uv = add([c for t in uvs for c in t], "f", vcount, 5126, "VEC2", 34962)
    a_jnt = add([c for jt in joint_ids for c in (jt, 0, 0, 0)], "H", vcount, 5123, "VEC4", 34962)
    a_wgt = add([c for _ in joint_ids for c in (1.0, 0.0, 0.0, 0.0)], "f", vcount, 5126, "VEC4", 34962)
    a_idx = add(indices, "I", len(indices), 5125, "SCALAR", 34963)
    ibm = []
    for p in world:
        ibm += [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -p[0], -p[1], -p[2], 1]
    a_ibm = add(ibm, "f", len(world), 5126, "MAT4")

    nodes = []
    for i, j in enumerate(first_joints):
        node = {"name": names[i], "translation": rest[i]}
        if children[i]:
            node["children"] = children[i]
        nodes.append(node)
    body = len(nodes)
    nodes.append({"name": "Body", "mesh": 0, "skin": 0})

    animations, clip_entries = [], {}
    for row in clip_rows:
        joints, frames, frame_time = takes[row["take"]]
        first, last = int(row["first"]), int(row["last"])
        if first < 0 or last >= len(frames) or last <= first:
            raise TakeError(f"clip {row['name']}: frames {first}..{last} outside {row['take']} ({len(frames)} frames)")
        step = max(1, int(round(1.0 / (OUTPUT_FPS * frame_time))))
        picked = list(range(first, last + 1, step))
        poses = [frame_pose(joints, frames[f], scale) for f in picked]
        times = [k * step * frame_time for k in range(len(picked))]
        a_time = add(times, "f", len(times), 5126, "SCALAR", None, ([times[0]], [times[-1]]))
        samplers, channels = [], []
        for i in range(len(joints)):
            rot = continuous([p[i][1] for p in poses])
            samplers.append({"input": a_time, "output": add([c for q in rot for c in q], "f", len(rot), 5126, "VEC4"),
                             "interpolation": "LINEAR"})
            channels.append({"sampler": len(samplers) - 1, "target": {"node": i, "path": "rotation"}})
            if poses[0][i][0] is not None:
                tr = [p[i][0] for p in poses]
                samplers.append({"input": a_time, "output": add([c for t in tr for c in t], "f", len(tr), 5126, "VEC3"),
                                 "interpolation": "LINEAR"})
                channels.append({"sampler": len(samplers) - 1, "target": {"node": i, "path": "translation"}})
        animations.append({"name": row["name"], "samplers": samplers, "channels": channels})
        entry = {"loop": bool(row.get("loop", False)), "tags": row.get("tags", []), "rootMotion": True}
        if row.get("mirror"):
            entry["mirror"] = True
        if row.get("vertical"):
            entry["vertical"] = True
        clip_entries[row["name"]] = entry

    gltf = {
        "asset": {"version": "2.0", "generator": "NyraEngine tools/mocap/retarget.py"},
        "scene": 0,
        "scenes": [{"nodes": [0, body]}],
        "nodes": nodes,
        "meshes": [{"name": "Body", "primitives": [{
            "attributes": {"POSITION": a_pos, "NORMAL": a_nrm, "TEXCOORD_0": a_uv, "JOINTS_0": a_jnt,
                           "WEIGHTS_0": a_wgt},
            "indices": a_idx, "material": 0}]}],
        "materials": [{"name": "Body", "pbrMetallicRoughness": {
            "baseColorFactor": [0.75, 0.62, 0.5, 1.0], "metallicFactor": 0.0, "roughnessFactor": 0.65}}],
        "skins": [{"joints": list(range(len(first_joints))), "inverseBindMatrices": a_ibm, "skeleton": 0}],
        "animations": animations,
        "accessors": accessors,
        "bufferViews": views,
        "buffers": [{"byteLength": len(blob),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(blob)).decode()}],
    }
    clips = {"hip": "pelvis", "forward": [0, 0, 1], "smoothing": 0.25, "feet": ["foot_l", "foot_r"],
             "clips": dict(sorted(clip_entries.items()))}
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    stem = out_path[:-len(".gltf")] if out_path.endswith(".gltf") else out_path
    # Write beside and rename, so a stopped run never leaves half a model behind; the temporary
    # name is the process's own, as several build folders may convert at once.
    for path, doc in ((out_path, gltf), (stem + ".clips.json", clips)):
        temporary = f"{path}.{os.getpid()}.tmp"
        with open(temporary, "w") as f:
            json.dump(doc, f, indent=None if doc is gltf else 2)
        os.replace(temporary, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--takes", required=True, help="folder of the BVH takes")
    ap.add_argument("--table", required=True, help="the clip table (JSON)")
    ap.add_argument("--out", required=True, help="the glTF to write; the .clips.json goes beside it")
    args = ap.parse_args()
    try:
        with open(args.table) as f:
            table = json.load(f)
        build(args.takes, table, args.out)
    except TakeError as e:
        print(f"retarget: {e}", file=sys.stderr)
        return 1
    except (OSError, ValueError, KeyError) as e:
        print(f"retarget: {args.table}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
