#!/usr/bin/env python3
"""The retarget tool on good and bad takes: a truncated take (BVH or FBX), a take that does not
start with a T-pose, a missing Assimp tool, a clip range outside its take and a drop outside its
clip each stop it with one line and exit code 1; the good takes give a skinned glTF whose joints
carry the rig names, a clip library with one entry per clip, looping clips whose last pose is
their first, and a dropping clip whose hips come down over its flight."""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(ROOT, "tools", "mocap", "retarget.py")
TABLE = os.path.join(ROOT, "tools", "mocap", "clips-table.json")
TAKES = "/usr/share/assimp/models/BVH"
FBX_TAKES = os.path.join(ROOT, "samples", "Kinetry", "src", "mocap")


def run(takes, table, out, *extra):
    folders = [a for t in (takes if isinstance(takes, list) else [FBX_TAKES, takes]) for a in ("--takes", t)]
    return subprocess.run([sys.executable, TOOL, *folders, "--table", table, "--out", out, *extra],
                          capture_output=True, text=True)


def floats(gltf, blob, accessor):
    a = gltf["accessors"][accessor]
    width = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}[a["type"]]
    view = gltf["bufferViews"][a["bufferView"]]
    return struct.unpack_from("<%df" % (width * a["count"]), blob, view["byteOffset"])


@unittest.skipUnless(os.path.exists(os.path.join(TAKES, "01_01.bvh")) and shutil.which("assimp"),
                     "assimp-testmodels or assimp-utils missing")
class Retarget(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "out", "K.gltf")

    def tearDown(self):
        self.dir.cleanup()

    def test_converts_the_takes(self):
        r = run(TAKES, TABLE, self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        gltf = json.load(open(self.out))
        names = {n["name"] for n in gltf["nodes"]}
        for bone in ("pelvis", "spine_01", "spine_03", "neck_01", "head", "thigh_l", "calf_l", "foot_l", "ball_l",
                     "thigh_r", "calf_r", "foot_r", "ball_r"):
            self.assertIn(bone, names)
        table = json.load(open(TABLE))["clips"]
        self.assertEqual([a["name"] for a in gltf["animations"]], [c["name"] for c in table])
        clips = json.load(open(self.out[:-5] + ".clips.json"))
        self.assertEqual(sorted(clips["clips"]), sorted(c["name"] for c in table))
        # 30 fps: the idle's 61 frames at 120 Hz give 16 keys.
        idle = gltf["animations"][0]
        self.assertEqual(gltf["accessors"][idle["samplers"][0]["input"]]["count"], 16)

    def test_loops_end_on_their_first_pose(self):
        r = run(TAKES, TABLE, self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        gltf = json.load(open(self.out))
        blob = base64.b64decode(gltf["buffers"][0]["uri"].split(",", 1)[1])
        loops = {c["name"] for c in json.load(open(TABLE))["clips"] if c.get("loop")}
        self.assertTrue({"idle", "walk_slow", "walk", "run"} <= loops)
        for animation in gltf["animations"]:
            worst = 0.0
            for channel, sampler in zip(animation["channels"], animation["samplers"]):
                if channel["target"]["path"] != "rotation":
                    continue
                q = floats(gltf, blob, sampler["output"])
                dot = abs(sum(a * b for a, b in zip(q[:4], q[-4:])))
                worst = max(worst, 1.0 - min(dot, 1.0))
            # A loop's seam is closed; the one-shot clips keep theirs.
            if animation["name"] in loops:
                self.assertLess(worst, 1e-6, animation["name"])
            else:
                self.assertGreater(worst, 1e-4, animation["name"])

    def test_a_reversed_clip_plays_its_frames_backwards(self):
        # walk_back is walk's range of the same take, reversed: every channel holds walk's keys
        # from the last to the first, on the same times.
        r = run(TAKES, TABLE, self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = {c["name"]: c for c in json.load(open(TABLE))["clips"]}
        self.assertTrue(rows["walk_back"].get("reverse"))
        self.assertEqual((rows["walk_back"]["take"], rows["walk_back"]["first"], rows["walk_back"]["last"]),
                         (rows["walk"]["take"], rows["walk"]["first"], rows["walk"]["last"]))
        gltf = json.load(open(self.out))
        blob = base64.b64decode(gltf["buffers"][0]["uri"].split(",", 1)[1])
        animations = {a["name"]: a for a in gltf["animations"]}
        width = {"rotation": 4, "translation": 3, "scale": 3}

        def channels(name):
            a = animations[name]
            return {(c["target"]["node"], c["target"]["path"]): a["samplers"][c["sampler"]] for c in a["channels"]}

        forward, backward = channels("walk"), channels("walk_back")
        self.assertEqual(forward.keys(), backward.keys())
        moved = 0
        for key, sampler in forward.items():
            n = width[key[1]]
            f, b = floats(gltf, blob, sampler["output"]), floats(gltf, blob, backward[key]["output"])
            frames = [f[i:i + n] for i in range(0, len(f), n)]
            self.assertEqual([b[i:i + n] for i in range(0, len(b), n)], frames[::-1], key)
            self.assertEqual(floats(gltf, blob, sampler["input"]), floats(gltf, blob, backward[key]["input"]))
            moved += frames[0] != frames[-1]
        self.assertGreater(moved, 0)  # the hips travel: reversed keys differ from the walk's

    def test_a_drop_lowers_the_hips_over_its_flight(self):
        # drop_down against the same range without its drop: the hips' keys are the same before
        # the drop's first frame, depth * u^2 lower at the way u through it, depth lower after.
        table = json.load(open(TABLE))
        row = next(c for c in table["clips"] if c["name"] == "drop_down")
        drop = row["drop"]
        self.assertIn("drop_down", row["tags"])
        self.assertTrue(row.get("vertical"))
        plain = json.loads(json.dumps(table))
        del next(c for c in plain["clips"] if c["name"] == "drop_down")["drop"]
        path = os.path.join(self.dir.name, "plain.json")
        json.dump(plain, open(path, "w"))
        hips = []
        for t, out in ((TABLE, self.out), (path, os.path.join(self.dir.name, "plain", "K.gltf"))):
            r = run(TAKES, t, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            gltf = json.load(open(out))
            blob = base64.b64decode(gltf["buffers"][0]["uri"].split(",", 1)[1])
            a = next(a for a in gltf["animations"] if a["name"] == "drop_down")
            sampler = next(a["samplers"][c["sampler"]] for c in a["channels"]
                           if c["target"]["path"] == "translation" and c["target"]["node"] == 0)
            hips.append(floats(gltf, blob, sampler["output"]))
        lowered, captured = hips
        self.assertEqual(len(lowered), len(captured))
        for k in range(len(lowered) // 3):
            frame = row["first"] + 4 * k
            u = min(max((frame - drop["first"]) / (drop["last"] - drop["first"]), 0.0), 1.0)
            self.assertAlmostEqual(lowered[3 * k + 1], captured[3 * k + 1] - drop["depth"] * u * u, places=4, msg=frame)
            self.assertEqual(lowered[3 * k], captured[3 * k])
            self.assertEqual(lowered[3 * k + 2], captured[3 * k + 2])
        self.assertAlmostEqual(lowered[-2], captured[-2] - drop["depth"], places=4)

    def test_the_body_has_no_welded_vertices_and_texture_on_every_triangle(self):
        # The model loader welds such vertices and adds up their weights: where a calf capsule
        # met its thigh's, the weld weighed 2 and pulled the knee ring out to twice its place.
        r = run(TAKES, TABLE, self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        gltf = json.load(open(self.out))
        blob = base64.b64decode(gltf["buffers"][0]["uri"].split(",", 1)[1])
        attributes = gltf["meshes"][0]["primitives"][0]["attributes"]

        def floats(accessor):
            a = gltf["accessors"][accessor]
            view = gltf["bufferViews"][a["bufferView"]]
            n = a["count"] * 3
            return struct.unpack_from("<%df" % n, blob, view["byteOffset"])

        p, n = floats(attributes["POSITION"]), floats(attributes["NORMAL"])
        # Every triangle spans an area of texture: without derivatives, filtered sampling of the
        # body's (white) texture reads black on lavapipe.
        self.assertIn("TEXCOORD_0", attributes)
        a = gltf["accessors"][attributes["TEXCOORD_0"]]
        uv = struct.unpack_from("<%df" % (2 * a["count"]), blob, gltf["bufferViews"][a["bufferView"]]["byteOffset"])
        ia = gltf["accessors"][gltf["meshes"][0]["primitives"][0]["indices"]]
        idx = struct.unpack_from("<%dI" % ia["count"], blob, gltf["bufferViews"][ia["bufferView"]]["byteOffset"])
        flat = 0
        for t in range(0, len(idx), 3):
            (u0, v0), (u1, v1), (u2, v2) = [(uv[2 * i], uv[2 * i + 1]) for i in idx[t:t + 3]]
            flat += abs((u1 - u0) * (v2 - v0) - (u2 - u0) * (v1 - v0)) < 1e-9
        self.assertEqual(flat, 0)
        keys = [tuple(round(c, 5) for c in p[3 * i:3 * i + 3] + n[3 * i:3 * i + 3]) for i in range(len(p) // 3)]
        seen = {}
        for i, key in enumerate(keys):
            seen.setdefault(key, set()).add(i)
        # The poles of a capsule repeat within it; a shared key across capsules is a weld.
        per_capsule = 8 * 8  # segments x rows
        shared = [k for k, v in seen.items() if len({i // per_capsule for i in v}) > 1]
        self.assertEqual(shared, [])

    def copy_takes(self, change):
        """Both take folders copied into one, `change` applied to (name, bytes)."""
        takes = os.path.join(self.dir.name, "takes")
        os.makedirs(takes, exist_ok=True)
        for folder in (FBX_TAKES, TAKES):
            for name in os.listdir(folder):
                if name.endswith((".bvh", ".fbx")):
                    data = open(os.path.join(folder, name), "rb").read()
                    open(os.path.join(takes, name), "wb").write(change(name, data))
        return takes

    def test_bad_takes_stop_with_one_line(self):
        def drop_tpose(data):
            # Frame 0 (the T-pose) removed: the take starts standing, arms down.
            head, motion = data.split(b"Frame Time:", 1)
            lines = motion.split(b"\n")
            count = int(head.rsplit(b"Frames:", 1)[1])
            head = head.rsplit(b"Frames:", 1)[0] + b"Frames: %d\n" % (count - 1)
            return head + b"Frame Time:" + b"\n".join(lines[:1] + lines[2:])
        cases = [
            ("truncated BVH", "01_01.bvh", lambda d: d[: len(d) // 2], [], "retarget: 01_01.bvh: "),
            ("truncated FBX", "07_01_cmu.fbx", lambda d: d[: len(d) // 2], [], "retarget: 07_01_cmu.fbx: "),
            ("no T-pose", "01_03.bvh", drop_tpose, [],
             "retarget: 01_03.bvh: frame 0 is not a T-pose (LeftArm is not level)"),
            ("no assimp", None, None, ["--assimp", "/nonexistent/assimp"],
             "retarget: 01_01.bvh: cannot run /nonexistent/assimp: No such file or directory"),
        ]
        for what, take, change, extra, line in cases:
            with self.subTest(what):
                shutil.rmtree(os.path.join(self.dir.name, "takes"), ignore_errors=True)
                takes = self.copy_takes(lambda name, data: change(data) if name == take else data)
                r = run([takes], TABLE, self.out, *extra)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertTrue(r.stderr.startswith(line), r.stderr)
                self.assertFalse(os.path.exists(self.out))

    def test_range_outside_its_take_stops_with_one_line(self):
        table = json.load(open(TABLE))
        table["clips"][0]["last"] = 100000
        path = os.path.join(self.dir.name, "table.json")
        json.dump(table, open(path, "w"))
        r = run(TAKES, path, self.out)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.strip(), "retarget: clip idle: frames 944..100000 outside 01_01.bvh (2752 frames)")
        self.assertFalse(os.path.exists(self.out))

    def test_drop_outside_its_clip_stops_with_one_line(self):
        table = json.load(open(TABLE))
        row = next(c for c in table["clips"] if c["name"] == "drop_down")
        row["drop"]["last"] = row["last"] + 1
        path = os.path.join(self.dir.name, "table.json")
        json.dump(table, open(path, "w"))
        r = run(TAKES, path, self.out)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.strip(), "retarget: clip drop_down: drop of %s m over frames %d..%d outside the "
                         "clip's %d..%d" % (row["drop"]["depth"], row["drop"]["first"], row["drop"]["last"],
                                            row["first"], row["last"]))
        self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
