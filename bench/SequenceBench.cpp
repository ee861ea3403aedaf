// Level sequences in the fixed step.
//
// BM_Players: 100 players, each over a sequence of 20 transform tracks (four keys each, one
// entity per track), evaluated once per step, against a plain loop that advances the same
// playheads, finds the same key pairs and interpolates them into the same Transforms of an
// identical world, with the entity ids known beforehand.
//   ratio = plain time / player time (goal: at least 0.5)
//
// BM_NestedSection: one sub-sequence section over those 20 tracks, against the same tracks
// played directly; section_us is the difference, the cost of the nesting itself (a temporary
// player with its hooks per section and step).
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/quaternion.hpp>

#include "gameplay/LevelSequence.h"
#include "gameplay/SequencePlayer.h"
#include "world/Components.h"
#include "world/World.h"

namespace {

using namespace nyra;
using nyra::core::World;
using nyra::gameplay::LevelSequence;
using nyra::gameplay::SequencePlayer;

// One step covers 100 x 20 = 2,000 transforms. kTracks is also the stride of the flat id list in
// PlainPlayback.
constexpr int kPlayers = 100;
constexpr int kTracks = 20;
constexpr float kDuration = 4.0f;
// The fixed step, read at run time by both sides.
float g_Step = 1.0f / 60.0f;

// Returns the nanoseconds of one call. Whatever the callable computes must end up in memory that
// outlives it, since its result is dropped.
template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// The name is the link between a track and its entity: MakeSequence and SpawnTargets must both
// build it here, or the players find no target.
std::string TargetName(int player, int track) { return "Target " + std::to_string(player) + "." + std::to_string(track); }

// Four keys at 0, 4/3, 8/3 and 4 s, so the last one falls on the sequence's end. The seed varies
// the path: seed 23 gives x from 23 % 17 = 6 up to 9, z = 3, and a yaw from 0.4 x 2 = 0.8 rad in
// steps of 0.4.
gameplay::SequenceTrack MoveTrack(const std::string& target, int seed) {
    gameplay::SequenceTrack track;
    track.type = gameplay::SequenceTrackType::Transform;
    track.target = target;
    for (int k = 0; k < 4; ++k) {
        gameplay::TransformKey key;
        key.t = static_cast<float>(k) * kDuration / 3.0f;
        key.position = {static_cast<float>(seed % 17 + k), 1.0f + static_cast<float>(k), static_cast<float>(seed % 5)};
        key.rotation = glm::angleAxis(0.4f * static_cast<float>(k + seed % 3), glm::vec3(0.0f, 1.0f, 0.0f));
        key.scale = glm::vec3(1.0f + 0.1f * static_cast<float>(k));
        track.transformKeys.push_back(key);
    }
    return track;
}

LevelSequence MakeSequence(int player) {
    LevelSequence sequence;
    sequence.duration = kDuration;
    for (int t = 0; t < kTracks; ++t) sequence.AddTrack(MoveTrack(TargetName(player, t), player * kTracks + t));
    return sequence;
}

// Appends ids player by player and track by track, so track t of player p is at p * kTracks + t.
// PlainPlayback::Step relies on that order.
void SpawnTargets(World& world, std::vector<EntityID>& ids) {
    for (int p = 0; p < kPlayers; ++p) {
        for (int t = 0; t < kTracks; ++t) {
            const EntityID id = world.CreateEntity();
            world.AddComponent(id, Transform{});
            world.AddComponent(id, Name::Make(TargetName(p, t)));
            ids.push_back(id);
        }
    }
}

glm::quat Slerp(const glm::quat& a, const glm::quat& b, float u) {
    glm::quat c = b;
    float d = glm::dot(a, b);
    // q and -q are the same rotation; flipping the sign when the dot product is negative takes the
    // shorter way round.
    if (d < 0.0f) {
        c = -b;
        d = -d;
    }
    // For nearly equal rotations sin(angle) goes to zero and the division below would fail, and a
    // dot product rounded above 1 would make acos return NaN. A linear blend is accurate enough
    // here, and also serves the case where both keys are the same.
    if (d > 1.0f - 1.1920929e-7f) {
        return glm::quat(a.w * (1.0f - u) + c.w * u, a.x * (1.0f - u) + c.x * u, a.y * (1.0f - u) + c.y * u,
                         a.z * (1.0f - u) + c.z * u);
    }
    // Half the angle between the rotations. Neighbouring keys are 0.4 rad apart, so this is 0.2,
    // and at u = 0.5 each side weighs sin(0.1) / sin(0.2), about 0.5025.
    const float angle = std::acos(d);
    return (a * std::sin((1.0f - u) * angle) + c * std::sin(u * angle)) / std::sin(angle);
}

// The peer: the same playheads and keys, written into the same Transforms.
struct PlainPlayback {
    std::vector<LevelSequence> sequences;
    // One playhead per sequence, in the same order; Step indexes both with p.
    std::vector<float> times;
    std::vector<EntityID> ids;

    void Step(World& world) {
        const float dt = g_Step;
        for (size_t p = 0; p < sequences.size(); ++p) {
            float next = times[p] + dt;
            // Keeps the remainder instead of restarting at 0: a playhead at 3.99 s steps to about
            // 4.007 and wraps to 0.007.
            if (next >= kDuration) next = std::fmod(next, kDuration);
            times[p] = next;
            const std::vector<gameplay::SequenceTrack>& tracks = sequences[p].tracks;
            for (size_t t = 0; t < tracks.size(); ++t) {
                // The lookup by id is part of the peer's timed work, the search by name is not.
                // The pointer is used unchecked, so every id must have a Transform.
                Transform* out = world.GetComponent<Transform>(ids[p * kTracks + t]);
                const std::vector<gameplay::TransformKey>& keys = tracks[t].transformKeys;
                // Starts on the first key with u = 0, which holds that key's pose for a playhead
                // at or before it. A track needs at least one key.
                const gameplay::TransformKey* a = &keys.front();
                const gameplay::TransformKey* b = a;
                float u = 0.0f;
                if (next >= keys.back().t) {
                    a = b = &keys.back();
                } else if (next > keys.front().t) {
                    // Finds the pair around the playhead. At 2.0 s that is the keys at 1.333 and
                    // 2.667, so u = 0.667 / 1.333 = 0.5.
                    for (size_t i = 0; i + 1 < keys.size(); ++i) {
                        if (keys[i].t <= next && keys[i + 1].t >= next) {
                            a = &keys[i];
                            b = &keys[i + 1];
                            u = (next - a->t) / (b->t - a->t);
                            break;
                        }
                    }
                }
                out->position = a->position * (1.0f - u) + b->position * u;
                out->rotation = Slerp(a->rotation, b->rotation, u);
                out->scale = a->scale * (1.0f - u) + b->scale * u;
            }
        }
    }
};

void BM_Players(benchmark::State& state) {
    World ours, peer;
    std::vector<EntityID> ourIds;
    PlainPlayback plain;
    SpawnTargets(ours, ourIds);
    SpawnTargets(peer, plain.ids);
    std::vector<LevelSequence> sequences;
    for (int p = 0; p < kPlayers; ++p) sequences.push_back(MakeSequence(p));
    plain.sequences = sequences;
    plain.times.assign(kPlayers, 0.0f);
    std::vector<std::unique_ptr<SequencePlayer>> players;
    for (const LevelSequence& sequence : sequences) {
        auto player = std::make_unique<SequencePlayer>();
        // The player keeps a pointer into the vector, so `sequences` must be complete by now and
        // must not grow or move while the players are in use.
        player->sequence = &sequence;
        player->playing = true;
        players.push_back(std::move(player));
    }
    // The first step fills the players' name caches, as a sequence's first step does.
    for (auto& player : players) player->Evaluate(g_Step, ours);
    // The peer takes the untimed step too, so both sides enter the loop with the same playhead.
    plain.Step(peer);

    double oursNs = 0.0, plainNs = 0.0;
    for (auto _ : state) {
        const double a = TimeNs([&] {
            for (auto& player : players) player->Evaluate(g_Step, ours);
        });
        // Makes the compiler treat memory as read and written here, so the Transform writes are
        // neither dropped nor moved out of the timed part.
        benchmark::ClobberMemory();
        const double b = TimeNs([&] { plain.Step(peer); });
        benchmark::ClobberMemory();
        state.SetIterationTime(a * 1e-9);
        oursNs += a;
        plainNs += b;
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["player_us"] = oursNs / steps / 1e3;
    state.counters["plain_us"] = plainNs / steps / 1e3;
    // Above 1 the players are faster than the plain loop; 40 us plain against 80 us for the
    // players gives 0.5.
    state.counters["ratio"] = oursNs > 0.0 ? plainNs / oursNs : 0.0;
}
// 2,000 steps of 1/60 s are about 33 s, or eight passes over the 4 s sequence, so the peer's wrap
// is measured as well.
BENCHMARK(BM_Players)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_NestedSection(benchmark::State& state) {
    World world;
    std::vector<EntityID> ids;
    // Spawns all 2,000 targets although only the 20 of player 0 are animated, so names are
    // searched in a world as large as in BM_Players.
    SpawnTargets(world, ids);
    const LevelSequence tracks = MakeSequence(0);
    LevelSequence parent;
    parent.duration = kDuration;
    gameplay::SequenceTrack nest;
    nest.type = gameplay::SequenceTrackType::SubSequence;
    nest.subSequences.push_back({0.0f, kDuration, "Tracks.nyraseq", 1.0f});
    parent.AddTrack(nest);

    SequencePlayer nested, direct;
    // Ignores the name and returns the sequence in memory, so no file is read. `tracks` has to
    // outlive the player.
    nested.SetSequenceLoader([&tracks](const std::string&) { return &tracks; });
    nested.SetEventHandler([](const std::string&, float) {});
    nested.SetCameraCutHandler([](EntityID) {});
    nested.sequence = &parent;
    direct.sequence = &tracks;
    // Both players drive the same 20 entities with the same step. Their first evaluation happens
    // here, outside the timing.
    for (SequencePlayer* player : {&nested, &direct}) {
        player->playing = true;
        player->Evaluate(g_Step, world);
    }
    double nestedNs = 0.0, directNs = 0.0;
    for (auto _ : state) {
        const double a = TimeNs([&] { nested.Evaluate(g_Step, world); });
        benchmark::ClobberMemory();
        const double b = TimeNs([&] { direct.Evaluate(g_Step, world); });
        benchmark::ClobberMemory();
        state.SetIterationTime(a * 1e-9);
        nestedNs += a;
        directNs += b;
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["nested_us"] = nestedNs / steps / 1e3;
    state.counters["direct_us"] = directNs / steps / 1e3;
    state.counters["section_us"] = (nestedNs - directNs) / steps / 1e3;
}
// Ten times the steps of BM_Players, as a step covers only 20 tracks and the result is a small
// difference of two times.
BENCHMARK(BM_NestedSection)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
