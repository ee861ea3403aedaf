#include "gameplay/SequencePlayer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "core/Log.h"
#include "gameplay/LevelSequence.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {

namespace {

const std::string kNoCamera;

uint64_t FiredKey(uint32_t track, size_t key) { return (static_cast<uint64_t>(track) << 32) | static_cast<uint32_t>(key); }

// The shorter way from a to b: nearly equal rotations are mixed linearly, without
// normalising, where the angle's sine would vanish.
glm::quat Slerp(const glm::quat& a, const glm::quat& b, float u) {
    glm::quat c = b;
    float d = glm::dot(a, b);
    if (d < 0.0f) {
        c = -b;
        d = -d;
    }
    if (d > 1.0f - FLT_EPSILON) {
        return glm::quat(a.w * (1.0f - u) + c.w * u, a.x * (1.0f - u) + c.x * u, a.y * (1.0f - u) + c.y * u,
                         a.z * (1.0f - u) + c.z * u);
    }
    const float angle = std::acos(d);
    const float s = std::sin(angle);
    return (a * std::sin((1.0f - u) * angle) + c * std::sin(u * angle)) / s;
}

// The pair of keys that brackets `now`, searched from the first: the index of its first key,
// or -1 (keys out of order). The first and last keys answer before the search.
template <typename Key>
ptrdiff_t Bracket(const std::vector<Key>& keys, float now, float& u) {
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const float t0 = keys[i].t;
        const float t1 = keys[i + 1].t;
        if (t0 <= now && t1 >= now) {
            u = t0 < t1 ? (now - t0) / (t1 - t0) : 0.0f;
            return static_cast<ptrdiff_t>(i);
        }
    }
    return -1;
}

void SampleTransform(const std::vector<TransformKey>& keys, float now, Transform& out) {
    const TransformKey identity;
    const TransformKey* key = &identity;
    if (!keys.empty()) {
        if (keys.front().t >= now) {
            key = &keys.front();
        } else if (now >= keys.back().t) {
            key = &keys.back();
        } else {
            float u = 0.0f;
            const ptrdiff_t i = Bracket(keys, now, u);
            if (i >= 0) {
                const TransformKey& a = keys[static_cast<size_t>(i)];
                const TransformKey& b = keys[static_cast<size_t>(i) + 1];
                out.position = a.position * (1.0f - u) + b.position * u;
                out.rotation = Slerp(a.rotation, b.rotation, u);
                out.scale = a.scale * (1.0f - u) + b.scale * u;
                return;
            }
        }
    }
    out.position = key->position;
    out.rotation = key->rotation;
    out.scale = key->scale;
}

float SampleProperty(const std::vector<PropertyKey>& keys, float now) {
    if (keys.empty()) return 0.0f;
    if (keys.front().t >= now) return keys.front().value;
    if (now >= keys.back().t) return keys.back().value;
    float u = 0.0f;
    const ptrdiff_t i = Bracket(keys, now, u);
    if (i < 0) return 0.0f;
    const PropertyKey& a = keys[static_cast<size_t>(i)];
    const PropertyKey& b = keys[static_cast<size_t>(i) + 1];
    return a.value + u * (b.value - a.value);
}

} // namespace

void SequencePlayer::Reset() {
    firedKeys.clear();
    currentCamera.clear();
}

void SequencePlayer::Scrub(float seconds) {
    if (!sequence) return;
    // A NaN scrubs to the start: it would otherwise stay in the playhead for good.
    float t = seconds > 0.0f ? seconds : 0.0f;
    // A timeline without length (or a NaN one) has only the time 0.
    const float end = sequence->duration > 0.0f ? sequence->duration : 0.0f;
    if (t > end) t = end;
    time = t;
    Reset();
}

void SequencePlayer::Evaluate(float dt, core::World& world) {
    if (!sequence) return;
    if (m_Root == this) m_NestedSections = 0;
    const float duration = sequence->duration;
    float prev = time;
    if (playing) {
        if (!(duration > 0.0f)) {
            // NOTE: the wrap below divides by the duration; a timeline without length ends
            // where it starts.
            playing = false;
            time = 0.0f;
            prev = 0.0f;
        } else {
            const float next = prev + dt;
            if (!(next >= duration)) {
                time = next;
            } else if (loop) {
                float w = std::fmod(next, duration);
                if (w < 0.0f) w += duration;
                // An endless timeline's playhead at infinity starts over at 0 (fmod gives NaN).
                if (std::isnan(w)) w = 0.0f;
                // The new pass starts at 0: keys between the old playhead and the end do not
                // fire on this step, those in (0, w] do.
                Reset();
                prev = 0.0f;
                time = w;
            } else {
                playing = false;
                time = duration;
            }
        }
    }
    ApplyTracks(prev, time, world);
}

void SequencePlayer::ApplyTracks(float prev, float now, core::World& world) {
    const std::vector<SequenceTrack>& tracks = sequence->tracks;
    for (size_t index = 0; index < tracks.size(); ++index) {
        const SequenceTrack& track = tracks[index];
        if (!track.enabled) continue;
        const auto trackIndex = static_cast<uint32_t>(index);
        switch (track.type) {
        case SequenceTrackType::Transform: {
            const EntityID target = TrackTarget(world, trackIndex, track.target);
            if (!target.IsValid()) break;
            // Fetched per track: a hook of an earlier track may have changed the archetypes.
            if (Transform* transform = world.GetComponent<Transform>(target)) {
                SampleTransform(track.transformKeys, now, *transform);
            }
            break;
        }
        case SequenceTrackType::Property: {
            if (!m_OnProperty) break;
            const EntityID target = TrackTarget(world, trackIndex, track.target);
            if (!target.IsValid()) break;
            m_OnProperty(target, track.property, SampleProperty(track.propertyKeys, now));
            break;
        }
        case SequenceTrackType::AudioCue:
            for (size_t i = 0; i < track.audioCues.size(); ++i) {
                const AudioCueSection& cue = track.audioCues[i];
                if (!(prev < cue.start && cue.start <= now)) continue;
                if (firedKeys.insert(FiredKey(trackIndex, i)).second && m_OnAudioCue) m_OnAudioCue(cue.clip, cue.volume);
            }
            break;
        case SequenceTrackType::Event:
            for (size_t i = 0; i < track.events.size(); ++i) {
                const EventKey& key = track.events[i];
                if (!(prev < key.t && key.t <= now)) continue;
                if (firedKeys.insert(FiredKey(trackIndex, i)).second && m_OnEvent) m_OnEvent(key.name, key.t);
            }
            break;
        case SequenceTrackType::Camera: {
            const std::string* camera = &kNoCamera;
            for (const CameraSection& section : track.cameraCuts) {
                if (section.start <= now && now <= section.end) {
                    camera = &section.camera;
                    break;
                }
            }
            if (*camera == currentCamera) break;
            currentCamera = *camera;
            if (m_OnCameraCut) m_OnCameraCut(FindTarget(world, *camera));
            break;
        }
        case SequenceTrackType::SubSequence:
            EvaluateSubSequences(trackIndex, prev, now, world);
            break;
        default:
            break;
        }
    }
}

void SequencePlayer::EvaluateSubSequences(uint32_t trackIndex, float prev, float now, core::World& world) {
    if (!m_LoadSequence) return;
    const SequenceTrack& track = sequence->tracks[trackIndex];
    for (const SubSequenceSection& section : track.subSequences) {
        if (!(section.start <= now && now <= section.end)) continue;
        // WARNING: a sequence may include itself, directly or through others; the depth limit
        // ends that recursion and the section budget keeps wide nesting from multiplying.
        if (m_Depth + 1 > kMaxNestingDepth) {
            if (m_Root->FirstSkipOf(false, section.path)) {
                LogGameplay.Warn("Sequence {}: sub-sequences nest deeper than {} levels; the section does nothing",
                                 section.path, kMaxNestingDepth);
            }
            continue;
        }
        if (m_Root->m_NestedSections >= kMaxNestedSections) {
            if (m_Root->FirstSkipOf(true, section.path)) {
                LogGameplay.Warn("Sequence {}: more than {} nested sections in one step; the section does nothing",
                                 section.path, kMaxNestedSections);
            }
            continue;
        }
        const LevelSequence* nested = m_LoadSequence(section.path);
        if (!nested) continue;
        ++m_Root->m_NestedSections;
        const float localPrev = std::max(0.0f, (prev - section.start) * section.timeScale);
        const float localNow = std::max(0.0f, (now - section.start) * section.timeScale);
        // The nested sequence plays from the mapped previous time to the mapped current time,
        // firing its keys in between; past its own end it holds its last pose and fires
        // nothing more (a looping nested player would fire its whole first pass again on every
        // step beyond the end).
        SequencePlayer child;
        child.sequence = nested;
        child.m_OnEvent = m_OnEvent;
        child.m_OnAudioCue = m_OnAudioCue;
        child.m_OnProperty = m_OnProperty;
        child.m_OnCameraCut = m_OnCameraCut;
        child.m_LoadSequence = m_LoadSequence;
        child.m_Root = m_Root;
        child.m_Depth = m_Depth + 1;
        child.time = std::min(nested->duration, localPrev);
        child.loop = false;
        child.playing = true;
        child.Evaluate(localNow - localPrev, world);
    }
}

EntityID SequencePlayer::FindTarget(core::World& world, const std::string& name) {
    if (name.empty()) return kNullEntity;
    // Nested players share the cache of the player their owner evaluates.
    std::unordered_map<std::string, EntityID>& cache = m_Root->targetCache;
    const auto cached = cache.find(name);
    if (cached != cache.end() && world.IsAlive(cached->second)) return cached->second;
    const std::span<const core::EntitySlot> slots = world.Slots();
    for (uint32_t index = 0; index < slots.size(); ++index) {
        const EntityID id = world.EntityAtIndex(index);
        if (!id.IsValid()) continue;
        const Name* entityName = world.GetComponent<Name>(id);
        if (entityName && entityName->View() == name) {
            cache[name] = id;
            return id;
        }
    }
    return kNullEntity;
}

EntityID SequencePlayer::TrackTarget(core::World& world, uint32_t trackIndex, const std::string& name) {
    // Nested players are temporaries of one step: a cache of theirs would never be read.
    if (m_Root != this) return FindTarget(world, name);
    if (m_TrackTargetsOf != sequence || m_TrackTargets.size() != sequence->tracks.size()) {
        m_TrackTargetsOf = sequence;
        m_TrackTargets.assign(sequence->tracks.size(), kNullEntity);
    }
    // A live entity a track resolved to is still the one the name cache holds for its name:
    // that entry changes only once its entity has died. An emptied name cache starts over.
    EntityID& cached = m_TrackTargets[trackIndex];
    if (!targetCache.empty() && world.IsAlive(cached)) return cached;
    cached = FindTarget(world, name);
    return cached;
}

bool SequencePlayer::FirstSkipOf(bool budget, const std::string& path) {
    return (budget ? m_SkipWarnedBudget : m_SkipWarnedDepth).insert(path).second;
}

} // namespace nyra::gameplay
