#!/usr/bin/env python3
"""Turns the motion-capture takes into the Kinetry character: a glTF 2.0 model with a generated
skinned body (a capsule per bone) and one animation per clip, and the clip library (".clips.json")
beside it.

    retarget.py --takes DIR [--takes DIR ...] --table clips-table.json --out DIR/Kinetry.gltf

Every take, BVH or FBX, is read the same way: Assimp's own command-line tool (assimp-utils)
exports it as a JSON dump of the imported scene, and that scene is retargeted onto the
character. The character is the skeleton of the table's first take, its joints renamed to the
rig names the engine's loader looks for and scaled to metres from its standing hip height.
Every take starts with a T-pose frame (frame 0, as the CMU conversions do); each frame's joint
rotations are taken relative to the take's own T-pose and applied to the character's T-pose, and
the hips' travel is scaled by the ratio of the two legs, so takes of other subjects and other
joint orientations land on the same body. Clips are cut by the frame ranges of the table (frames
of the take, at its capture rate) and resampled to 30 fps; a looping clip has what is left of
the difference between its last and first frame spread over its length, so it repeats without a
seam; a clip marked "reverse" plays its frames from the last to the first; a clip with a "drop"
({"depth": m, "first": f, "last": l}) has its hips lowered over the take's frames f..l, as a fall
(depth times the square of the way through), and by the whole depth after them, so a jump of the
take lands that much lower than it took off. A take that cannot be read, one that does not start
with a T-pose, a clip range outside its take and a drop outside its clip each stop the tool with
one line and exit code 1."""
import argparse
import base64
import bisect
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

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
# Joints the FBX conversions name otherwise than the BVH ones.
JOINT_ALIASES = {"LeftHandIndex1": "LFingers", "RightHandIndex1": "RFingers"}
STANDING_HIP_HEIGHT = 0.95  # metres: the character's standing hip height
OUTPUT_FPS = 30.0
TPOSE_FRAME = 0
# How far a T-pose's upper arms may lean from level and its thighs from plumb, in degrees.
TPOSE_TOLERANCE = 35.0


class TakeError(Exception):
    pass


# Quaternions are (x, y, z, w); matrices are 4x4 row lists, as Assimp writes them.
def quat_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz)


def quat_inv(q):
    return (-q[0], -q[1], -q[2], q[3])


def quat_normalize(q):
    n = math.sqrt(sum(c * c for c in q))
    return tuple(c / n for c in q) if n > 1e-12 else (0.0, 0.0, 0.0, 1.0)


def quat_rotate(q, v):
    p = quat_mul(quat_mul(q, (v[0], v[1], v[2], 0.0)), quat_inv(q))
    return (p[0], p[1], p[2])


def quat_power(q, u):
    """The rotation q taken u of the way from the identity, the short way."""
    if q[3] < 0.0:
        q = tuple(-c for c in q)
    s = math.sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2])
    if s < 1e-9:
        return (0.0, 0.0, 0.0, 1.0)
    half = math.atan2(s, q[3]) * u
    k = math.sin(half) / s
    return (q[0] * k, q[1] * k, q[2] * k, math.cos(half))


def quat_slerp(a, b, f):
    if sum(x * y for x, y in zip(a, b)) < 0.0:
        b = tuple(-c for c in b)
    return quat_normalize(quat_mul(quat_power(quat_mul(b, quat_inv(a)), f), a))


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def mat_from_trs(t, q, s):
    x, y, z, w = q
    r = ((1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)),
         (2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)),
         (2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)))
    return [[r[i][0] * s[0], r[i][1] * s[1], r[i][2] * s[2], t[i]] for i in range(3)] + [[0.0, 0.0, 0.0, 1.0]]


def mat_position(m):
    return (m[0][3], m[1][3], m[2][3])


def mat_rotation(m):
    """The rotation of an affine matrix without shear, its column scales divided out."""
    cols = []
    for j in range(3):
        c = [m[i][j] for i in range(3)]
        n = math.sqrt(sum(v * v for v in c)) or 1.0
        cols.append([v / n for v in c])
    r = [[cols[j][i] for j in range(3)] for i in range(3)]
    trace = r[0][0] + r[1][1] + r[2][2]
    if trace > 0.0:
        s = math.sqrt(trace + 1.0) * 2.0
        q = ((r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s, 0.25 * s)
    elif r[0][0] > r[1][1] and r[0][0] > r[2][2]:
        s = math.sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2.0
        q = (0.25 * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s, (r[2][1] - r[1][2]) / s)
    elif r[1][1] > r[2][2]:
        s = math.sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2.0
        q = ((r[0][1] + r[1][0]) / s, 0.25 * s, (r[1][2] + r[2][1]) / s, (r[0][2] - r[2][0]) / s)
    else:
        s = math.sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2.0
        q = ((r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25 * s, (r[1][0] - r[0][1]) / s)
    return quat_normalize(q)


def continuous(quats):
    """Flips quaternions onto the hemisphere of their predecessor so interpolation takes the short way."""
    out = []
    for q in quats:
        if out and sum(a * b for a, b in zip(out[-1], q)) < 0.0:
            q = tuple(-c for c in q)
        out.append(q)
    return out


class Channel:
    """One node's keys; sampled at a frame by interpolating between the keys around it, since
    Assimp keeps only the two ends of a channel that never changes."""

    def __init__(self, doc):
        def keys(name, convert):
            rows = doc.get(name) or []
            return [float(k[0]) for k in rows], [convert(k[1]) for k in rows]
        self.pt, self.pv = keys("positionkeys", tuple)
        self.rt, self.rv = keys("rotationkeys", lambda v: (v[1], v[2], v[3], v[0]))  # written w, x, y, z
        self.st, self.sv = keys("scalingkeys", tuple)

    @staticmethod
    def _at(times, values, t, blend):
        if not times:
            return None
        i = bisect.bisect_right(times, t)
        if i == 0:
            return values[0]
        if i == len(times):
            return values[-1]
        span = times[i] - times[i - 1]
        f = (t - times[i - 1]) / span if span > 0.0 else 0.0
        return blend(values[i - 1], values[i], f)

    def local(self, rest, t):
        lerp = lambda a, b, f: tuple(x + (y - x) * f for x, y in zip(a, b))
        p = self._at(self.pt, self.pv, t, lerp)
        q = self._at(self.rt, self.rv, t, quat_slerp)
        s = self._at(self.st, self.sv, t, lerp)
        if p is None:
            p = mat_position(rest)
        if q is None:
            q = mat_rotation(rest)
        if s is None:
            s = tuple(math.sqrt(sum(rest[i][j] ** 2 for i in range(3))) for j in range(3))
        return mat_from_trs(p, q, s)


class Take:
    """A take as Assimp imports it: its node tree, the channels of its first animation, its
    frame count and rate."""

    def __init__(self, name, doc):
        self.name = name
        self.nodes = []  # (name, parent index, rest matrix), parents first

        def walk(node, parent):
            index = len(self.nodes)
            m = [float(v) for v in node["transformation"]]
            self.nodes.append((node["name"], parent, [m[0:4], m[4:8], m[8:12], m[12:16]]))
            for child in node.get("children", []):
                walk(child, index)
        walk(doc["rootnode"], -1)
        animations = doc.get("animations") or []
        if not animations:
            raise TakeError(f"{name}: the take holds no animation")
        animation = animations[0]
        self.rate = float(animation.get("tickspersecond") or 0.0) or 30.0
        self.frames = int(round(float(animation.get("duration", 0.0)))) + 1
        self.channels = {c["name"]: Channel(c) for c in animation.get("channels", [])}
        self.index = {}
        for i, (n, _, _) in enumerate(self.nodes):
            self.index.setdefault(JOINT_ALIASES.get(n, n), i)
        self._world = {}

    def world(self, frame):
        """The world matrix of every node at a frame of the take."""
        if frame not in self._world:
            out = []
            for name, parent, rest in self.nodes:
                channel = self.channels.get(name)
                local = channel.local(rest, float(frame)) if channel else rest
                out.append(local if parent < 0 else mat_mul(out[parent], local))
            self._world[frame] = out
        return self._world[frame]

    def position(self, frame, joint):
        return mat_position(self.world(frame)[self.index[joint]])

    def rotation(self, frame, joint):
        return mat_rotation(self.world(frame)[self.index[joint]])


def read_take(folders, file_name, assimp):
    path = next((os.path.join(d, file_name) for d in folders if os.path.isfile(os.path.join(d, file_name))), None)
    if path is None:
        raise TakeError(f"{file_name}: not found in {', '.join(folders)}")
    with tempfile.TemporaryDirectory() as scratch:
        dump = os.path.join(scratch, "take.json")
        try:
            run = subprocess.run([assimp, "export", path, dump, "-fassjson"], capture_output=True, text=True)
        except OSError as e:
            raise TakeError(f"{file_name}: cannot run {assimp}: {e.strerror}")
        if run.returncode != 0 or not os.path.isfile(dump):
            said = [line for line in (run.stdout + run.stderr).splitlines() if line.startswith("ERROR")]
            reason = said[-1].split(":", 1)[1].strip() if said else f"assimp exit code {run.returncode}"
            if reason.startswith("Failed to load file:"):
                reason = reason[len("Failed to load file:"):].strip()
            raise TakeError(f"{file_name}: {reason}")
        try:
            with open(dump) as f:
                return Take(file_name, json.load(f))
        except (ValueError, KeyError, TypeError, IndexError) as e:
            raise TakeError(f"{file_name}: unreadable scene dump: {e}")


def angle_between(a, b):
    la = math.sqrt(sum(c * c for c in a)) or 1.0
    lb = math.sqrt(sum(c * c for c in b)) or 1.0
    return math.degrees(math.acos(max(-1.0, min(1.0, sum(x * y for x, y in zip(a, b)) / (la * lb)))))


def check_tpose(take, align):
    """Frame 0 must be the T-pose the rotations are measured from: upper arms level, thighs plumb."""
    def bone(a, b):
        pa, pb = take.position(TPOSE_FRAME, a), take.position(TPOSE_FRAME, b)
        return quat_rotate(align, tuple(y - x for x, y in zip(pa, pb)))
    for upper, lower in (("LeftArm", "LeftForeArm"), ("RightArm", "RightForeArm")):
        if abs(90.0 - angle_between(bone(upper, lower), (0.0, 1.0, 0.0))) > TPOSE_TOLERANCE:
            raise TakeError(f"{take.name}: frame {TPOSE_FRAME} is not a T-pose ({upper} is not level)")
    for upper, lower in (("LeftUpLeg", "LeftLeg"), ("RightUpLeg", "RightLeg")):
        if angle_between(bone(upper, lower), (0.0, -1.0, 0.0)) > TPOSE_TOLERANCE:
            raise TakeError(f"{take.name}: frame {TPOSE_FRAME} is not a T-pose ({upper} is not plumb)")


class Character:
    """The skeleton the takes are retargeted onto: the joints of the table's first take (its
    "Hips" and every animated node below it), its rest offsets in metres and its T-pose."""

    def __init__(self, take):
        if "Hips" not in take.index:
            raise TakeError(f"{take.name}: no Hips joint")
        hips = take.index["Hips"]
        below = {hips}
        for i, (_, parent, _) in enumerate(take.nodes):
            if parent in below:
                below.add(i)
        self.take = take
        self.nodes = [i for i in sorted(below) if take.nodes[i][0] in take.channels]
        self.names = [JOINT_ALIASES.get(take.nodes[i][0], take.nodes[i][0]) for i in self.nodes]
        slot = {n: k for k, n in enumerate(self.nodes)}
        self.parents = [slot.get(take.nodes[i][1], -1) for i in self.nodes]
        self.scale = STANDING_HIP_HEIGHT / take.position(TPOSE_FRAME, "Hips")[1]
        self.offsets = [[c * self.scale for c in mat_position(take.nodes[i][2])] for i in self.nodes]
        self.offsets[0] = [0.0, STANDING_HIP_HEIGHT, 0.0]
        # End sites: the nodes below a joint that are not joints themselves (capsule ends).
        self.end_sites = [[] for _ in self.nodes]
        for i, (_, parent, rest) in enumerate(take.nodes):
            if parent in slot and i not in slot:
                self.end_sites[slot[parent]].append([c * self.scale for c in mat_position(rest)])
        check_tpose(take, (0.0, 0.0, 0.0, 1.0))
        self.tpose = [take.rotation(TPOSE_FRAME, n) for n in self.names]
        self.leg = leg_length(take, (0.0, 0.0, 0.0, 1.0)) * self.scale
        self.floor = floor_height(take, (0.0, 0.0, 0.0, 1.0)) * self.scale


def leg_length(take, align):
    """Hips over the feet in the T-pose, in the take's units."""
    hips = quat_rotate(align, take.position(TPOSE_FRAME, "Hips"))[1]
    feet = [quat_rotate(align, take.position(TPOSE_FRAME, f))[1] for f in ("LeftFoot", "RightFoot")]
    return hips - 0.5 * (feet[0] + feet[1])


def floor_height(take, align):
    """Height of the planted ankle: a low percentile of the lower foot over the take's motion."""
    lows = []
    for frame in range(TPOSE_FRAME + 1, take.frames, 4):
        lows.append(min(quat_rotate(align, take.position(frame, f))[1] for f in ("LeftFoot", "RightFoot")))
    if not lows:
        return 0.0
    lows.sort()
    return lows[len(lows) // 20]


def same_skeleton(take, character):
    """Whether a take has the character's joints with the same offsets (the same subject)."""
    own = character.take
    for i, name in zip(character.nodes, character.names):
        j = take.index.get(name)
        if j is None or take.nodes[j][0] != own.nodes[i][0]:
            return False
        a, b = mat_position(take.nodes[j][2]), mat_position(own.nodes[i][2])
        if any(abs(x - y) > 1e-4 * (1.0 + abs(y)) for x, y in zip(a, b)):
            return False
    return True


class Retarget:
    """One take onto the character: rotations relative to the take's T-pose applied to the
    character's, the hips' travel scaled by the legs' ratio and set on the character's floor."""

    def __init__(self, take, character):
        missing = [n for n in ("Hips", "LeftFoot", "RightFoot", "LeftArm", "RightArm") if n not in take.index]
        if missing:
            raise TakeError(f"{take.name}: no {missing[0]} joint")
        self.take, self.character = take, character
        # The rotation from the take's world to the character's: the two T-poses face alike.
        self.align = quat_mul(character.tpose[0], quat_inv(take.rotation(TPOSE_FRAME, "Hips")))
        check_tpose(take, self.align)
        self.rest = {n: take.rotation(TPOSE_FRAME, n) for n in character.names if n in take.index}
        if same_skeleton(take, character):
            # Another take of the character's own subject: its floor is the character's.
            self.ratio = character.scale
            self.floor = character.floor / character.scale
        else:
            self.ratio = character.leg / leg_length(take, self.align)
            self.floor = floor_height(take, self.align)

    def pose(self, frame):
        """Per character joint (translation or None, local rotation) at a frame of the take."""
        c, take, a = self.character, self.take, self.align
        world = [None] * len(c.names)
        out = []
        for j, name in enumerate(c.names):
            parent = c.parents[j]
            if name in self.rest:
                delta = quat_mul(quat_mul(a, quat_mul(take.rotation(frame, name), quat_inv(self.rest[name]))), quat_inv(a))
                world[j] = quat_normalize(quat_mul(delta, c.tpose[j]))
            elif parent >= 0:
                world[j] = quat_mul(world[parent], quat_mul(quat_inv(c.tpose[parent]), c.tpose[j]))
            else:
                world[j] = c.tpose[j]
            local = world[j] if parent < 0 else quat_normalize(quat_mul(quat_inv(world[parent]), world[j]))
            translation = None
            if parent < 0:
                p = quat_rotate(a, take.position(frame, "Hips"))
                translation = (p[0] * self.ratio, (p[1] - self.floor) * self.ratio + c.floor, p[2] * self.ratio)
            out.append((translation, local))
        return out


def close_loop(poses):
    """Spreads the difference between the last and the first pose over the clip, so that the
    last equals the first: each joint's rotation, and the hips' position across the direction of
    travel (its travel along it stays)."""
    if len(poses) < 2:
        return poses
    first, last = poses[0], poses[-1]
    fixes = [quat_mul(f[1], quat_inv(l[1])) for f, l in zip(first, last)]
    p0, p1 = first[0][0], last[0][0]
    travel = (p1[0] - p0[0], 0.0, p1[2] - p0[2])
    length = math.hypot(travel[0], travel[2])
    gap = [a - b for a, b in zip(p0, p1)]
    if length > 1e-3:
        along = (gap[0] * travel[0] + gap[2] * travel[2]) / length
        gap = [gap[0] - along * travel[0] / length, gap[1], gap[2] - along * travel[2] / length]
    out = []
    for k, pose in enumerate(poses):
        u = k / (len(poses) - 1)
        joints = []
        for j, (translation, rotation) in enumerate(pose):
            rotation = quat_normalize(quat_mul(quat_power(fixes[j], u), rotation))
            if translation is not None:
                translation = tuple(t + g * u for t, g in zip(translation, gap))
            joints.append((translation, rotation))
        out.append(joints)
    return out


def lower_in_flight(poses, frames, drop, row):
    """The hips of each pose lowered by the drop at its take frame: nothing before the drop's
    first frame, depth * u^2 at the way u through it, the whole depth after its last."""
    try:
        depth, a, b = float(drop["depth"]), int(drop["first"]), int(drop["last"])
    except (TypeError, KeyError, ValueError):
        raise TakeError(f"clip {row['name']}: a drop needs a depth and its first and last frames")
    if not depth > 0.0 or not row["first"] <= a < b <= row["last"]:
        raise TakeError(f"clip {row['name']}: drop of {depth} m over frames {a}..{b} outside the clip's "
                        f"{row['first']}..{row['last']}")
    out = []
    for frame, pose in zip(frames, poses):
        u = min(max((frame - a) / (b - a), 0.0), 1.0)
        (x, y, z), rotation = pose[0]
        out.append([((x, y - depth * u * u, z), rotation)] + pose[1:])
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


def build(folders, table, out_path, assimp):
    clip_rows = table["clips"]
    takes = {}
    for row in clip_rows:
        if row["take"] not in takes:
            takes[row["take"]] = read_take(folders, row["take"], assimp)
    character = Character(takes[clip_rows[0]["take"]])
    retargets = {name: Retarget(take, character) for name, take in takes.items()}
    names = [RIG_NAMES.get(n, n) for n in character.names]
    parents = character.parents

    # Rest pose: the first take's offsets, the pelvis standing at the hip height.
    rest = character.offsets
    world = []
    for i, p in enumerate(parents):
        world.append(rest[i] if p < 0 else [world[p][k] + rest[i][k] for k in range(3)])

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
    children = {i: [] for i in range(len(names))}
    for i, p in enumerate(parents):
        if p >= 0:
            children[p].append(i)
    # NOTE: the importer welds vertices of equal position and normal and adds up their weights:
    # where one capsule ends and the next begins along the same line, their rings would meet
    # exactly and weigh 2, pulling those vertices out to twice their place. Each capsule turns
    # its rings by its own fraction of a segment, so no two capsules share a vertex.
    capsules = 0
    for i in range(len(names)):
        ends = [world[c] for c in children[i]]
        ends += [[world[i][k] + e[k] for k in range(3)] for e in character.end_sites[i]]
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
    for i in range(len(names)):
        node = {"name": names[i], "translation": rest[i]}
        if children[i]:
            node["children"] = children[i]
        nodes.append(node)
    body = len(nodes)
    nodes.append({"name": "Body", "mesh": 0, "skin": 0})

    animations, clip_entries = [], {}
    for row in clip_rows:
        take = takes[row["take"]]
        first, last = int(row["first"]), int(row["last"])
        if first < 0 or last >= take.frames or last <= first:
            raise TakeError(f"clip {row['name']}: frames {first}..{last} outside {row['take']} ({take.frames} frames)")
        step = max(1, int(round(take.rate / OUTPUT_FPS)))
        picked = list(range(first, last + 1, step))
        poses = [retargets[row["take"]].pose(f) for f in picked]
        if row.get("drop") is not None:
            poses = lower_in_flight(poses, picked, row["drop"], row)
        if row.get("loop", False):
            poses = close_loop(poses)
        if row.get("reverse", False):
            # Played backwards a walk walks backwards: the hips travel the other way and each
            # foot still stands where it was put down, so planted feet stay planted.
            poses = poses[::-1]
        times = [k * step / take.rate for k in range(len(picked))]
        a_time = add(times, "f", len(times), 5126, "SCALAR", None, ([times[0]], [times[-1]]))
        samplers, channels = [], []
        for i in range(len(names)):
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
        "skins": [{"joints": list(range(len(names))), "inverseBindMatrices": a_ibm, "skeleton": 0}],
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
    ap.add_argument("--takes", required=True, action="append",
                    help="a folder of takes (BVH or FBX); several are searched in order")
    ap.add_argument("--table", required=True, help="the clip table (JSON)")
    ap.add_argument("--out", required=True, help="the glTF to write; the .clips.json goes beside it")
    ap.add_argument("--assimp", default=shutil.which("assimp") or "assimp",
                    help="Assimp's command-line tool (assimp-utils)")
    args = ap.parse_args()
    try:
        with open(args.table) as f:
            table = json.load(f)
        build(args.takes, table, args.out, args.assimp)
    except TakeError as e:
        print(f"retarget: {e}", file=sys.stderr)
        return 1
    except (OSError, ValueError, KeyError) as e:
        print(f"retarget: {args.table}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
