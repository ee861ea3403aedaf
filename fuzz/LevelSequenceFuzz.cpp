// Level sequence files: the reader, then a player over whatever it accepts for 200 steps of a
// world with named targets, looping through wraps, scrubbed and stopped on the way. Every
// nested path answers with the sequence itself, so self-inclusion must end at the nesting
// limit.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "gameplay/LevelSequence.h"
#include "gameplay/SequencePlayer.h"
#include "world/Components.h"
#include "world/World.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!document.is_object()) return 0;
    const std::optional<nyra::gameplay::LevelSequence> sequence = nyra::gameplay::ParseLevelSequence(document);
    if (!sequence) return 0;

    nyra::core::World world;
    for (const char* name : {"Cube", "Cam", ""}) {
        const nyra::EntityID id = world.CreateEntity();
        world.AddComponent(id, nyra::Transform{});
        world.AddComponent(id, nyra::Name::Make(name));
    }
    uint64_t calls = 0; // the hooks only count: what they do is the engine's business
    nyra::gameplay::SequencePlayer player;
    player.SetEventHandler([&calls](const std::string&, float) { ++calls; });
    player.SetAudioCueHandler([&calls](const std::string&, float) { ++calls; });
    player.SetPropertyHandler([&calls](nyra::EntityID, const std::string&, float) { ++calls; });
    player.SetCameraCutHandler([&calls](nyra::EntityID) { ++calls; });
    player.SetSequenceLoader([&sequence](const std::string& path) { return path.empty() ? nullptr : &*sequence; });
    player.sequence = &*sequence;
    player.loop = true;
    player.playing = true;
    for (int step = 0; step < 200; ++step) {
        if (step == 60) player.Scrub(sequence->duration * 0.5f);
        if (step == 100) player.Scrub(-1.0f);
        if (step == 140) player.loop = false;
        if (step == 170) player.Scrub(1e30f);
        player.Evaluate(step == 120 ? 0.0f : 0.25f, world);
        // The playhead never leaves the timeline; one without length has only the time 0.
        const float end = sequence->duration > 0.0f ? sequence->duration : 0.0f;
        if (!(player.time >= 0.0f && player.time <= end)) __builtin_trap();
    }
    (void)calls;
    return 0;
}
