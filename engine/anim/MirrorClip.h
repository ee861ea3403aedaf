// Left/right mirror images of clips: each bone's partner found from its name alone (foot_l and
// foot_r, LeftArm and RightArm, thigh.L and thigh.R, ...), and the mirrored copy of a clip,
// reflected across the model's YZ plane with the rest orientations of both partners taken into
// account, its root motion reflected and its "left" and "right" tags swapped.
//
//   const std::vector<int32_t> map = BuildMirrorMap(skeleton);
//   clips.push_back(MirrorClip(clips[k], skeleton, map, 60.0f));   // named "<name>_mirror"
//
// Pure functions. MirrorClip uses the calling thread's scratch poses: re-entrant across threads,
// not within one.
#pragma once

#include <string>
#include <vector>

#include "asset/AnimClip.h"
#include "asset/Skeleton.h"

namespace nyra::anim {

// The names a bone's mirror partner may have, in the order they are tried: suffix pairs ("_l",
// "_r"), (".l", ".r"), ("_L", "_R"), (".L", ".R"), then prefix pairs ("l_", "r_"), ("L_", "R_"),
// then the first occurrence of ("Left", "Right"), ("left", "right"), ("LEFT", "RIGHT"), each pair
// both ways. A suffix or prefix only counts when the name is longer than it.
std::vector<std::string> MirrorBoneNameCandidates(const std::string& name);

// One entry per bone: its mirror partner, or itself. Always an involution: a bone whose partner
// does not point back mirrors onto itself.
std::vector<int32_t> BuildMirrorMap(const Skeleton& skeleton);

// The mirror image of `source` named source.name + "_mirror": every bone the source animates,
// and its partner, resampled at `rate` frames per second (60 when not above 1) and reflected
// (x negated); root keys (t, (x, y, z), yaw) become (t, (-x, y, z), -yaw); duration, loop flag
// and curves are kept.
AnimClip MirrorClip(const AnimClip& source, const Skeleton& skeleton, const std::vector<int32_t>& map, float rate);

} // namespace nyra::anim
