// Plays one LevelSequence over time against the entity world. Each Evaluate advances the
// playhead by the step, loops or stops at the end, writes transform tracks straight into the
// targets' Transforms and reports everything else through the hooks its owner installs:
//
//   SequencePlayer player;
//   player.SetEventHandler([](const std::string& name, float t) { ... });
//   player.sequence = &sequence;   // owned elsewhere, outlives the player
//   player.loop = false;
//   player.playing = true;
//   player.Evaluate(fixedStep, world);  // every fixed step
//
// A stopped or paused player still applies its transform, property and camera tracks at its
// time on every Evaluate (a finished sequence holds its last pose); events and cues fire only
// while the playhead moves, each once per pass.
//
// Main thread only. Hooks run synchronously inside Evaluate, in track order and key order; a
// hook must not destroy the player calling it, nor its sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "world/EntityID.h"

namespace nyra::core {
class World;
}

namespace nyra::gameplay {

struct LevelSequence;

class SequencePlayer {
public:
    using EventHandler = std::function<void(const std::string& name, float time)>;
    using AudioCueHandler = std::function<void(const std::string& clip, float volume)>;
    using PropertyHandler = std::function<void(EntityID target, const std::string& property, float value)>;
    // The camera entity of the section under the playhead; the null id when none holds it.
    using CameraCutHandler = std::function<void(EntityID camera)>;
    // The nested sequence of a path, or null when it cannot be had.
    using SequenceLoader = std::function<const LevelSequence*(const std::string& path)>;

    // Sub-sequences nest at most this deep; a section deeper down does nothing.
    static constexpr uint32_t kMaxNestingDepth = 8;
    // Nested sections one Evaluate runs at most, all levels together; the rest do nothing.
    static constexpr uint32_t kMaxNestedSections = 1024;

    SequencePlayer() = default;
    SequencePlayer(const SequencePlayer&) = delete;
    SequencePlayer& operator=(const SequencePlayer&) = delete;

    // Each replaces the previous hook; an empty hook makes its tracks do nothing.
    void SetEventHandler(EventHandler handler) { m_OnEvent = std::move(handler); }
    void SetAudioCueHandler(AudioCueHandler handler) { m_OnAudioCue = std::move(handler); }
    void SetPropertyHandler(PropertyHandler handler) { m_OnProperty = std::move(handler); }
    void SetCameraCutHandler(CameraCutHandler handler) { m_OnCameraCut = std::move(handler); }
    void SetSequenceLoader(SequenceLoader loader) { m_LoadSequence = std::move(loader); }

    // Advances the playhead by `dt` seconds when playing and applies every enabled track. A
    // sequence of duration 0 or less plays as a zero-length one-shot: it stops at time 0 on its
    // first step. Does nothing without a sequence.
    void Evaluate(float dt, core::World& world);
    // Sets the time, clamped to [0, duration] (a NaN gives 0), and clears the fired keys and
    // the current camera; `playing` is unchanged and nothing is applied until the next
    // Evaluate. Does nothing without a sequence.
    void Scrub(float seconds);
    // Clears the fired keys and the current camera, so events, cues and the camera of the
    // section under the playhead are reported again.
    void Reset();

    // Set directly by the owner: the sequence (not owned), the playhead, the run state.
    const LevelSequence* sequence = nullptr;
    float time = 0.0f;
    bool playing = false;
    bool loop = true;
    // The event keys and audio sections fired in this pass: track index << 32 | key index.
    std::unordered_set<uint64_t> firedKeys;
    // The camera name of the section that held the playhead at the last Evaluate; "" for none.
    std::string currentCamera;
    // The entities found for target and camera names, by the name first found.
    std::unordered_map<std::string, EntityID> targetCache;

private:
    void ApplyTracks(float prev, float now, core::World& world);
    void EvaluateSubSequences(uint32_t trackIndex, float prev, float now, core::World& world);
    // The live entity named `name` (cached), or the null id.
    EntityID FindTarget(core::World& world, const std::string& name);
    // FindTarget for a transform or property track, through the per-track cache.
    EntityID TrackTarget(core::World& world, uint32_t trackIndex, const std::string& name);
    // True once per path and kind (the depth limit, or the section budget): the root's warnings about skipped sections.
    bool FirstSkipOf(bool budget, const std::string& path);

    EventHandler m_OnEvent;
    AudioCueHandler m_OnAudioCue;
    PropertyHandler m_OnProperty;
    CameraCutHandler m_OnCameraCut;
    SequenceLoader m_LoadSequence;

    // A nested player is a temporary of its parent's Evaluate: it points at the player that the
    // owner evaluates, which keeps the section budget and the warnings for every level.
    // The entity each track of `m_TrackTargetsOf` last resolved to, so that a live one is
    // found again without hashing its name (the owner's player only).
    std::vector<EntityID> m_TrackTargets;
    const LevelSequence* m_TrackTargetsOf = nullptr;

    SequencePlayer* m_Root = this;
    uint32_t m_Depth = 0;
    uint32_t m_NestedSections = 0;
    std::unordered_set<std::string> m_SkipWarnedDepth;
    std::unordered_set<std::string> m_SkipWarnedBudget;
};

} // namespace nyra::gameplay
