/*
 * Plays a cue by walking its node graph from the output node and starting a voice at each wave
 * player it reaches. PlayCue makes one player per play; PlayNode resets the visit count and Walk
 * does the rest. The volume gathered on the way down lives in m_VolumeScale, which Attenuate and
 * Crossfade change for their children and put back afterwards. Voices that started are collected
 * in m_Voices, and they are returned even when the visit limit cuts the walk short.
 */
#include "audio/SoundCuePlayer.h"

#include <algorithm>

#include "core/Log.h"

namespace nyra::audio {

SoundCuePlayer::SoundCuePlayer(SoundCueTarget& engine, const SoundCue& cue, const SoundParams& params,
                               const SoundCueParams& cueParams, uint32_t seed)
    : m_Engine(engine), m_Cue(cue), m_BaseParams(params), m_CueParams(cueParams), m_Rng(seed) {}

// The visit budget is renewed on each call, but m_Voices is not cleared, so voices of several
// calls on one player add up.
void SoundCuePlayer::PlayNode(int32_t nodeId) {
    m_Visits = 0;
    m_LimitReached = false;
    Walk(nodeId);
}

// A linear search: with duplicate ids the first node in the list wins. A null result makes Walk
// end that branch quietly.
const SoundCueNode* SoundCuePlayer::Find(int32_t nodeId) const {
    for (const SoundCueNode& node : m_Cue.nodes) {
        if (node.id == nodeId) return &node;
    }
    return nullptr;
}

void SoundCuePlayer::Walk(int32_t id) {
    // Random and Switch continue in this loop instead of recursing; every node reached, by
    // either way, counts against the visit limit, so a node that is its own descendant ends
    // the walk instead of looping or recursing forever.
    while (id != 0 && !m_LimitReached) {
        // The count is shared by the whole walk and is not a depth: a node reached through two
        // parents counts twice, and an id that matches no node counts as well.
        if (++m_Visits > kMaxNodeVisits) {
            m_LimitReached = true;
            return;
        }
        const SoundCueNode* node = Find(id);
        if (!node) return;
        switch (static_cast<SoundCueNodeType>(node->type)) {
        case SoundCueNodeType::Output:
        case SoundCueNodeType::Mixer:
            for (const SoundCueChild& child : node->children) {
                if (m_LimitReached) return;
                Walk(child.id);
            }
            return;
        case SoundCueNodeType::WavePlayer: {
            const int32_t clip = m_Engine.LoadClip({node->clip, node->streaming});
            if (clip == 0) return;
            SoundParams params = m_BaseParams;
            // The three factors multiply: a base volume of 0.8, a node volume of 0.5 and one
            // Attenuate of 0.5 above it give 0.2.
            params.volume = m_BaseParams.volume * node->volume * m_VolumeScale;
            params.pitch = m_BaseParams.pitch * node->pitch;
            params.spatialized = m_BaseParams.spatialized || node->spatial;
            // The node decides looping, whatever the caller asked for.
            params.looping = node->loop;
            const int32_t voice = m_Engine.Play(clip, params);
            if (voice != 0) m_Voices.push_back(voice);
            return;
        }
        case SoundCueNodeType::Random: {
            if (node->children.empty()) return;
            float total = 0.0f;
            // Negative weights count as 0, here and in the sum below; the two must treat them
            // alike for the target to fall within the sums.
            for (const SoundCueChild& child : node->children) total += std::max(child.w, 0.0f);
            if (total <= 0.0f) total = 1.0f;
            const uint32_t u = static_cast<uint32_t>(m_Rng());
            // The top 24 bits fit a float exactly, so the fraction stays below 1; converting all
            // 32 bits could round up to 1. With weights 1 and 3, a fraction of 0.5 gives a target
            // of 2: the sum is 1 after the first child and 4 after the second, which is chosen.
            const float target = static_cast<float>(u >> 8) * (1.0f / 16777216.0f) * total;
            int32_t chosen = node->children.back().id;
            float sum = 0.0f;
            for (const SoundCueChild& child : node->children) {
                sum += std::max(child.w, 0.0f);
                if (sum >= target) {
                    chosen = child.id;
                    break;
                }
            }
            id = chosen;
            continue;
        }
        case SoundCueNodeType::Switch: {
            if (node->children.empty()) return;
            int32_t index = 0;
            if (const auto it = m_CueParams.ints.find(node->param); it != m_CueParams.ints.end()) index = it->second;
            // An unset parameter or an index outside the list selects the first child: with three
            // children, both -1 and 3 become 0.
            if (index < 0 || static_cast<size_t>(index) >= node->children.size()) index = 0;
            id = node->children[static_cast<size_t>(index)].id;
            continue;
        }
        case SoundCueNodeType::Attenuate: {
            const float saved = m_VolumeScale;
            m_VolumeScale *= node->att;
            for (const SoundCueChild& child : node->children) {
                // Leaves the loop instead of returning, so that the scale is restored below.
                if (m_LimitReached) break;
                Walk(child.id);
            }
            m_VolumeScale = saved;
            return;
        }
        case SoundCueNodeType::Crossfade: {
            if (node->children.size() < 2) {
                // With nothing to fade between, a single child plays at the unchanged scale.
                for (const SoundCueChild& child : node->children) Walk(child.id);
                return;
            }
            float f = 0.0f;
            // An unset parameter counts as 0: the first child at full scale, the second silent. At
            // 0.25 under a scale of 0.8 the two get 0.6 and 0.2. Further children are not played.
            if (const auto it = m_CueParams.floats.find(node->param); it != m_CueParams.floats.end()) f = it->second;
            f = std::clamp(f, 0.0f, 1.0f);
            const float saved = m_VolumeScale;
            // Both children play even at 0: their voices start silent.
            m_VolumeScale = (1.0f - f) * saved;
            Walk(node->children[0].id);
            m_VolumeScale = saved * f;
            if (!m_LimitReached) Walk(node->children[1].id);
            m_VolumeScale = saved;
            return;
        }
        default:
            return;
        }
    }
}

std::vector<int32_t> PlayCue(SoundCueTarget& engine, const SoundCue& cue, const SoundParams& params,
                             const SoundCueParams& cueParams) {
    // A fresh generator per play, seeded from the system's random source.
    std::random_device device;
    SoundCuePlayer player(engine, cue, params, cueParams, device());
    player.PlayNode(cue.outputID);
    // The flag sits on the cue, not on the player, so a cue played repeatedly logs this once.
    if (player.LimitReached() && !cue.visitLimitReported) {
        cue.visitLimitReported = true;
        LogAudio.Warn("Sound cue {}: playback stopped after {} node visits (a node is its own descendant)",
                      cue.name.empty() ? std::string("(unnamed)") : cue.name, SoundCuePlayer::kMaxNodeVisits);
    }
    return player.Voices();
}

} // namespace nyra::audio
