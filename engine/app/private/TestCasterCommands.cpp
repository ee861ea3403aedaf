/*
 * Console commands that put test meshes into the world and edit the material of the one added
 * last. RegisterTestCasterCommands gives each name a handler that turns away non-finite numbers
 * and passes the rest to RunTestCasterCommand. That function spawns or removes entities itself and
 * leaves the other names to RunMaterialCommand, which makes the shared checks and then calls the
 * matching row of kMaterialCommands. Material commands act on the back of TestCasterList, so
 * r.vsm.testcaster.add has to run first; the cube of r.vsm.testcaster is kept apart and they never
 * reach it. The outcome goes back as reply text, errors included.
 */
#include "app/TestCasterCommands.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/ShellCommands.h"
#include "core/Console.h"
#include "core/Log.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {

using Args = std::vector<std::string>;

// The names to register: two that spawn, the 18 rows of kMaterialCommands, and loadtex, which
// RunMaterialCommand handles by itself. A material name listed here without a row there would
// answer with an empty reply.
const char* const kTestCasterCommandNames[21] = {
    "r.vsm.testcaster",              "r.vsm.testcaster.add",          "r.vsm.testcaster.mat",
    "r.vsm.testcaster.emissive",     "r.vsm.testcaster.hair",         "r.vsm.testcaster.hairgradient",
    "r.vsm.testcaster.grassgradient", "r.vsm.testcaster.basecolor",   "r.vsm.testcaster.albedotex",
    "r.vsm.testcaster.emissivetex",  "r.vsm.testcaster.normaltex",    "r.vsm.testcaster.ormtex",
    "r.vsm.testcaster.heighttex",    "r.vsm.testcaster.detailnormal", "r.vsm.testcaster.uvtransform",
    "r.vsm.testcaster.detailalbedo", "r.vsm.testcaster.aotex",        "r.vsm.testcaster.detailrough",
    "r.vsm.testcaster.layerblend",   "r.vsm.testcaster.triplanar",    "r.vsm.testcaster.loadtex"};

namespace {

// The highest mesh id that r.vsm.testcaster.add passes on; larger numbers are clamped to it.
constexpr uint32_t kLastMeshSlot = 568;

// Process-wide: the cube of r.vsm.testcaster and the casters of r.vsm.testcaster.add, in order.
// Ids of entities that died otherwise (a scene load) stay until the commands forget them.
EntityID g_TestCasterEntity{};
// The order matters: material commands edit the last entry. The vector lives on the heap behind a
// static reference and is never destroyed, so it stays usable during static destruction at exit.
std::vector<EntityID>& TestCasterList() {
    static std::vector<EntityID>& list = *new std::vector<EntityID>();
    return list;
}

// The leading number of a word, 0 when there is none (strtod, narrowed to float and held within
// +-kLargestCommandReal).
float Number(const std::string& word) {
    // Clamped while still a double, so that a word like "1e300" is pulled to the limit before the
    // cast to float. A NaN would pass through the clamp; the registered handler stops such words
    // earlier.
    const double value = std::strtod(word.c_str(), nullptr);
    return static_cast<float>(std::clamp<double>(value, -core::kLargestCommandReal, core::kLargestCommandReal));
}

// The leading integer of a word, 0 when there is none, held at the ends of the 32-bit range.
int32_t LenientInt(const std::string& word) {
    // strtoll already saturates at the ends of long long; the clamp then narrows to 32 bits.
    // "5000000000" gives 2147483647 and "12.7" gives 12.
    const long long value = std::strtoll(word.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Only the exact word "0" switches off; "00" or "off" count as on.
bool SwitchOn(const std::string& word) { return word != "0"; }

// printf-style text in a buffer of size bytes, terminator included: longer text is cut to size - 1
// characters. The size must be at least 1, and the values must match the format's specifiers
// because they go through C varargs.
template <typename... T>
std::string Format(size_t size, const char* format, T... values) {
    std::vector<char> buffer(size);
    std::snprintf(buffer.data(), size, format, values...);
    return buffer.data();
}

// Gives the entity a transform and a visible mesh but no MaterialParams; the first material
// command adds that component. The caller has to keep the returned id, as it is the only handle
// for destroying the entity later.
EntityID SpawnCaster(core::World& world, const glm::vec3& position, const glm::vec3& scale, uint32_t meshId) {
    const EntityID id = world.CreateEntity();
    Transform transform;
    transform.position = position;
    transform.scale = scale;
    world.AddComponent(id, transform);
    MeshComponent mesh;
    mesh.meshID = meshId;
    mesh.materialID = 0;
    mesh.visible = true;
    mesh.useLightmap = true;
    world.AddComponent(id, mesh);
    return id;
}

// Keeps at most one cube, always mesh 0 at scale 1. No words at all mean the same as "off".
std::string TestCaster(core::World& world, const Args& args) {
    // The old cube goes first, whatever the words.
    if (world.IsAlive(g_TestCasterEntity)) world.DestroyEntity(g_TestCasterEntity);
    // Reset before the early returns, so that "off" and the usage reply leave no id of a destroyed
    // entity behind.
    g_TestCasterEntity = EntityID{};
    if (args.empty() || args[0] == "off") return "r.vsm.testcaster off";
    if (args.size() < 3) return "usage: r.vsm.testcaster <x> <y> <z> | off";
    const glm::vec3 p(Number(args[0]), Number(args[1]), Number(args[2]));
    g_TestCasterEntity = SpawnCaster(world, p, glm::vec3(1.0f), 0);
    return Format(96, "r.vsm.testcaster spawned at (%.2f, %.2f, %.2f)", static_cast<double>(p.x), static_cast<double>(p.y),
                  static_cast<double>(p.z));
}

// Appends a caster, or removes them all with "clear" or no words. Beyond the usage text it reads a
// scale after the mesh id: "1 0 2 5 3" is mesh 5 at uniform scale 3, and "1 0 2 5 3 1 2" scales
// the axes by 3, 1 and 2. With six words the sixth is ignored and the fifth stays the uniform
// scale.
std::string AddCaster(core::World& world, const Args& args) {
    std::vector<EntityID>& list = TestCasterList();
    if (args.empty() || args[0] == "clear") {
        // Counts only entities that were still alive: of three casters with one already gone, the
        // reply says 2 removed, though the list is emptied of all three.
        unsigned removed = 0;
        for (EntityID id : list)
            if (world.IsAlive(id)) {
                world.DestroyEntity(id);
                ++removed;
            }
        list.clear();
        return Format(64, "r.vsm.testcaster.add cleared (%u removed)", removed);
    }
    if (args.size() < 3) return "usage: r.vsm.testcaster.add <x> <y> <z> [meshID=0] | clear";
    const glm::vec3 p(Number(args[0]), Number(args[1]), Number(args[2]));
    uint32_t meshId = 0;
    // The clamp comes before the cast to unsigned: "-1" becomes mesh 0 rather than 4294967295, and
    // "900" becomes 568.
    if (args.size() >= 4) meshId = static_cast<uint32_t>(std::clamp<int32_t>(LenientInt(args[3]), 0, kLastMeshSlot));
    glm::vec3 scale(1.0f);
    if (args.size() >= 7) {
        scale = glm::vec3(Number(args[4]), Number(args[5]), Number(args[6]));
    } else if (args.size() >= 5) {
        // A uniform scale of zero or less, or a word that is no number, leaves the scale at 1. The
        // three-axis form above takes its numbers as they are.
        const float s = Number(args[4]);
        if (s > 0.0f) scale = glm::vec3(s);
    }
    list.push_back(SpawnCaster(world, p, scale, meshId));
    return Format(128, "r.vsm.testcaster.add (%.2f, %.2f, %.2f) mesh=%u (total casters = %zu)", static_cast<double>(p.x),
                  static_cast<double>(p.y), static_cast<double>(p.z), meshId, list.size());
}

// One material command: its usage text, the least number of words, whether it needs the
// renderer, and what it does to the caster's MaterialParams (returning the reply).
struct MaterialCommand {
    // Compared with the full console name, so it has to match its entry in
    // kTestCasterCommandNames.
    const char* name;
    const char* usage;
    size_t minArgs;
    // Must be true for a row that reads tex: without it, apply receives a default-constructed
    // TestCasterTextures in place of the renderer's ids.
    bool needsRenderer;
    // Called only with at least minArgs words, so a row indexes those freely and checks the size
    // for optional ones.
    std::string (*apply)(MaterialParams& m, const Args& args, const TestCasterTextures& tex);
};

double D(float v) { return static_cast<double>(v); }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Off yields 0, the id this file uses for "no texture".
uint32_t Tex(const std::string& word, uint32_t id) { return SwitchOn(word) ? id : 0u; }

std::string SwitchReply(const char* name, const std::string& word, const char* on, const char* off) {
    return std::string(name) + " = " + (SwitchOn(word) ? on : off);
}

// Rows can share a material field, and then the last command wins: hairgradient, grassgradient,
// albedotex and loadtex's albedo slot all write albedoTexture, so switching one of them off also
// clears what another has put there.
const MaterialCommand kMaterialCommands[] = {
    {"r.vsm.testcaster.mat", "usage: r.vsm.testcaster.mat <r> <g> <b> [transmission] [metallic] [roughness]", 3, false,
     [](MaterialParams& m, const Args& a, const TestCasterTextures&) {
         // The whole component starts again from its defaults, textures included.
         m = MaterialParams{};
         // The colour is not clamped, so components above 1 go through; the optional transmission,
         // metallic and roughness below are held to 0..1.
         m.baseColor = glm::vec4(Number(a[0]), Number(a[1]), Number(a[2]), 1.0f);
         if (a.size() >= 4) m.transmission = Clamp01(Number(a[3]));
         if (a.size() >= 5) m.metallic = Clamp01(Number(a[4]));
         if (a.size() >= 6) m.roughness = Clamp01(Number(a[5]));
         return Format(128, "r.vsm.testcaster.mat baseColor=(%.2f,%.2f,%.2f) transmission=%.2f", D(m.baseColor.r),
                       D(m.baseColor.g), D(m.baseColor.b), D(m.transmission));
     }},
    {"r.vsm.testcaster.emissive", "usage: r.vsm.testcaster.emissive <r> <g> <b>", 3, false,
     [](MaterialParams& m, const Args& a, const TestCasterTextures&) {
         m.emissive = glm::vec3(Number(a[0]), Number(a[1]), Number(a[2]));
         return Format(96, "r.vsm.testcaster.emissive (%.2f, %.2f, %.2f)", D(m.emissive.r), D(m.emissive.g), D(m.emissive.b));
     }},
    {"r.vsm.testcaster.hair", "usage: r.vsm.testcaster.hair <exponent>", 1, false,
     [](MaterialParams& m, const Args& a, const TestCasterTextures&) {
         m.hair = std::max(Number(a[0]), 0.0f);
         return Format(64, "r.vsm.testcaster.hair = %.1f", D(m.hair));
     }},
    {"r.vsm.testcaster.hairgradient", "usage: r.vsm.testcaster.hairgradient <0|1>", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         m.albedoTexture = Tex(a[0], t.hairGradient);
         return SwitchReply("r.vsm.testcaster.hairgradient", a[0], "on", "off");
     }},
    {"r.vsm.testcaster.grassgradient", "usage: r.vsm.testcaster.grassgradient <0|1>", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         m.albedoTexture = Tex(a[0], t.grassGradient);
         return SwitchReply("r.vsm.testcaster.grassgradient", a[0], "on", "off");
     }},
    {"r.vsm.testcaster.basecolor", "usage: r.vsm.testcaster.basecolor <r> <g> <b>", 3, false,
     [](MaterialParams& m, const Args& a, const TestCasterTextures&) {
         // Changes the colour alone, where r.vsm.testcaster.mat would reset the rest of the
         // component.
         m.baseColor = glm::vec4(Number(a[0]), Number(a[1]), Number(a[2]), 1.0f);
         return Format(96, "r.vsm.testcaster.basecolor (%.2f, %.2f, %.2f)", D(m.baseColor.r), D(m.baseColor.g),
                       D(m.baseColor.b));
     }},
    {"r.vsm.testcaster.albedotex", "usage: r.vsm.testcaster.albedotex <0|1>", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         m.albedoTexture = Tex(a[0], t.checker);
         return SwitchReply("r.vsm.testcaster.albedotex", a[0], "checker", "none");
     }},
    {"r.vsm.testcaster.emissivetex", "usage: r.vsm.testcaster.emissivetex <0|1>", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         m.emissiveTexture = Tex(a[0], t.checker);
         return SwitchReply("r.vsm.testcaster.emissivetex", a[0], "checker", "none");
     }},
    {"r.vsm.testcaster.normaltex", "usage: r.vsm.testcaster.normaltex <0|1>", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         m.normalTexture = Tex(a[0], t.wavyNormal);
         return SwitchReply("r.vsm.testcaster.normaltex", a[0], "wavy", "none");
     }},
    {"r.vsm.testcaster.ormtex", "usage: r.vsm.testcaster.ormtex <0|1>", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         m.ormTexture = Tex(a[0], t.orm);
         return SwitchReply("r.vsm.testcaster.ormtex", a[0], "checker", "none");
     }},
    {"r.vsm.testcaster.heighttex", "usage: r.vsm.testcaster.heighttex <0|1> [scale]", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         const bool on = SwitchOn(a[0]);
         m.heightTexture = on ? t.domes : 0u;
         // "1" alone gives the domes a scale of 0.2, "1 0.5" gives 0.5, and "0 0.5" still ends at
         // 0 because off ignores the second word.
         m.heightScale = on ? (a.size() >= 2 ? Number(a[1]) : 0.2f) : 0.0f;
         return Format(80, "r.vsm.testcaster.heighttex = %s (scale %.2f)", on ? "domes" : "none", D(m.heightScale));
     }},
    {"r.vsm.testcaster.detailnormal", "usage: r.vsm.testcaster.detailnormal <0|1> [tiling] [fadeStart fadeEnd]", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         const bool on = SwitchOn(a[0]);
         m.detailNormalTexture = on ? t.wavyNormal : 0u;
         // Off, or on without a tiling, puts the tiling back to 8, and with it that of a detail
         // albedo map in use.
         m.detailTiling = on && a.size() >= 2 ? Number(a[1]) : 8.0f;
         // The fade distances count only as a pair: "1 16 5" sets tiling 16 and leaves both fades
         // at 0.
         const bool fades = on && a.size() >= 4;
         m.detailFadeStart = fades ? Number(a[2]) : 0.0f;
         m.detailFadeEnd = fades ? Number(a[3]) : 0.0f;
         return Format(112, "r.vsm.testcaster.detailnormal = %s (tiling %.1f, fade %.1f-%.1f)", on ? "wavy" : "none",
                       D(m.detailTiling), D(m.detailFadeStart), D(m.detailFadeEnd));
     }},
    {"r.vsm.testcaster.uvtransform", "usage: r.vsm.testcaster.uvtransform <sU> <sV> <oU> <oV> [rotDeg]", 4, false,
     [](MaterialParams& m, const Args& a, const TestCasterTextures&) {
         m.uvScaleU = Number(a[0]);
         m.uvScaleV = Number(a[1]);
         m.uvOffsetU = Number(a[2]);
         m.uvOffsetV = Number(a[3]);
         const float degrees = a.size() >= 5 ? Number(a[4]) : 0.0f;
         // Stored in radians while the reply shows the degrees typed: 90 is stored as about
         // 1.5708.
         m.uvRotation = degrees * static_cast<float>(3.14159265358979323846 / 180.0);
         return Format(120, "r.vsm.testcaster.uvtransform = scale(%.2f, %.2f) offset(%.2f, %.2f) rot %.1f deg", D(m.uvScaleU),
                       D(m.uvScaleV), D(m.uvOffsetU), D(m.uvOffsetV), D(degrees));
     }},
    {"r.vsm.testcaster.detailalbedo", "usage: r.vsm.testcaster.detailalbedo <0|1> [tiling]", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         const bool on = SwitchOn(a[0]);
         m.detailAlbedoTexture = on ? t.checker : 0u;
         // The tiling is shared with the detail normal map; off leaves it alone.
         if (on && a.size() >= 2) m.detailTiling = Number(a[1]);
         return Format(80, "r.vsm.testcaster.detailalbedo = %s (tiling %.1f)", on ? "checker" : "none", D(m.detailTiling));
     }},
    {"r.vsm.testcaster.aotex", "usage: r.vsm.testcaster.aotex <0|1>", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         m.aoTexture = Tex(a[0], t.checker);
         return SwitchReply("r.vsm.testcaster.aotex", a[0], "checker", "none");
     }},
    {"r.vsm.testcaster.detailrough", "usage: r.vsm.testcaster.detailrough <0|1>", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         m.detailRoughnessTexture = Tex(a[0], t.checker);
         return SwitchReply("r.vsm.testcaster.detailrough", a[0], "checker", "none");
     }},
    {"r.vsm.testcaster.layerblend", "usage: r.vsm.testcaster.layerblend <amount|0>", 1, true,
     [](MaterialParams& m, const Args& a, const TestCasterTextures& t) {
         // Negative amounts become 0 and so take the layer off.
         const float amount = std::max(Number(a[0]), 0.0f);
         if (amount > 0.0f) {
             // The layer is blended by height: it brings the height map of domes.
             m.layerTexture = t.checker;
             // Replaces any height map already set but leaves heightScale as it was;
             // r.vsm.testcaster.heighttex sets that.
             m.heightTexture = t.domes;
         } else {
             // The height map stays when the layer goes; r.vsm.testcaster.heighttex 0 removes it.
             m.layerTexture = 0;
         }
         m.layerBlend = amount;
         return Format(64, "r.vsm.testcaster.layerblend = %.2f", D(amount));
     }},
    {"r.vsm.testcaster.triplanar", "usage: r.vsm.testcaster.triplanar <worldScale|0> [sharpness]", 1, false,
     [](MaterialParams& m, const Args& a, const TestCasterTextures&) {
         // Zero means off, and negative scales are raised to it. Without a second word the
         // sharpness returns to 0 instead of keeping its earlier value.
         m.triplanarScale = std::max(Number(a[0]), 0.0f);
         m.triplanarSharpness = a.size() >= 2 ? std::max(Number(a[1]), 0.0f) : 0.0f;
         return Format(88, "r.vsm.testcaster.triplanar = %.2f%s (sharpness %.1f)", D(m.triplanarScale),
                       m.triplanarScale > 0.0f ? "" : " (off)", D(m.triplanarSharpness));
     }},
};

// The steps every material command shares, in order: the world, the renderer where needed,
// a caster at all, the least number of words, the last caster alive.
std::string RunMaterialCommand(const TestCasterHooks& hooks, const std::string& name, const Args& args) {
    // An unset hook counts the same as a hook that returns no world.
    core::World* world = hooks.world ? hooks.world() : nullptr;
    if (!world) return "no ECS world";
    const bool loadtex = name == "r.vsm.testcaster.loadtex";
    const MaterialCommand* command = nullptr;
    for (const MaterialCommand& c : kMaterialCommands)
        if (name == c.name) command = &c;
    // An unknown name ends here with an empty reply. From here on command is null only for
    // loadtex, which is why the later uses of command test loadtex first.
    if (!command && !loadtex) return {};
    const bool needsRenderer = loadtex || command->needsRenderer;
    std::optional<TestCasterTextures> textures;
    if (needsRenderer) {
        // The hook is asked only for commands that need it, so colour, hair, UV and triplanar
        // commands work without a renderer.
        textures = hooks.textures ? hooks.textures() : std::nullopt;
        if (!textures) return "no renderer";
    }
    const std::vector<EntityID>& list = TestCasterList();
    if (list.empty()) return name + ": no caster to set";
    if (args.size() < (loadtex ? 1u : command->minArgs))
        return loadtex ? "usage: r.vsm.testcaster.loadtex [slot] <path>" : command->usage;
    // A single word is always the path, for the albedo slot; even "normal" alone would be taken as
    // a file name. With two or more words the first is the slot.
    std::string slot = "albedo", path;
    if (loadtex) {
        if (args.size() >= 2) {
            slot = args[0];
            path = args[1];
        } else {
            path = args[0];
        }
    }
    const EntityID caster = list.back();
    // A dead last caster ends the command; it does not fall back to an earlier one that still
    // lives. A new r.vsm.testcaster.add makes a valid target again.
    if (!world->IsAlive(caster)) return name + ": last caster not alive";

    if (loadtex) {
        // Normal and ORM maps hold data, not colour, and are loaded without sRGB decoding. An
        // unrecognised slot name loads as sRGB and ends up in albedo below.
        const bool srgb = slot != "normal" && slot != "orm";
        // Loaded before the component is fetched or added, so a failed load leaves the caster
        // unchanged.
        const uint32_t id = hooks.loadTexture ? hooks.loadTexture(path, srgb) : 0u;
        if (id == 0) return "r.vsm.testcaster.loadtex: failed to load " + path;
        MaterialParams* m = world->GetComponent<MaterialParams>(caster);
        if (!m) m = world->AddComponent(caster, MaterialParams{});
        if (slot == "emissive") m->emissiveTexture = id;
        else if (slot == "normal") m->normalTexture = id;
        else if (slot == "orm") m->ormTexture = id;
        else m->albedoTexture = id;
        return "r.vsm.testcaster.loadtex: " + slot + " <- " + path + " (ID " + std::to_string(id) + ")";
    }
    MaterialParams* m = world->GetComponent<MaterialParams>(caster);
    // SpawnCaster adds no MaterialParams, so the first command on a caster starts from the
    // defaults here, and later ones build on what is there.
    if (!m) m = world->AddComponent(caster, MaterialParams{});
    return command->apply(*m, args, textures ? *textures : TestCasterTextures{});
}

// Looks the help up in the start-up command list, comparing the text rather than the pointers. A
// name missing there gets "", so registration goes on.
const char* HelpOf(const char* name) {
    for (const StartupCommandInfo& info : StartupConsoleCommands())
        if (std::string_view(info.name) == name) return info.help;
    return "";
}

} // namespace

// The two spawning commands need just the world; the rest also need a caster from an earlier add.
std::string RunTestCasterCommand(const TestCasterHooks& hooks, const std::string& name, const Args& args) {
    if (name == "r.vsm.testcaster" || name == "r.vsm.testcaster.add") {
        core::World* world = hooks.world ? hooks.world() : nullptr;
        if (!world) return "no ECS world";
        return name == "r.vsm.testcaster" ? TestCaster(*world, args) : AddCaster(*world, args);
    }
    return RunMaterialCommand(hooks, name, args);
}

// All handlers share one const copy of the hooks, which lives as long as any handler holding it.
// Whatever the hooks refer to must stay valid while the commands can run.
void RegisterTestCasterCommands(TestCasterHooks hooks) {
    auto shared = std::make_shared<const TestCasterHooks>(std::move(hooks));
    for (const char* name : kTestCasterCommandNames) {
        core::ConsoleSystem::Get().RegisterCommand(name, HelpOf(name), [shared, name = std::string(name)](const Args& args) {
            // Their numbers become transforms and material values the renderer draws with.
            if (const std::string* word = core::FirstNonFiniteArgument(args, false)) {
                // Refused before any command runs, so the old cube survives here, whereas a usage
                // reply from TestCaster comes after it has been destroyed.
                const std::string reply = name + ": " + *word + " is not a finite number";
                LogRendering.Warn("{}; nothing changed", reply);
                return reply;
            }
            return RunTestCasterCommand(*shared, name, args);
        });
    }
}

// Drops the ids without destroying anything: entities still alive stay in the world, beyond the
// reach of "off" and "clear". Material commands then answer that there is no caster until the next
// add.
void ForgetTestCasters() {
    g_TestCasterEntity = EntityID{};
    TestCasterList().clear();
}

} // namespace nyra::app
