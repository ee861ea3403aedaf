// Animation: each figure is measured against a peer doing the same work in the same run, and
// the ratio is in the counters.
// - "pose_vs_glm": poses per ms of SamplePose + LocalToModel + ComputeBoneMatrices on a 65-bone
//   chain against a plain GLM loop over arrays doing the same maths (aim: at least 0.8).
// - "evaluations_per_ms": anim graph evaluations of a two-level Blend1D tree (four clips,
//   three blends) on one core, for a rig of 3 bones like the sample's and one of 65 (aim: at
//   least 500 for the small rig; the large one is bound by its 455 slerps a frame).
// - "ladder_vs_chain": a frame of an anim graph whose 24 levels each blend one shared child with
//   itself (2^24 paths to the clip) against a chain of 24 blends of the next level with a clip of
//   its own, the same number of blends without sharing (aim: at least 0.5; evaluated once per
//   path the ladder would be millions of times slower).
// - "skinning_vs_bare": CPU-skinned vertices per ms against a bare loop over the same vertices
//   (aim: at least 0.9).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "anim/AnimGraphInstance.h"
#include "anim/AnimatedMeshRuntime.h"
#include "anim/ClipSampling.h"
#include "anim/Pose.h"

namespace {

using namespace nyra;
using namespace nyra::anim;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBones = 65;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A chain of bones, each 0.1 above its parent; every bone keyed 31 times over 1 s.
struct Rig {
    Skeleton skeleton;
    AnimClip clip;
    explicit Rig(uint32_t bones = kBones) {
        skeleton.boneCount = bones;
        for (uint32_t b = 0; b < bones; ++b) {
            skeleton.bones[b].parent = static_cast<int32_t>(b) - 1;
            skeleton.bones[b].restPosition = glm::vec3(0.0f, b == 0 ? 0.0f : 0.1f, 0.0f);
            skeleton.inverseBind[b] = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -0.1f * b, 0.0f));
        }
        clip.name = "Sway";
        clip.duration = 1.0f;
        for (uint32_t b = 0; b < bones; ++b) {
            BoneTrack track;
            track.bone = b;
            for (int k = 0; k <= 30; ++k) {
                TransformKey key;
                key.time = static_cast<float>(k) / 30.0f;
                key.position = skeleton.bones[b].restPosition;
                key.rotation = glm::angleAxis(0.05f * std::sin(key.time * 6.28f + 0.1f * b), glm::vec3(0, 0, 1));
                track.keys.push_back(key);
            }
            clip.tracks.push_back(std::move(track));
        }
    }
};

// The same maths over plain arrays: binary search and blend per track, then compose down the
// chain, then the skinning matrices.
void PlainPose(const Rig& rig, float t, glm::vec3* position, glm::quat* rotation, glm::vec3* scale, glm::mat4* out) {
    for (const BoneTrack& track : rig.clip.tracks) {
        const std::vector<TransformKey>& keys = track.keys;
        const float tc = std::min(keys.back().time, std::max(keys.front().time, t));
        size_t lo = 0, hi = keys.size() - 1;
        while (lo < hi) {
            const size_t mid = (lo + hi + 1) / 2;
            if (keys[mid].time <= tc) lo = mid;
            else hi = mid - 1;
        }
        const size_t k1 = std::min(lo + 1, keys.size() - 1);
        const float span = keys[k1].time - keys[lo].time;
        const float f = span > 0.0f ? (tc - keys[lo].time) / span : 0.0f;
        position[track.bone] = glm::mix(keys[lo].position, keys[k1].position, f);
        scale[track.bone] = glm::mix(keys[lo].scale, keys[k1].scale, f);
        rotation[track.bone] = glm::slerp(keys[lo].rotation, keys[k1].rotation, f);
    }
    glm::vec3 mp[kBones];
    glm::quat mr[kBones];
    glm::vec3 ms[kBones];
    for (uint32_t i = 0; i < kBones; ++i) {
        const int32_t p = rig.skeleton.bones[i].parent;
        if (p < 0) {
            mp[i] = position[i], mr[i] = rotation[i], ms[i] = scale[i];
        } else {
            mp[i] = mp[p] + mr[p] * (ms[p] * position[i]);
            mr[i] = glm::normalize(mr[p] * rotation[i]);
            ms[i] = ms[p] * scale[i];
        }
    }
    glm::mat4 model[kBones];
    for (uint32_t i = 0; i < kBones; ++i) {
        glm::mat4 local = glm::mat4_cast(rotation[i]);
        local[0] *= scale[i].x, local[1] *= scale[i].y, local[2] *= scale[i].z;
        local[3] = glm::vec4(position[i], 1.0f);
        const int32_t p = rig.skeleton.bones[i].parent;
        model[i] = p < 0 ? local : model[p] * local;
        out[i] = model[i] * rig.skeleton.inverseBind[i];
    }
    benchmark::DoNotOptimize(mp);
}

void BM_Pose_AgainstPlainGlm(benchmark::State& state) {
    const Rig rig;
    Pose pose;
    BoneTransform model[kMaxBones];
    glm::mat4 skinning[kMaxBones];
    glm::vec3 position[kBones], scale[kBones];
    glm::quat rotation[kBones];
    Clock::duration engine{}, plain{};
    float t = 0.0f;
    auto runEngine = [&] {
        CopyPose(pose, rig.skeleton);
        rig.clip.SamplePose(t, pose);
        LocalToModel(pose, rig.skeleton, model);
        ComputeBoneMatrices(pose, rig.skeleton, skinning);
        benchmark::DoNotOptimize(skinning);
        benchmark::DoNotOptimize(model);
    };
    auto runPlain = [&] {
        for (uint32_t b = 0; b < kBones; ++b)
            position[b] = rig.skeleton.bones[b].restPosition, rotation[b] = rig.skeleton.bones[b].restRotation,
            scale[b] = rig.skeleton.bones[b].restScale;
        PlainPose(rig, t, position, rotation, scale, skinning);
        benchmark::DoNotOptimize(skinning);
    };
    bool engineFirst = true;
    for (auto _ : state) {
        t = std::fmod(t + 0.013f, 1.0f);
        // Each goes first every other time, so neither always finds the clip's keys warm.
        const auto t0 = Clock::now();
        if (engineFirst) runEngine();
        else runPlain();
        const auto t1 = Clock::now();
        if (engineFirst) runPlain();
        else runEngine();
        const auto t2 = Clock::now();
        engine += engineFirst ? t1 - t0 : t2 - t1;
        plain += engineFirst ? t2 - t1 : t1 - t0;
        engineFirst = !engineFirst;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["poses_per_ms"] = n / (Seconds(engine) * 1e3);
    state.counters["glm_poses_per_ms"] = n / (Seconds(plain) * 1e3);
    state.counters["pose_vs_glm"] = Seconds(plain) / Seconds(engine);
}
BENCHMARK(BM_Pose_AgainstPlainGlm)->Unit(benchmark::kMicrosecond);

// Speed blends Walk and Run trees, each a Blend1D of two clips over the 65-bone rig.
void BM_AnimGraph_TwoLevelBlend1D(benchmark::State& state) {
    const uint32_t bones = static_cast<uint32_t>(state.range(0));
    const Rig rig(bones);
    std::optional<AnimGraphAsset> asset = ReadAnimGraph(R"({"entryState": "Move",
        "params": [{"name": "Speed"}, {"name": "Lean"}],
        "states": [{"name": "Move", "rootBT": 1}],
        "btNodes": [
          {"id": 1, "type": 1, "blendParam": "Speed", "children": [{"id": 2, "t": 0}, {"id": 3, "t": 4}]},
          {"id": 2, "type": 1, "blendParam": "Lean", "children": [{"id": 4, "t": -1}, {"id": 5, "t": 1}]},
          {"id": 3, "type": 1, "blendParam": "Lean", "children": [{"id": 6, "t": -1}, {"id": 7, "t": 1}]},
          {"id": 4, "clipPath": "Sway"}, {"id": 5, "clipPath": "Sway", "clipSpeed": 1.1},
          {"id": 6, "clipPath": "Sway", "clipSpeed": 1.5}, {"id": 7, "clipPath": "Sway", "clipSpeed": 1.7}]})");
    if (!asset) {
        state.SkipWithError("the anim graph did not parse");
        return;
    }
    AnimGraphInstance instance;
    instance.asset = &*asset;
    instance.Reset();
    instance.boneCount = static_cast<int32_t>(bones);
    CopyPose(instance.restPose, rig.skeleton);
    instance.hasRestPose = true;
    instance.clipResolver = [&](const std::string&) { return &rig.clip; };
    instance.floatParams["Speed"] = 1.5f;
    instance.floatParams["Lean"] = 0.25f;
    Pose pose;
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        instance.Evaluate(1.0f / 60.0f, pose);
        benchmark::DoNotOptimize(pose.bones[bones - 1]);
        total += Clock::now() - t0;
    }
    state.counters["evaluations_per_ms"] = static_cast<double>(state.iterations()) / (Seconds(total) * 1e3);
}
BENCHMARK(BM_AnimGraph_TwoLevelBlend1D)->Arg(3)->Arg(65)->Unit(benchmark::kMicrosecond);

// Levels 1..24 blend node k + 1 with itself (shared) or with a clip node of their own (100 + k),
// over a clip of the rig at level 25.
std::string LevelsOverAClip(bool shared) {
    std::string nodes;
    for (int id = 1; id <= 24; ++id) {
        const std::string next = R"({"id": )" + std::to_string(id + 1) + "}";
        const std::string other = shared ? next : R"({"id": )" + std::to_string(100 + id) + "}";
        nodes += R"({"id": )" + std::to_string(id) + R"(, "type": 4, "blendParam": "w", "children": [)" + next + "," +
                 other + "]},";
        if (!shared) nodes += R"({"id": )" + std::to_string(100 + id) + R"(, "clipPath": "Sway"},)";
    }
    return R"({"entryState": "S", "params": [{"name": "w", "fdef": 0.5}], "states": [{"name": "S", "rootBT": 1}],
        "btNodes": [)" + nodes + R"({"id": 25, "clipPath": "Sway"}]})";
}

double SecondsPerFrame(const Rig& rig, const AnimGraphAsset& asset, int frames) {
    AnimGraphInstance instance;
    instance.asset = &asset;
    instance.Reset();
    instance.boneCount = static_cast<int32_t>(kBones);
    CopyPose(instance.restPose, rig.skeleton);
    instance.hasRestPose = true;
    instance.clipResolver = [&](const std::string&) { return &rig.clip; };
    Pose pose;
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        instance.Evaluate(1.0f / 60.0f, pose);
        benchmark::DoNotOptimize(pose.bones[kBones - 1]);
    }
    return Seconds(Clock::now() - t0) / frames;
}

void BM_AnimGraph_SharedLadderAgainstChain(benchmark::State& state) {
    const Rig rig(kBones);
    const std::optional<AnimGraphAsset> ladder = ReadAnimGraph(LevelsOverAClip(true));
    const std::optional<AnimGraphAsset> chain = ReadAnimGraph(LevelsOverAClip(false));
    if (!ladder || !chain) {
        state.SkipWithError("the anim graphs did not parse");
        return;
    }
    double ladderSeconds = 0.0, chainSeconds = 0.0;
    for (auto _ : state) {
        ladderSeconds += SecondsPerFrame(rig, *ladder, 20);
        chainSeconds += SecondsPerFrame(rig, *chain, 20);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ladder_us"] = ladderSeconds / n * 1e6;
    state.counters["chain_us"] = chainSeconds / n * 1e6;
    state.counters["ladder_vs_chain"] = ladderSeconds > 0.0 ? chainSeconds / ladderSeconds : 0.0;
}
BENCHMARK(BM_AnimGraph_SharedLadderAgainstChain)->Iterations(20)->Unit(benchmark::kMillisecond);

// 20 000 vertices of four influences each over the 65 bones.
void BM_CpuSkinning_AgainstBareLoop(benchmark::State& state) {
    rhi::MeshData source;
    for (uint32_t i = 0; i < 20000; ++i) {
        rhi::Vertex v;
        v.position[0] = 0.1f * (i % 7), v.position[1] = 0.0003f * i, v.position[2] = 0.1f * (i % 5);
        v.normal[0] = 1.0f;
        for (int k = 0; k < 4; ++k) {
            v.boneIndices[k] = (i / 300 + k) % kBones;
            v.boneWeights[k] = k == 0 ? 0.4f : 0.2f;
        }
        source.vertices.push_back(v);
        source.indices.push_back(i);
    }
    std::vector<glm::mat4> matrices(kMaxBones);
    for (uint32_t b = 0; b < kBones; ++b)
        matrices[b] = glm::rotate(glm::mat4(1.0f), 0.01f * b, glm::vec3(0, 0, 1)) *
                      glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.001f * b, 0));
    rhi::MeshData engineOut, bareOut;
    Clock::duration engine{}, bare{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rhi::SkinMeshOnCpu(source, engineOut, matrices.data(), kBones);
        benchmark::DoNotOptimize(engineOut.vertices.data());
        const auto t1 = Clock::now();
        bareOut.vertices = source.vertices;
        bareOut.indices = source.indices;
        for (rhi::Vertex& v : bareOut.vertices) {
            glm::mat4 m(0.0f);
            for (int k = 0; k < 4; ++k) m += matrices[v.boneIndices[k]] * v.boneWeights[k];
            const glm::vec4 p = m * glm::vec4(v.position[0], v.position[1], v.position[2], 1.0f);
            const glm::vec3 n = glm::normalize(glm::vec3(m * glm::vec4(v.normal[0], v.normal[1], v.normal[2], 0.0f)));
            v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
            v.normal[0] = n.x, v.normal[1] = n.y, v.normal[2] = n.z;
        }
        benchmark::DoNotOptimize(bareOut.vertices.data());
        const auto t2 = Clock::now();
        engine += t1 - t0;
        bare += t2 - t1;
    }
    const double vertices = static_cast<double>(source.vertices.size()) * static_cast<double>(state.iterations());
    state.counters["vertices_per_ms"] = vertices / (Seconds(engine) * 1e3);
    state.counters["bare_vertices_per_ms"] = vertices / (Seconds(bare) * 1e3);
    state.counters["skinning_vs_bare"] = Seconds(bare) / Seconds(engine);
}
BENCHMARK(BM_CpuSkinning_AgainstBareLoop)->Unit(benchmark::kMicrosecond);

} // namespace
