// The walk of one sound cue: which voices a play of the cue starts.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "audio/SoundCue.h"

namespace nyra::audio {

// A walk of one cue; PlayCue makes one per call.
class SoundCuePlayer {
public:
    // A walk visits at most this many nodes; a cue with a cycle stops there.
    static constexpr uint32_t kMaxNodeVisits = 256;

    SoundCuePlayer(SoundCueTarget& engine, const SoundCue& cue, const SoundParams& params,
                   const SoundCueParams& cueParams, uint32_t seed);

    // Plays one node and what it leads to. Each call may visit kMaxNodeVisits nodes.
    void PlayNode(int32_t nodeId);

    const std::vector<int32_t>& Voices() const { return m_Voices; }
    // True when the last PlayNode stopped at the visit limit.
    bool LimitReached() const { return m_LimitReached; }

private:
    void Walk(int32_t nodeId);
    const SoundCueNode* Find(int32_t nodeId) const;

    SoundCueTarget& m_Engine;
    const SoundCue& m_Cue;
    SoundParams m_BaseParams;
    const SoundCueParams& m_CueParams;
    std::vector<int32_t> m_Voices;
    float m_VolumeScale = 1.0f;
    std::mt19937 m_Rng;
    uint32_t m_Visits = 0;
    bool m_LimitReached = false;
};

// Plays the cue from its output node and returns the started voice ids in start order.
// A walk cut short by the visit limit logs one Audio warning per cue.
std::vector<int32_t> PlayCue(SoundCueTarget& engine, const SoundCue& cue, const SoundParams& params,
                             const SoundCueParams& cueParams);

} // namespace nyra::audio
