#!/usr/bin/env python3
"""Keeps the includes inside engine/rhi running down the renderer's rooms.

The order, lowest first:
  1. the rest of engine/rhi (public headers, vulkan/, ui/, shader and texture code): it never
     includes the renderer;
  2. the renderer's root (engine/rhi/private/renderer/*): the state and records every room
     shares, and the frame that calls the rooms. Every room may include it; it may include a
     room's headers (its state holds each room's struct), but never commands/;
  3. the rooms, each including only rooms before it:
     lighting, shadows, sky, dfgi, raytracing, gi, pathtracer, geometry, terrain, effects,
     post, ui, profiler;
  4. commands/ (the r.* handlers): it calls down into every room;
  5. RendererFeatures.cpp, the ordered list of the renderer's parts: the one file that
     includes commands/ from outside it.

Usage: check-renderer-rooms.py [engine/rhi folder]. Prints each include that runs up the
order and exits 1 when there is one; exits 0 and prints the count of files read otherwise.
"""
import os
import re
import sys

ROOMS = ["lighting", "shadows", "sky", "dfgi", "raytracing", "gi", "pathtracer", "geometry", "terrain",
         "effects", "post", "ui", "profiler", "commands"]
FEATURE_LIST = "RendererFeatures.cpp"
INCLUDE = re.compile(r'^\s*#\s*include\s*"rhi/([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".inl", ".cpp")


def room_of(path):
    """'outside', 'root', 'features', a room name, or None for an unknown renderer folder."""
    parts = path.split("/")
    if parts[:2] != ["private", "renderer"] or len(parts) < 3:
        return "outside"
    if len(parts) == 3:
        return "features" if parts[2] == FEATURE_LIST else "root"
    return parts[2] if parts[2] in ROOMS else None


def rank(room):
    return {"outside": 0, "root": 1, "features": len(ROOMS) + 2}.get(room, ROOMS.index(room) + 2 if room in ROOMS else -1)


def upward(source, target):
    """Why an include from room `source` of room `target` runs up the order, or None."""
    if source == target:
        return None
    if source == "outside":
        return "the rest of engine/rhi never includes the renderer"
    if target == "features":
        return "nothing includes the feature list"
    if source == "root":
        return "the root never includes commands/" if target == "commands" else None
    if rank(target) > rank(source):
        return f"{target}/ comes after {source}/"
    return None


def check(rhi_dir):
    faults, files = [], 0
    for folder, _, names in os.walk(rhi_dir):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(folder, name), rhi_dir).replace(os.sep, "/")
            source = room_of(path)
            files += 1
            if source is None:
                faults.append(f"{path}: folder {path.split('/')[2]}/ has no place in the room order")
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = room_of(match.group(1))
                    if target is None:
                        faults.append(f"{path}:{number}: includes {match.group(1)} of a folder outside the room order")
                        continue
                    why = upward(source, target)
                    if why:
                        faults.append(f"{path}:{number}: includes rhi/{match.group(1)} ({why})")
    return faults, files


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    rhi_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "engine", "rhi")
    if not os.path.isdir(os.path.join(rhi_dir, "private", "renderer")):
        print(f"check-renderer-rooms: {rhi_dir} has no private/renderer folder")
        return 2
    faults, files = check(rhi_dir)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-renderer-rooms: {len(faults)} include(s) run up the renderer's rooms")
        return 1
    print(f"check-renderer-rooms: {files} files, no include runs up the renderer's rooms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
