// anim graph files: the strict reader, then 100 evaluations of whatever it accepted against
// a one-bone clip. Nothing may crash, recurse without end or read outside a pose.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "anim/AnimGraphAsset.h"
#include "anim/AnimGraphInstance.h"
#include "anim/Pose.h"

using namespace nyra::anim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<AnimGraphAsset> asset =
        ReadAnimGraph(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!asset) return 0;

    // The bone sits at x = t over a one-second clip.
    static const AnimClip clip = [] {
        AnimClip c;
        c.name = "Walk";
        c.duration = 1.0f;
        BoneTrack track;
        TransformKey k0, k1;
        k1.time = 1.0f;
        k1.position = glm::vec3(1.0f, 0.0f, 0.0f);
        track.keys = {k0, k1};
        c.tracks.push_back(track);
        return c;
    }();

    AnimGraphInstance instance;
    instance.asset = &*asset;
    instance.Reset();
    instance.boneCount = 1;
    instance.restPose.boneCount = 1;
    instance.hasRestPose = true;
    instance.clipResolver = [](const std::string& path) { return path.empty() ? nullptr : &clip; };
    Pose pose;
    for (int i = 0; i < 100; ++i) {
        instance.floatParams["Speed"] = static_cast<float>(i % 7) * 0.5f;
        instance.boolParams["Run"] = i % 3 == 0;
        instance.Evaluate(0.05f, pose);
        if (pose.boneCount != 1) __builtin_trap();
    }
    return 0;
}
