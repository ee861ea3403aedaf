#include "app/ShellCommands.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/Console.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {

namespace {

constexpr const char* kShellNames[] = {"stat.fps",      "stat.frames",    "t.maxfps",       "stat.physics",
                                       "stat.entities", "create_entity", "destroy_entity", "list_entities"};

// A frame time of 0.016 s prints as 62.5 FPS and 16.00 ms. With no hook, or before a first frame
// has been timed as more than 0, the rate is 0 instead of a division by zero.
std::string StatFps(const ShellCommandHooks& hooks) {
    const double frameDt = hooks.frameDt ? hooks.frameDt() : 0.0;
    const float fps = frameDt > 0.0 ? static_cast<float>(1.0 / frameDt) : 0.0f;
    const float ms = static_cast<float>(frameDt * 1000.0);
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "FPS: %.1f (%.2f ms)  Ticks: %llu  Frames: %llu", static_cast<double>(fps),
                  static_cast<double>(ms), static_cast<unsigned long long>(hooks.tickCount ? hooks.tickCount() : 0),
                  static_cast<unsigned long long>(hooks.frameIndex ? hooks.frameIndex() : 0));
    return buffer;
}

// The word as a finite number, all of it; none for text that is not one ("abc", "6O", "nan"):
// a typo must not read as 0 and turn a setting off or act on slot 0.
std::optional<double> ReadNumber(const std::string& word) {
    const char* begin = word.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // In order: no number at all (empty text included), characters left over as in "6O", a value
    // out of range such as "1e999", and the "inf" and "nan" that strtod itself accepts.
    if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The word as a whole decimal integer (a sign allowed); none otherwise.
std::optional<long long> ReadInteger(const std::string& word) {
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    // With base 10 fixed, "010" is 10 and not octal, while "0x10" and "2.5" stop early and are
    // refused by the test on the end pointer. ReadNumber would take both of those.
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE) return std::nullopt;
    return value;
}

// Without an argument this turns the stats on at 5 seconds; it does not just show the current
// setting. Text that is no number changes nothing.
std::string StatFrames(const ShellCommandHooks& hooks, const std::vector<std::string>& args) {
    double interval = 5.0;
    if (!args.empty()) {
        const std::optional<double> value = ReadNumber(args[0]);
        if (!value) return "Usage: stat.frames <seconds> (0 = off)";
        // Zero and negative values mean off. Positive ones are raised to at least half a second,
        // so 0.1 becomes 0.5 and 10 stays 10.
        interval = *value > 0.0 ? std::max(*value, 0.5) : 0.0;
    }
    if (hooks.setFrameStatsInterval) hooks.setFrameStatsInterval(interval);
    if (interval <= 0.0) return "frame stats off";
    char buffer[64];
    // %f prints six decimals, so the default reads "frame stats every 5.000000 s".
    std::snprintf(buffer, sizeof(buffer), "%f", interval);
    return std::string("frame stats every ") + buffer + " s";
}

// Without an argument the cap is only read, not changed.
std::string MaxFps(const ShellCommandHooks& hooks, const std::vector<std::string>& args) {
    if (!args.empty()) {
        const std::optional<double> value = ReadNumber(args[0]);
        if (!value) return "Usage: t.maxfps <fps> (0 = uncapped)";
        // Zero or less lifts the cap; anything above is held within 5 to 1000, so 2 becomes 5 and
        // 5000 becomes 1000. The test for zero has to come first, since the clamp alone would turn
        // 0 into a cap of 5.
        const double cap = *value > 0.0 ? std::clamp(*value, 5.0, 1000.0) : 0.0;
        if (hooks.setFrameCap) hooks.setFrameCap(cap);
    }
    // Read back through the hook instead of echoing the argument, so the reply shows the value in
    // force, adjustments included.
    const double current = hooks.maxFps ? hooks.maxFps() : 0.0;
    // The cast drops the fraction: a cap of 59.94 is shown as 59.
    if (current > 0.0) return "t.maxfps " + std::to_string(static_cast<long long>(current));
    return "t.maxfps 0 (uncapped)";
}

std::string StatPhysics(const ShellCommandHooks& hooks) {
    // Empty in two cases that get the same reply: there is no hook, or the hook has no gravity to
    // report.
    const auto gravity = hooks.physicsGravity ? hooks.physicsGravity() : std::nullopt;
    if (!gravity) return "Physics not initialized";
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "Physics: gravity=(%.1f, %.1f, %.1f)", static_cast<double>((*gravity)[0]),
                  static_cast<double>((*gravity)[1]), static_cast<double>((*gravity)[2]));
    return buffer;
}

std::string StatEntities(core::World& world) {
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "Entities: %u  Archetypes: %u", static_cast<unsigned>(world.LiveCount()),
                  static_cast<unsigned>(world.ArchetypeCount()));
    return buffer;
}

// The entity always gets a Transform, but a Name only when a word was given; further words are
// ignored. The index in the reply is the one destroy_entity takes.
std::string CreateEntity(core::World& world, const std::vector<std::string>& args) {
    const EntityID id = world.CreateEntity();
    world.AddComponent(id, Transform{});
    // Name keeps the first 63 bytes, zero-padded.
    if (!args.empty()) world.AddComponent(id, Name::Make(args[0]));
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "Created entity %u", id.index);
    return buffer;
}

std::string DestroyEntity(core::World& world, const std::vector<std::string>& args) {
    if (args.empty()) return "Usage: destroy_entity <index>";
    const std::optional<long long> index = ReadInteger(args[0]);
    if (!index) return "Usage: destroy_entity <index>";
    // A negative index or one beyond 32 bits names no slot.
    if (*index < 0 || *index > static_cast<long long>(UINT32_MAX)) return "Entity not found";
    // The range test above must come before this cast: 4294967296 would narrow to 0 and the
    // command would destroy whatever is in slot 0. The user types only an index, and the world
    // supplies the full handle for it.
    const EntityID id = world.EntityAtIndex(static_cast<uint32_t>(*index));
    // An index with no living entity gets the same reply as one out of range, and nothing is
    // destroyed.
    if (!id.IsValid() || !world.IsAlive(id)) return "Entity not found";
    world.DestroyEntity(id);
    return "Entity destroyed";
}

std::string ListEntities(core::World& world) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "Entities: %u\n", static_cast<unsigned>(world.LiveCount()));
    return buffer;
}

} // namespace

// Names outside the set give an empty string. The four commands at the top need no world and are
// answered before one is asked for, so they work while none exists.
std::string RunShellCommand(const ShellCommandHooks& hooks, const std::string& name, const std::vector<std::string>& args) {
    if (name == "stat.fps") return StatFps(hooks);
    if (name == "stat.frames") return StatFrames(hooks, args);
    if (name == "t.maxfps") return MaxFps(hooks, args);
    if (name == "stat.physics") return StatPhysics(hooks);
    const bool worldCommand =
        name == "stat.entities" || name == "create_entity" || name == "destroy_entity" || name == "list_entities";
    // Settled before the world is fetched, so an unknown name gets the empty reply and not "No ECS
    // world".
    if (!worldCommand) return {};
    // Fetched on each call and not kept, so the handlers follow a world that is replaced and
    // notice one that is gone.
    core::World* world = hooks.world ? hooks.world() : nullptr;
    if (!world) return "No ECS world";
    if (name == "stat.entities") return StatEntities(*world);
    if (name == "create_entity") return CreateEntity(*world, args);
    if (name == "destroy_entity") return DestroyEntity(*world, args);
    // Only list_entities is left here; a name added to the test above needs its own branch before
    // this line.
    return ListEntities(*world);
}

const std::vector<StartupCommandInfo>& StartupConsoleCommands() {
    // NOTE: never destroyed: the engine's destructor re-registers these commands at process
    // exit, after function-local statics constructed later than the engine are gone.
    static const std::vector<StartupCommandInfo>& commands = *new std::vector<StartupCommandInfo>{
        {"stat.fps", "Show FPS and frame time", "the engine"},
        {"stat.frames", "Log frame-time stats every N seconds (stat.frames 5; 0 = off). Also --frame-stats[=N].", "the engine"},
        {"t.maxfps", "Frame-rate cap: t.maxfps 30 (0 = uncapped). Mobile tiers default to 30 (Low) / 60. Also --max-fps=N.", "the engine"},
        {"stat.physics", "Show physics stats", "the engine"},
        {"stat.entities", "Show ECS entity/archetype count", "the engine"},
        {"create_entity", "Create a blank entity with Transform", "the engine"},
        {"destroy_entity", "Destroy entity by index", "the engine"},
        {"list_entities", "List all entities", "the engine"},
        {"r.vsm.testcaster", "Spawn/despawn a 1m cube. Usage: r.vsm.testcaster <x> <y> <z> | off", "the renderer"},
        {"r.vsm.testcaster.add", "Spawn an additional mesh caster. Usage: r.vsm.testcaster.add <x> <y> <z> [meshID=0] [s | sx sy sz] | clear", "the renderer"},
        {"r.fracture.test", "Fracture a box into physics debris. Usage: r.fracture.test [x y z] [count] [force] | clear", "physics"},
        {"r.destruct.test", "Build + detonate a Voronoi-fractured box (destructible pipeline). Usage: r.destruct.test [x y z] | clear", "physics"},
        {"online", "Drive the live online subsystem. Usage: online status | signin [uid] [name] | signout | ach.list | ach.unlock <id> | ach.progress <id> <n>", "the online subsystem"},
        {"loc", "Localization. Usage: loc | locales | set <locale> | lookup <key>", "localization"},
        {"datatable", "Inspect runtime data tables. Usage: datatable | dump <name> | get <name> <row> <col>", "data tables"},
        {"telemetry", "Telemetry. Usage: telemetry | enable | disable | event <name> [category] | flush", "telemetry"},
        {"experiment", "A/B experiments. Usage: experiment | variant <name> | assign <name> <uid>", "experiments"},
        {"save", "Save the current world to a slot. Usage: save <slot>", "the save system"},
        {"load", "Load a save slot, replacing the current world. Usage: load <slot>", "the save system"},
        {"saves", "List save slots.", "the save system"},
        {"savedel", "Delete a save slot. Usage: savedel <slot>", "the save system"},
        {"dlc.mount", "Mount a DLC/patch delta pak. Usage: dlc.mount <label> <file>", "DLC"},
        {"dlc.unmount", "Unmount a DLC delta. Usage: dlc.unmount <label>", "DLC"},
        {"dlc.list", "List mounted DLC deltas.", "DLC"},
        {"seq.test", "Build + play a demo cinematic (a named cube slides 0->6 on X over 3s).", "the sequence runtime"},
        {"seq.play", "Play a .nyraseq (seq.play <file> [loop]); no file resumes seq.test.", "the sequence runtime"},
        {"seq.pause", "Pause the active cinematic.", "the sequence runtime"},
        {"seq.stop", "Stop a playing .nyraseq (seq.stop <file>); no file stops seq.test.", "the sequence runtime"},
        {"seq.scrub", "Scrub to a time. Usage: seq.scrub <seconds>", "the sequence runtime"},
        {"seq.info", "Show cinematic state.", "the sequence runtime"},
        {"screen.saveload", "Open the save/load screen. Usage: screen.saveload [save|load]", "the save system"},
        {"r.vsm.testcaster.mat", "Set the last test caster's material. Usage: r.vsm.testcaster.mat <r> <g> <b> [transmission] [metallic] [roughness]", "the renderer"},
        {"r.vsm.testcaster.emissive", "Set the last test caster's emissive radiance. Usage: r.vsm.testcaster.emissive <r> <g> <b>", "the renderer"},
        {"r.vsm.testcaster.hair", "Set the last test caster's Kajiya-Kay hair exponent (0 = off). Usage: r.vsm.testcaster.hair <exponent>", "the renderer"},
        {"r.vsm.testcaster.hairgradient", "Give the last test caster the root-to-tip hair gradient albedo (0 = none). Usage: r.vsm.testcaster.hairgradient <0|1>", "the renderer"},
        {"r.vsm.testcaster.grassgradient", "Give the last test caster the root-to-tip grass gradient albedo (0 = none). Usage: r.vsm.testcaster.grassgradient <0|1>", "the renderer"},
        {"r.vsm.testcaster.basecolor", "Set the last test caster's base albedo colour. Usage: r.vsm.testcaster.basecolor <r> <g> <b>", "the renderer"},
        {"r.vsm.testcaster.albedotex", "Set the last test caster's albedo texture (0 = none, 1 = checker). Usage: r.vsm.testcaster.albedotex <0|1>", "the renderer"},
        {"r.vsm.testcaster.emissivetex", "Set the last test caster's emissive texture (0 = none, 1 = checker). Usage: r.vsm.testcaster.emissivetex <0|1>", "the renderer"},
        {"r.vsm.testcaster.normaltex", "Set the last test caster's normal map (0 = none, 1 = wavy). Usage: r.vsm.testcaster.normaltex <0|1>", "the renderer"},
        {"r.vsm.testcaster.ormtex", "Set the last test caster's ORM texture (0 = none, 1 = checker). Usage: r.vsm.testcaster.ormtex <0|1>", "the renderer"},
        {"r.vsm.testcaster.heighttex", "Set the last test caster's parallax-occlusion height map (0 = none, 1 = domes). Usage: r.vsm.testcaster.heighttex <0|1> [scale]", "the renderer"},
        {"r.vsm.testcaster.detailnormal", "Set the last test caster's detail normal map (0 = none, 1 = wavy). Usage: r.vsm.testcaster.detailnormal <0|1> [tiling] [fadeStart fadeEnd]", "the renderer"},
        {"r.vsm.testcaster.uvtransform", "Set the last test caster's texture-coordinate transform. Usage: r.vsm.testcaster.uvtransform <scaleU> <scaleV> <offsetU> <offsetV> [rotDeg]", "the renderer"},
        {"r.vsm.testcaster.detailalbedo", "Set the last test caster's detail albedo map (0 = none, 1 = checker). Usage: r.vsm.testcaster.detailalbedo <0|1> [tiling]", "the renderer"},
        {"r.vsm.testcaster.aotex", "Set the last test caster's ambient-occlusion map (0 = none, 1 = checker). Usage: r.vsm.testcaster.aotex <0|1>", "the renderer"},
        {"r.vsm.testcaster.detailrough", "Set the last test caster's detail roughness map (0 = none, 1 = checker). Usage: r.vsm.testcaster.detailrough <0|1>", "the renderer"},
        {"r.vsm.testcaster.layerblend", "Set the last test caster's height-blend layer amount (0 = off). Usage: r.vsm.testcaster.layerblend <amount|0>", "the renderer"},
        {"r.vsm.testcaster.triplanar", "Set the last test caster's triplanar projection (0 = off / UV). Usage: r.vsm.testcaster.triplanar <worldScale|0> [sharpness]", "the renderer"},
        {"r.vsm.testcaster.loadtex", "Load an image file as a test caster texture map. Usage: r.vsm.testcaster.loadtex [albedo|emissive|normal|orm] <path>", "the renderer"},
    };
    return commands;
}

// Neither registration function below walks this list. Its entries have the same type as the
// start-up ones and so fit RegisterStandInCommand. Unlike the start-up list this is an ordinary
// static that is destroyed at process exit, so it must not be used from destructors that run after
// that.
const std::vector<StartupCommandInfo>& LateConsoleCommands() {
    static const std::vector<StartupCommandInfo> commands = {
        {"net.status", "Network session status: role, connections, ping, traffic.", "networking"},
        {"net.profile", "Network CPU profile since boot (start with --net-profile).", "networking"},
        {"net.reptest", "net.reptest <count> - server only: spawn <count> replicated Transform entities.", "networking"},
        {"r.worldstream", "World-partition cell streaming: r.worldstream <cellDir> [cellSize=100] [ring=1].", "the engine's world streaming"},
        {"r.texstream.test", "Streamed-texture smoke: bake a .nyratex, stream a mip off-thread, and upload it to a real GPU texture. Proves the streamer->GPU chain.", "the texture streamer"},
    };
    return commands;
}

// The reply is put together once and copied into the handler, which ignores its arguments. For
// dlc.list it is "dlc.list: DLC is not part of this build".
void RegisterStandInCommand(const StartupCommandInfo& info) {
    const std::string reply = std::string(info.name) + ": " + info.subsystem + " is not part of this build";
    core::ConsoleSystem::Get().RegisterCommand(info.name, info.help,
                                               [reply](const std::vector<std::string>&) { return reply; });
}

namespace {

bool IsShellCommand(const char* name) {
    // The string_view makes this compare characters; with == on two const char* only the addresses
    // would be compared, and equal names could fail to match.
    return std::find_if(std::begin(kShellNames), std::end(kShellNames),
                        [&](const char* n) { return std::string_view(n) == name; }) != std::end(kShellNames);
}

// The handler keeps its own copy of the name and a share of the hooks, so neither the entry nor
// the caller's pointer has to outlive the registration.
void RegisterShellCommand(const StartupCommandInfo& info, const std::shared_ptr<const ShellCommandHooks>& hooks) {
    std::string name = info.name;
    core::ConsoleSystem::Get().RegisterCommand(info.name, info.help, [hooks, name](const std::vector<std::string>& args) {
        return RunShellCommand(*hooks, name, args);
    });
}

} // namespace

// Leaves the other start-up names alone, so handlers registered for them elsewhere are not
// touched. The hooks are moved into one shared object that lives until the last handler holding it
// is gone.
void RegisterShellCommands(ShellCommandHooks hooks) {
    auto shared = std::make_shared<const ShellCommandHooks>(std::move(hooks));
    for (const StartupCommandInfo& info : StartupConsoleCommands()) {
        if (IsShellCommand(info.name)) RegisterShellCommand(info, shared);
    }
}

void RegisterStartupConsoleCommands(ShellCommandHooks hooks) {
    auto shared = std::make_shared<const ShellCommandHooks>(std::move(hooks));
    for (const StartupCommandInfo& info : StartupConsoleCommands()) {
        if (IsShellCommand(info.name)) {
            RegisterShellCommand(info, shared);
        } else {
            // For instance "save": the name and its help are known to the console from the start,
            // and running it explains what is absent.
            RegisterStandInCommand(info);
        }
    }
}

} // namespace nyra::app
