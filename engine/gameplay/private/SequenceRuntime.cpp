/*
 * Loads level sequences, runs a player for each one started, and removes the players that end.
 * Players live in two maps: those asked for through Play are keyed by path, those started by a
 * Sequence component by entity. Play, Stop and StopAll become queued requests, and both Update and
 * the draining of that queue set m_Busy, so a request made from inside a hook waits until the maps
 * are no longer being walked. Update starts auto-plays, evaluates both maps, sweeps ended players
 * and then drains the queue.
 */
#include "gameplay/SequenceRuntime.h"

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Log.h"
#include "core/ContentNumbers.h"
#include "core/VirtualFileSystem.h"
#include "gameplay/LevelSequence.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {

namespace {
// User files have a cache and a failure set of their own, so the same path can stand for a
// different sequence in each origin.
size_t OriginSlot(core::FileOrigin origin) { return origin == core::FileOrigin::User ? 1 : 0; }
} // namespace

SequenceRuntime::SequenceRuntime() = default;

// Players go without their hooks being called: nothing is released at destruction.
SequenceRuntime::~SequenceRuntime() = default;

// Both outcomes are remembered: a parsed sequence is returned from the cache, and a failed path
// gives null without reading the file or warning again. The unique_ptr keeps a sequence's address
// fixed while the map grows, which players rely on because they hold a bare pointer to it.
const LevelSequence* SequenceRuntime::Load(const std::string& path, core::FileOrigin origin) {
    const size_t slot = OriginSlot(origin);
    if (const auto cached = m_Cache[slot].find(path); cached != m_Cache[slot].end()) return cached->second.get();
    if (m_Failed[slot].count(path) != 0) return nullptr;

    const core::VirtualFileSystem& vfs = core::VirtualFileSystem::Get();
    const std::optional<std::vector<uint8_t>> bytes =
        origin == core::FileOrigin::User ? vfs.ReadUserFile(path) : vfs.ReadFile(path);
    const char* reason = nullptr;
    std::optional<LevelSequence> parsed;
    if (!bytes) {
        reason = "not found";
    } else {
        std::string storage;
        const std::string_view text = core::ContentJsonText(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), storage);
        // With exceptions off, malformed text gives a discarded value; it is not an object, so it
        // ends as "not a sequence file".
        const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        const core::ContentNumberScope numbers(LogGameplay, "Sequence", path);
        if (document.is_object()) parsed = ParseLevelSequence(document);
        if (!parsed) reason = "not a sequence file";
    }
    if (reason) {
        LogGameplay.Warn("Sequence {}: {}", path, reason);
        m_Failed[slot].insert(path);
        return nullptr;
    }
    auto& stored = m_Cache[slot][path];
    stored = std::make_unique<LevelSequence>(std::move(*parsed));
    return stored.get();
}

// The caller must keep cameraHeld alive as long as the player, since the camera hook writes
// through the reference. A hook that is unset here stays unset for this player, even if the
// runtime gets one later.
std::unique_ptr<SequencePlayer> SequenceRuntime::MakePlayer(const LevelSequence& sequence, bool loop, bool& cameraHeld) {
    auto player = std::make_unique<SequencePlayer>();
    player->sequence = &sequence;
    player->time = 0.0f;
    player->playing = false;
    player->Reset();
    player->loop = loop;
    if (m_OnEvent) player->SetEventHandler(m_OnEvent);
    if (m_OnAudioCue) player->SetAudioCueHandler(m_OnAudioCue);
    if (m_OnProperty) player->SetPropertyHandler(m_OnProperty);
    if (m_OnCameraCut) {
        // The flag lives in the entry that owns the player, so it outlives every call.
        player->SetCameraCutHandler([cut = m_OnCameraCut, &cameraHeld](EntityID camera) {
            cameraHeld = camera.IsValid();
            cut(camera);
        });
    }
    // Nested sequences are content paths: they share this cache and its failures.
    player->SetSequenceLoader([this](const std::string& nested) { return Load(nested); });
    player->playing = true;
    return player;
}

// Gives the camera back only if this entry's last cut named a valid one. The entry is left without
// a player, so callers must erase it before anything evaluates the map again.
void SequenceRuntime::StopEntry(SequenceEntry& entry) {
    if (entry.cameraHeld && m_OnCameraCut) m_OnCameraCut(kNullEntity);
    entry.cameraHeld = false;
    entry.player.reset();
}

// Loading happens at once, so a bad file returns false and leaves a running player of that path
// alone. True means the request was accepted: from inside a hook, the player starts only later.
bool SequenceRuntime::Play(const std::string& path, bool loop, core::FileOrigin origin) {
    const LevelSequence* sequence = Load(path, origin);
    if (!sequence) return false;
    Submit({Request::Kind::Play, path, sequence, loop});
    return true;
}

void SequenceRuntime::Stop(const std::string& path) { Submit({Request::Kind::Stop, path, nullptr, false}); }

void SequenceRuntime::StopAll() { Submit({Request::Kind::StopAll, {}, nullptr, false}); }

void SequenceRuntime::Submit(Request request) {
    m_Queue.push_back(std::move(request));
    if (!m_Busy) DrainQueue();
}

void SequenceRuntime::DrainQueue() {
    while (!m_Queue.empty()) {
        // Taken off the queue before it is applied, because a hook called by Apply may push more.
        // If stopping A makes the camera hook play B, B is queued and the next round of this loop
        // starts it.
        const Request request = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Busy = true;
        Apply(request);
        m_Busy = false;
    }
}

void SequenceRuntime::Apply(const Request& request) {
    switch (request.kind) {
    case Request::Kind::Play: {
        // One player per path, whatever the origin: playing it again releases the old camera and
        // starts from 0.
        if (const auto running = m_Playing.find(request.path); running != m_Playing.end()) {
            StopEntry(running->second);
            m_Playing.erase(running);
        }
        // The entry has to exist before its player, whose camera hook refers to the entry's
        // cameraHeld.
        SequenceEntry& entry = m_Playing[request.path];
        entry.path = request.path;
        entry.player = MakePlayer(*request.sequence, request.loop, entry.cameraHeld);
        LogGameplay.Info("Sequence {} playing{}", request.path, request.loop ? " (looping)" : "");
        break;
    }
    case Request::Kind::Stop:
        if (const auto running = m_Playing.find(request.path); running != m_Playing.end()) {
            StopEntry(running->second);
            m_Playing.erase(running);
        }
        break;
    case Request::Kind::StopAll:
        for (auto& [path, entry] : m_Playing) StopEntry(entry);
        m_Playing.clear();
        for (auto& [entity, entry] : m_AutoPlaying) StopEntry(entry);
        m_AutoPlaying.clear();
        break;
    }
}

void SequenceRuntime::Update(core::World& world, float dt) {
    // An Update asked for from inside a hook is already running: this step is covered.
    if (m_Busy) return;
    m_Busy = true;
    StartAutoPlays(world);
    for (auto& [path, entry] : m_Playing) entry.player->Evaluate(dt, world);
    for (auto& [entity, entry] : m_AutoPlaying) entry.player->Evaluate(dt, world);
    Sweep(world);
    m_Busy = false;
    // A player started here gets its first Evaluate in the next Update, whereas an auto-play is
    // evaluated in the step that starts it.
    DrainQueue();
}

void SequenceRuntime::StartAutoPlays(core::World& world) {
    struct Found {
        EntityID entity;
        Sequence component;
    };
    // Components are copied out first: StopEntry can call the camera hook, which must not change
    // the world during the walk.
    std::vector<Found> found;
    world.Each<Sequence>([&found](EntityID entity, Sequence& component) {
        if (component.autoPlay && component.path[0] != '\0') found.push_back({entity, component});
    });
    for (const Found& f : found) {
        const std::string_view path = FixedTextView(f.component.path);
        // The same path keeps playing, and a changed path replaces the running player. An entity
        // whose auto-play ended is not started again.
        if (const auto running = m_AutoPlaying.find(f.entity); running != m_AutoPlaying.end()) {
            if (running->second.path == path) continue;
            StopEntry(running->second);
            m_AutoPlaying.erase(running);
        } else if (m_FinishedAutoPlay.count(f.entity) != 0) {
            continue;
        }
        // A path that failed answers null silently from now on; auto-play asks every step.
        const LevelSequence* sequence = Load(std::string(path));
        if (!sequence) continue;
        SequenceEntry& entry = m_AutoPlaying[f.entity];
        entry.path = path;
        entry.player = MakePlayer(*sequence, f.component.loop, entry.cameraHeld);
    }
}

// Runs after evaluation, so an ending player has already applied its last pose. With duration 2.0,
// time 1.99 and dt 0.02, Evaluate clamps to 2.0, clears playing and applies the tracks; the entry
// is then removed in the same step.
void SequenceRuntime::Sweep(core::World& world) {
    for (auto it = m_Playing.begin(); it != m_Playing.end();) {
        if (it->second.player->playing) {
            ++it;
            continue;
        }
        StopEntry(it->second);
        it = m_Playing.erase(it);
    }
    for (auto it = m_AutoPlaying.begin(); it != m_AutoPlaying.end();) {
        const EntityID entity = it->first;
        const bool gone = !world.IsAlive(entity) || !world.HasComponent<Sequence>(entity);
        if (!gone && it->second.player->playing) {
            ++it;
            continue;
        }
        // Only a player that ended by itself counts as finished; if the component was removed
        // midway, adding it back plays from the start.
        if (!gone) m_FinishedAutoPlay.insert(entity);
        StopEntry(it->second);
        it = m_AutoPlaying.erase(it);
    }
}

// The pointer dies with its entry, so it must not be kept across Update, Play or a stop.
const SequencePlayer* SequenceRuntime::FindPlayer(const std::string& path) const {
    const auto it = m_Playing.find(path);
    return it == m_Playing.end() ? nullptr : it->second.player.get();
}

const SequencePlayer* SequenceRuntime::FindAutoPlayer(EntityID entity) const {
    const auto it = m_AutoPlaying.find(entity);
    return it == m_AutoPlaying.end() ? nullptr : it->second.player.get();
}

} // namespace nyra::gameplay
