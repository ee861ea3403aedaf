// The "seq.*" console commands: build and watch the demo cinematic (seq.test), play, pause,
// stop, scrub and inspect it, and play or stop sequence files through the sequence runtime.
//
//   seq.test                 a cube named "CineCube" slides 0 -> 6 on X over 3 s, looping
//   seq.play [file [loop]]   no file: resume the demo; a file: play it (looping with "loop"/"1")
//   seq.pause                the demo stops advancing, keeping its time
//   seq.stop [file]          no file: the demo back to 0, stopped; a file: stop that file
//   seq.scrub <seconds>      the demo to a time (clamped), its pose applied at once
//   seq.info                 "sequence: 1.50/3.00s, 2 tracks, playing, looping"
//
// Every failure is a reply; the commands log nothing themselves. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/VirtualPath.h"
#include "world/EntityID.h"

namespace nyra::core {
class World;
}
namespace nyra::gameplay {
struct LevelSequence;
class SequencePlayer;
class SequenceRuntime;
}

namespace nyra::app {

// What the commands reach of the engine; any part may be null. The engine's own parts are
// read afresh at every call.
struct SequenceCommandTarget {
    core::World* world = nullptr;
    gameplay::SequencePlayer* demoPlayer = nullptr;
    // The engine's slot for the demo sequence (seq.test fills it; the demo player points at it).
    std::unique_ptr<gameplay::LevelSequence>* demoSequence = nullptr;
    gameplay::SequenceRuntime* runtime = nullptr;
    // The cube seq.test made; reused while it lives.
    EntityID* demoCube = nullptr;
};

using SequenceCommandProvider = std::function<SequenceCommandTarget()>;

// The reply of a "seq.*" command (its name and the words after it); `origin` is where the line
// came from, so that a file typed by the user opens as given. "" for any other name.
std::string RunSequenceCommand(const SequenceCommandTarget& target, const std::string& name,
                               const std::vector<std::string>& args, core::FileOrigin origin);

// Registers the six commands, in the order seq.test, seq.play, seq.pause, seq.stop, seq.scrub,
// seq.info, over the provider (an empty one answers as if the engine had none of its parts).
void RegisterSequenceCommands(SequenceCommandProvider provider);

} // namespace nyra::app
