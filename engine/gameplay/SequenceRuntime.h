// The level sequences a game plays by file path. The runtime loads ".nyraseq" files through
// the virtual file system and keeps them for its whole life (a path that failed once is not
// tried again), plays any number at once, each with its own SequencePlayer, stops them by
// path, and auto-plays the sequences named by entities' Sequence components:
//
//   SequenceRuntime runtime;
//   runtime.SetEventHandler([](const std::string& name, float t) { ... });
//   runtime.Play("Sequences/Intro.nyraseq", false);
//   runtime.Update(world, fixedStep);  // every fixed step
//
// An auto-played non-looping sequence plays once per entity: after its end that entity never
// plays again, not even another path. A finished sequence started by Play is removed in the
// same Update; when it held the camera, the camera hook is sent the null id.
//
// Main thread only. Hooks run inside Update; a Play, Stop or StopAll they (or event-bus
// subscribers reached through them) ask for is queued and applied right after the request
// that is running, in order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/VirtualPath.h"
#include "gameplay/SequencePlayer.h"
#include "world/EntityID.h"

namespace nyra::core {
class World;
}

namespace nyra::gameplay {

struct LevelSequence;

struct SequenceEntry {
    std::string path;
    std::unique_ptr<SequencePlayer> player;
    // True while the last camera cut of this entry's player named an entity.
    bool cameraHeld = false;
};

class SequenceRuntime {
public:
    SequenceRuntime();
    ~SequenceRuntime();
    SequenceRuntime(const SequenceRuntime&) = delete;
    SequenceRuntime& operator=(const SequenceRuntime&) = delete;

    // Handed to every player made from now on; empty hooks make their tracks do nothing.
    void SetEventHandler(SequencePlayer::EventHandler handler) { m_OnEvent = std::move(handler); }
    void SetAudioCueHandler(SequencePlayer::AudioCueHandler handler) { m_OnAudioCue = std::move(handler); }
    void SetCameraCutHandler(SequencePlayer::CameraCutHandler handler) { m_OnCameraCut = std::move(handler); }
    void SetPropertyHandler(SequencePlayer::PropertyHandler handler) { m_OnProperty = std::move(handler); }

    // The cached sequence of a path, loaded on first use; null when the file cannot be read
    // ("Sequence <path>: not found") or is no sequence ("... : not a sequence file"): one
    // Gameplay warning, then the path answers null silently for the runtime's life. Content
    // paths stay inside the content root; User paths (typed at the console) open as given.
    // The pointer stays valid for the runtime's life.
    const LevelSequence* Load(const std::string& path, core::FileOrigin origin = core::FileOrigin::Content);
    // Plays the file from time 0, looping or not; a path already playing restarts (its camera
    // released first). False when the file cannot be loaded. Logs "Sequence <path> playing".
    bool Play(const std::string& path, bool loop, core::FileOrigin origin = core::FileOrigin::Content);
    // Stops the sequence Play started for the path; nothing happens when there is none.
    void Stop(const std::string& path);
    // Stops every sequence, started by Play or by a component, releasing a held camera, and
    // empties both tables. An auto-played entity whose sequence was stopped this way starts
    // again at the next Update while its component asks for it. Used by scene changes.
    void StopAll();
    // Starts and stops auto-played sequences, evaluates every player by `dt` seconds and
    // removes those that have finished.
    void Update(core::World& world, float dt);

    // State for tools and tests.
    size_t PlayingCount() const { return m_Playing.size(); }
    size_t AutoPlayingCount() const { return m_AutoPlaying.size(); }
    // The player of a path started by Play, or of an entity's component; null for none.
    const SequencePlayer* FindPlayer(const std::string& path) const;
    const SequencePlayer* FindAutoPlayer(EntityID entity) const;
    size_t CachedCount() const { return m_Cache[0].size() + m_Cache[1].size(); }

private:
    struct Request {
        enum class Kind : uint8_t { Play, Stop, StopAll } kind = Kind::Play;
        std::string path;
        const LevelSequence* sequence = nullptr;
        bool loop = false;
    };

    std::unique_ptr<SequencePlayer> MakePlayer(const LevelSequence& sequence, bool loop, bool& cameraHeld);
    void StopEntry(SequenceEntry& entry);
    // Applies one request now; the caller holds m_Busy.
    void Apply(const Request& request);
    // Runs `request` unless a request or an Update is already running, then everything that
    // was queued meanwhile.
    void Submit(Request request);
    void DrainQueue();
    void StartAutoPlays(core::World& world);
    void Sweep(core::World& world);

    SequencePlayer::EventHandler m_OnEvent;
    SequencePlayer::AudioCueHandler m_OnAudioCue;
    SequencePlayer::CameraCutHandler m_OnCameraCut;
    SequencePlayer::PropertyHandler m_OnProperty;

    // By origin (Content, User): the loaded sequences and the paths that failed.
    std::unordered_map<std::string, std::unique_ptr<LevelSequence>> m_Cache[2];
    std::unordered_set<std::string> m_Failed[2];
    std::unordered_map<std::string, SequenceEntry> m_Playing;
    std::unordered_map<EntityID, SequenceEntry> m_AutoPlaying;
    std::unordered_set<EntityID> m_FinishedAutoPlay;

    // NOTE: a hook that stopped or replaced a sequence while its player was being evaluated
    // would free that player under its own feet: while m_Busy is set, requests wait here.
    bool m_Busy = false;
    std::deque<Request> m_Queue;
};

} // namespace nyra::gameplay
