/*
 * Console commands that play, pause, stop, scrub and describe cinematic sequences. They drive two
 * separate things: a demo player, whose sequence is built by seq.test and owned by a slot the
 * target points to, and a sequence runtime that plays files by name. For seq.play and seq.stop a
 * file name selects the runtime and its absence selects the demo; the other commands deal with the
 * demo alone. Handlers fetch their target anew on each call and return the reply as text.
 */
#include "app/SequenceCommands.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/ShellCommands.h"
#include "core/Console.h"
#include "gameplay/LevelSequence.h"
#include "gameplay/SequencePlayer.h"
#include "gameplay/SequenceRuntime.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::app {

namespace {

// Each name also needs a branch in RunSequenceCommand and an entry in StartupConsoleCommands, from
// which its help text is taken.
constexpr const char* kCommandNames[] = {"seq.test", "seq.play", "seq.pause", "seq.stop", "seq.scrub", "seq.info"};

// The last test looks into the owning slot: it is empty until seq.test has filled it, even when
// both pointers are set. Callers rely on all three before they dereference.
bool HasDemo(const SequenceCommandTarget& target) {
    return target.demoPlayer && target.demoSequence && *target.demoSequence;
}

gameplay::TransformKey CubeKey(float t, float x) {
    gameplay::TransformKey key;
    key.t = t;
    key.position = {x, 2.0f, 0.0f};
    return key;
}

std::string Test(const SequenceCommandTarget& target) {
    if (!target.world || !target.demoPlayer || !target.demoSequence) return "no world / sequence player";
    core::World& world = *target.world;
    EntityID scratch = kNullEntity;
    // A reference, so a newly created handle is written straight into the caller's slot and the
    // next run can reuse the cube. Without a slot the handle is lost on return.
    EntityID& cube = target.demoCube ? *target.demoCube : scratch;
    if (!world.IsAlive(cube)) {
        cube = world.CreateEntity();
        Transform transform;
        transform.position = {0.0f, 2.0f, 0.0f};
        world.AddComponent(cube, transform);
        // The same text as the move track's target below; the two must be changed together.
        world.AddComponent(cube, Name::Make("CineCube"));
        MeshComponent mesh;
        mesh.meshID = 0;
        mesh.materialID = 0;
        mesh.visible = true;
        mesh.useLightmap = true;
        world.AddComponent(cube, mesh);
    }

    auto sequence = std::make_unique<gameplay::LevelSequence>();
    sequence->duration = 3.0f;
    gameplay::SequenceTrack move;
    move.type = gameplay::SequenceTrackType::Transform;
    move.name = "Cube Move";
    move.target = "CineCube";
    // The keys span the whole duration: x goes from 0 at 0 s to 6 at 3 s, an average of 2 units
    // per second, at the height the cube was created with.
    move.transformKeys = {CubeKey(0.0f, 0.0f), CubeKey(3.0f, 6.0f)};
    sequence->AddTrack(std::move(move));
    gameplay::SequenceTrack cues;
    cues.type = gameplay::SequenceTrackType::Event;
    cues.name = "Cues";
    // 1.5 s is half of the 3 s duration. The reply at the end repeats these numbers as fixed text.
    cues.events.push_back({1.5f, "midpoint"});
    sequence->AddTrack(std::move(cues));

    // The player is pointed at the new sequence before the old one goes.
    gameplay::SequencePlayer& player = *target.demoPlayer;
    player.sequence = sequence.get();
    player.time = 0.0f;
    player.playing = false;
    player.Reset();
    player.loop = true;
    player.playing = true;
    *target.demoSequence = std::move(sequence);
    return "seq.test: playing 3s demo (CineCube slides 0->6 on X, 'midpoint' event @1.5s)";
}

// Without a file the demo goes on from its current time; nothing is rewound. With one, the origin
// travels along to the runtime together with the name.
std::string Play(const SequenceCommandTarget& target, const std::vector<std::string>& args, core::FileOrigin origin) {
    if (args.empty()) {
        if (!HasDemo(target)) return "no active sequence (seq.test first)";
        target.demoPlayer->playing = true;
        return "playing";
    }
    if (!target.runtime) return "no sequence runtime";
    const std::string& file = args[0];
    // Any other second word is ignored and the file plays without looping.
    const bool loop = args.size() > 1 && (args[1] == "loop" || args[1] == "1");
    return target.runtime->Play(file, loop, origin) ? "playing " + file : "cannot load " + file;
}

std::string Pause(const SequenceCommandTarget& target) {
    if (!target.demoPlayer) return "no sequence player";
    target.demoPlayer->playing = false;
    return "paused";
}

std::string Stop(const SequenceCommandTarget& target, const std::vector<std::string>& args) {
    if (!args.empty()) {
        if (target.runtime) target.runtime->Stop(args[0]);
        return "stopped " + args[0];
    }
    if (!target.demoPlayer) return "no sequence player";
    // Unlike seq.pause this also sets the time to 0, so a later seq.play starts the demo from its
    // beginning.
    target.demoPlayer->playing = false;
    target.demoPlayer->time = 0.0f;
    target.demoPlayer->Reset();
    return "stopped";
}

std::string Scrub(const SequenceCommandTarget& target, const std::vector<std::string>& args) {
    if (args.empty()) return "usage: seq.scrub <seconds>";
    if (!HasDemo(target)) return "no active sequence";
    // As C reads a number: the longest valid prefix, 0 when there is none. Scrub clamps what
    // comes out (a NaN included) to the timeline.
    const auto seconds = static_cast<float>(std::atof(args[0].c_str()));
    target.demoPlayer->Scrub(seconds);
    // A step of 0 applies the sequence at the new time without moving it on, so a paused demo
    // shows the change too. Without a world only the player's time moves.
    if (target.world) target.demoPlayer->Evaluate(0.0f, *target.world);
    // Repeats the typed word, not the clamped result; seq.info shows the time the player really
    // has.
    return "scrubbed to " + args[0] + "s";
}

std::string Info(const SequenceCommandTarget& target) {
    if (!HasDemo(target)) return "no active sequence (seq.test first)";
    const gameplay::SequencePlayer& player = *target.demoPlayer;
    const gameplay::LevelSequence& sequence = **target.demoSequence;
    // Right after seq.test, before time has moved, the reply is "sequence: 0.00/3.00s, 2 tracks,
    // playing, looping".
    char reply[160];
    std::snprintf(reply, sizeof(reply), "sequence: %.2f/%.2fs, %zu tracks, %s%s", static_cast<double>(player.time),
                  static_cast<double>(sequence.duration), sequence.tracks.size(), player.playing ? "playing" : "stopped",
                  player.loop ? ", looping" : "");
    return reply;
}

} // namespace

// An unknown name gives an empty string. Only seq.play uses the origin.
std::string RunSequenceCommand(const SequenceCommandTarget& target, const std::string& name,
                               const std::vector<std::string>& args, core::FileOrigin origin) {
    if (name == "seq.test") return Test(target);
    if (name == "seq.play") return Play(target, args, origin);
    if (name == "seq.pause") return Pause(target);
    if (name == "seq.stop") return Stop(target, args);
    if (name == "seq.scrub") return Scrub(target, args);
    if (name == "seq.info") return Info(target);
    return {};
}

void RegisterSequenceCommands(SequenceCommandProvider provider) {
    auto shared = std::make_shared<const SequenceCommandProvider>(std::move(provider));
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    for (const char* name : kCommandNames) {
        // The help texts are the start-up list's, which the stand-ins carried.
        std::string help;
        // A name without an entry in the list is still registered, with an empty help text.
        for (const StartupCommandInfo& info : StartupConsoleCommands()) {
            if (std::string_view(info.name) == name) help = info.help;
        }
        // The handler owns a copy of the name and a share of the provider. The origin is read
        // inside the call because it belongs to the command being run, not to the registration.
        console.RegisterCommand(name, help, [shared, command = std::string(name)](const std::vector<std::string>& args) {
            const SequenceCommandTarget target = *shared ? (*shared)() : SequenceCommandTarget{};
            return RunSequenceCommand(target, command, args, core::ConsoleSystem::Get().CurrentOrigin());
        });
    }
}

} // namespace nyra::app
