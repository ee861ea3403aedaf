// Clip library texts fed to LoadClipLibrary over a small fixed skeleton and clips: every text
// gives a usable library or false with a message; never an exception, a crash or a NaN root key.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "anim/MotionLibrary.h"

using namespace nyra::anim;

namespace {

// Appends a bone and returns its index, which callers pass as the parent of later bones, so
// parents come before children. The copy stops one byte short of the name buffer, leaving its last
// byte as it was.
int32_t Add(Skeleton& s, const char* name, int32_t parent, glm::vec3 offset) {
    const uint32_t i = s.boneCount++;
    std::strncpy(s.bones[i].name, name, sizeof(s.bones[i].name) - 1);
    s.bones[i].parent = parent;
    s.bones[i].restPosition = offset;
    return static_cast<int32_t>(i);
}

// Built once and shared by all runs. The order of the calls fixes the indices: root 0, pelvis 1,
// left leg 2 to 4, right leg 5 to 7.
const Skeleton& Rig() {
    static const Skeleton skeleton = [] {
        Skeleton s;
        const int32_t root = Add(s, "root", -1, {0, 0, 0});
        const int32_t pelvis = Add(s, "pelvis", root, {0, 1, 0});
        for (const char* side : {"_l", "_r"}) {
            const float x = side[1] == 'l' ? 0.1f : -0.1f;
            const int32_t thigh = Add(s, (std::string("thigh") + side).c_str(), pelvis, {x, 0, 0});
            const int32_t calf = Add(s, (std::string("calf") + side).c_str(), thigh, {0, -0.45f, 0});
            Add(s, (std::string("foot") + side).c_str(), calf, {0, -0.45f, 0});
        }
        return s;
    }();
    return skeleton;
}

// Builds fresh clips on each call, lasting 0.5, 0.75 and 1 second. The eleven keys move and turn
// the pelvis, with z going from 0 to 1 and the rotation about y from 0 to 1 radian.
std::vector<AnimClip> Clips() {
    std::vector<AnimClip> clips(3);
    const char* names[] = {"walk", "idle", "jump"};
    for (int c = 0; c < 3; ++c) {
        clips[c].name = names[c];
        clips[c].duration = 0.5f + 0.25f * static_cast<float>(c);
        // The 1 is the pelvis index in Rig and must follow any change in its bone order.
        BoneTrack pelvis{1, {}};
        for (int k = 0; k <= 10; ++k) {
            TransformKey key;
            // k = 10 puts the last key exactly at the clip's end.
            key.time = clips[c].duration * static_cast<float>(k) / 10.0f;
            key.position = glm::vec3(0.05f * static_cast<float>(k % 3), 1.0f + 0.02f * static_cast<float>(c), 0.1f * static_cast<float>(k));
            key.rotation = glm::angleAxis(0.1f * static_cast<float>(k), glm::vec3(0, 1, 0));
            pelvis.keys.push_back(key);
        }
        clips[c].tracks = {pelvis};
    }
    return clips;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MotionLibraryDesc desc;
    desc.model = "rig";
    MotionLibrary library;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A refusal must come with a message; only an accepted library goes on to the checks below.
    if (!LoadClipLibrary(library, desc, Rig(), Clips(), text, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // isfinite rejects infinities as well as NaN.
    for (const AnimClip& clip : library.clips)
        for (const RootMotionKey& k : clip.rootMotion.keys)
            if (!std::isfinite(k.position.x) || !std::isfinite(k.position.y) || !std::isfinite(k.yaw)) __builtin_trap();
    // The database must hold as many clips as the library.
    if (library.database.clips.size() != library.clips.size()) __builtin_trap();
    return 0;
}
