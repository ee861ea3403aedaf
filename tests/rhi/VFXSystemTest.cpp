// Reading VFX system files: defaults, the shapes that fall back, the kinds that make a file
// unreadable, the pool bound, the built-in Sparks system and loading by path through the
// virtual file system (one warning per bad path).
#include "rhi/VFXSystem.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "core/VirtualFileSystem.h"
#include "rhi/VFXManager.h"

namespace nyra::rhi {
namespace {

// For texts that must parse. On failure it records the text and hands back an empty system, so the
// calling test goes on without touching an empty optional; callers that index emitters check the
// count first.
VFXSystem Read(const std::string& text) {
    std::optional<VFXSystem> system = ReadVFXSystemFile(text);
    EXPECT_TRUE(system.has_value()) << text;
    return system.value_or(VFXSystem{});
}

// Wraps the module's JSON in the smallest file that can hold it, so a case only spells out the
// keys it is about.
VFXModule OneModule(const std::string& module) {
    const VFXSystem s = Read(R"({"emitters": [{"modules": [)" + module + "]}]}");
    if (s.emitters.size() != 1 || s.emitters[0].modules.size() != 1) {
        // The ASSERT macros return without a value and can't be used in a function that returns
        // one, so the failure is recorded and a default module returned.
        ADD_FAILURE() << module;
        return {};
    }
    return s.emitters[0].modules[0];
}

VFXEmitterDesc OneEmitter(const std::string& emitter) {
    const VFXSystem s = Read(R"({"emitters": [)" + emitter + "]}");
    // Guards the index below in case the reader kept no emitter.
    if (s.emitters.size() != 1) {
        ADD_FAILURE() << emitter;
        return {};
    }
    return s.emitters[0];
}

TEST(VFXSystemFile, EmptyObjectIsAFiveSecondLoopWithoutEmitters) {
    const VFXSystem s = Read("{}");
    EXPECT_FLOAT_EQ(s.duration, 5.0f);
    EXPECT_TRUE(s.loop);
    EXPECT_TRUE(s.emitters.empty());
    // A number in place of the emitter list counts as an empty list. A wrong element inside a real
    // list is treated more strictly and makes the file unreadable.
    const VFXSystem custom = Read(R"({"duration": 2.5, "loop": false, "emitters": 3})");
    EXPECT_FLOAT_EQ(custom.duration, 2.5f);
    EXPECT_FALSE(custom.loop);
    EXPECT_TRUE(custom.emitters.empty());
}

TEST(VFXSystemFile, EmitterKeysAndRendererRange) {
    const VFXEmitterDesc e = OneEmitter(R"({"name": "Fire", "maxParticles": 12, "spawnRate": 3, "spawnBurst": 2.9,
        "defaultLifetime": 0.5, "spriteMatPath": "m.mat", "pos": [4, 5], "renderer": 2, "meshHandle": 7,
        "ribbonTrailLength": 0, "beamWidth": 0.2, "lightColor": [0, 1, 0], "lightIntensity": 3, "lightRange": 9})");
    EXPECT_EQ(e.name, "Fire");
    EXPECT_EQ(e.maxParticles, 12u);
    EXPECT_FLOAT_EQ(e.spawnRate, 3.0f);
    // The fraction survives reading; the burst is truncated to 2 only when it is spawned.
    EXPECT_FLOAT_EQ(e.spawnBurst, 2.9f);
    EXPECT_FLOAT_EQ(e.defaultLifetime, 0.5f);
    EXPECT_EQ(e.spriteMatPath, "m.mat");
    EXPECT_EQ(e.pos, glm::vec2(4, 5));
    EXPECT_EQ(e.renderer, 2);
    EXPECT_EQ(e.meshHandle, 7);
    // The simulation applies the lower bound of one point itself, so the reader can pass the 0 on.
    EXPECT_EQ(e.ribbonTrailLength, 0u) << "no clamp at reading";
    EXPECT_EQ(e.lightColor, glm::vec3(0, 1, 0));
    EXPECT_FLOAT_EQ(e.lightRange, 9.0f);

    // A renderer outside the known kinds reads as 0, whether it is too large, negative or beyond a
    // byte.
    for (const char* renderer : {"7", "-1", "256"})
        EXPECT_EQ(OneEmitter(std::string(R"({"renderer": )") + renderer + "}").renderer, 0) << renderer;
    // Colours and positions need the exact number of elements: four for a light colour or three
    // for pos leave the default, and nothing is cut to fit.
    EXPECT_EQ(OneEmitter(R"({"lightColor": [0, 0, 1, 1]})").lightColor, glm::vec3(1.0f, 0.9f, 0.7f));
    EXPECT_EQ(OneEmitter(R"({"pos": [1, 2, 3]})").pos, glm::vec2(0.0f));
}

TEST(VFXSystemFile, ModuleArraysOfTheWrongShapeKeepTheirDefaults) {
    struct Case {
        const char* module;
        glm::vec3 vecA;
        glm::vec4 colorA;
    };
    // colorA needs four numbers and vecA three. One wrong element discards the whole array, so the
    // result is never a mix of file values and defaults. The two well-formed rows show that good
    // arrays do get through.
    const Case cases[] = {
        {R"({"type": 2, "colorA": [1, 0, 0]})", glm::vec3(0), glm::vec4(1)},
        {R"({"type": 2, "colorA": [1, 0, "x", 1]})", glm::vec3(0), glm::vec4(1)},
        {R"({"type": 2, "colorA": [1, 0, 0, 0.5]})", glm::vec3(0), glm::vec4(1, 0, 0, 0.5f)},
        {R"({"type": 5, "vecA": [1, 2]})", glm::vec3(0), glm::vec4(1)},
        {R"({"type": 5, "vecA": {"x": 1}})", glm::vec3(0), glm::vec4(1)},
        {R"({"type": 5, "vecA": [1, 2, 3]})", glm::vec3(1, 2, 3), glm::vec4(1)},
    };
    for (const Case& c : cases) {
        const VFXModule m = OneModule(c.module);
        EXPECT_EQ(m.vecA, c.vecA) << c.module;
        EXPECT_EQ(m.colorA, c.colorA) << c.module;
    }
}

TEST(VFXSystemFile, ModuleDefaultsTypeBitsAndKeys) {
    const VFXModule none = OneModule("{}");
    EXPECT_EQ(none.type, static_cast<uint8_t>(VFXModuleType::SpawnPositionBox));
    EXPECT_EQ(none.vecA, glm::vec3(0.0f));
    EXPECT_EQ(none.vecB, glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(none.scalarA, 1.0f);
    EXPECT_FLOAT_EQ(none.scalarB, 0.0f);
    // 263 is 256 + 7, so 7 remains. Unlike the renderer, a module type that is too large wraps
    // instead of falling back to 0.
    EXPECT_EQ(OneModule(R"({"type": 263})").type, 7) << "the low 8 bits";

    // The second key value is a number where an array belongs. It becomes white but keeps its
    // place, so values and times stay paired by index.
    const VFXModule curve = OneModule(R"({"type": 17, "keyTimes": [0, 1], "keyValues": [[1, 0, 0, 1], 5], "intA": 2})");
    ASSERT_EQ(curve.keyValues.size(), 2u);
    EXPECT_EQ(curve.keyValues[0], glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(curve.keyValues[1], glm::vec4(1.0f));
    EXPECT_EQ(curve.keyTimes, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(curve.intA, 2);
}

TEST(VFXSystemFile, WrongKindsMakeTheFileUnreadable) {
    // The texts range from broken JSON to a single value of the wrong kind deep inside a module.
    // Null isn't the same as a missing key, and 1 isn't accepted as a boolean; each of these
    // refuses the whole file.
    for (const char* text : {"[]", "5", "{", "", R"({"emitters": [5]})", R"({"emitters": [{"name": 5}]})",
                             R"({"emitters": [{"spawnRate": "fast"}]})", R"({"emitters": [{"modules": [[]]}]})",
                             R"({"emitters": [{"modules": [{"keyTimes": [0, "a"]}]}]})", R"({"loop": 1})",
                             R"({"duration": null})", R"({"emitters": [{"modules": [{"type": "x"}]}]})"})
        EXPECT_FALSE(ReadVFXSystemFile(text).has_value()) << text;
}

TEST(VFXSystemFile, HugeMaxParticlesIsClampedWithOneWarning) {
    test::LogCapture log;
    // 4000000000 still fits in 32 unsigned bits, so it reaches the limit check as itself and the
    // warning can quote it.
    EXPECT_EQ(OneEmitter(R"({"name": "big", "maxParticles": 4000000000})").maxParticles, kMaxVFXParticles);
    EXPECT_EQ(log.Count("[Rendering] VFX emitter 'big': maxParticles 4000000000 is above 65536; using 65536"), 1u);
    EXPECT_EQ(OneEmitter(R"({"maxParticles": 65536})").maxParticles, 65536u);
    // A negative count ends at the upper limit, not at 0, and so does a number far beyond any
    // integer type.
    EXPECT_EQ(OneEmitter(R"({"maxParticles": -1})").maxParticles, kMaxVFXParticles);
    EXPECT_EQ(OneEmitter(R"({"maxParticles": 1e300, "spawnRate": 1e300})").maxParticles, kMaxVFXParticles);
}

TEST(VFXSystemFile, EmitterCountAndParticleTotalAreBoundedWithOneWarningEach) {
    std::string many = R"({"emitters": [)";
    // Eight particles each keep the sum small: the 64 emitters kept ask for only 512, so the limit
    // on the emitter count is the only one reached.
    for (int i = 0; i < 1000; ++i) many += std::string(i ? "," : "") + R"({"maxParticles": 8})";
    many += "]}";
    test::LogCapture log;
    std::optional<VFXSystem> system = ReadVFXSystemFile(many, "many.json");
    ASSERT_TRUE(system);
    EXPECT_EQ(system->emitters.size(), kMaxVFXEmitters);
    EXPECT_EQ(log.Count("[Rendering] VFX many.json: 1000 emitters is above 64; the first 64 are kept"), 1u);

    // The captured lines of the first file are dropped, so that the last check sees only the
    // warnings of the second.
    log.Clear();
    system = ReadVFXSystemFile(
        R"({"emitters": [{"maxParticles": 65536}, {"maxParticles": 60000}, {"maxParticles": 65536}, {"maxParticles": 9}]})",
        "big.json");
    ASSERT_TRUE(system);
    ASSERT_EQ(system->emitters.size(), 4u);
    EXPECT_EQ(system->emitters[1].maxParticles, 60000u);
    // Emitters draw on the total in file order. The first two take 125536 of 131072, so the third
    // gets the remaining 5536 of its 65536.
    EXPECT_EQ(system->emitters[2].maxParticles, 131072u - 65536u - 60000u);
    // Nothing is left for the fourth. It stays in the list with an empty pool, so sub-emitter
    // indices into the list keep their meaning.
    EXPECT_EQ(system->emitters[3].maxParticles, 0u);
    EXPECT_EQ(log.Count("[Rendering] VFX big.json: the emitters ask for more than 131072 particles in all; the later ones "
                        "get fewer"),
              1u);
    EXPECT_FALSE(log.Contains("emitters is above"));
}

TEST(VFXSystemFile, NumbersBeyondTheFloatRangeKeepTheirDefaultsWithOneWarning) {
    test::LogCapture log;
    // Five numbers don't fit a float, whose largest value is about 3.4e38: the duration, the spawn
    // rate, the middle of the light colour, scalarA and the second key time.
    const std::optional<VFXSystem> system = ReadVFXSystemFile(
        R"({"duration": -1e300, "emitters": [{"spawnRate": 1e300, "lightColor": [1, 1e39, 1], "beamWidth": 0.5,
            "modules": [{"scalarA": 1e300, "keyTimes": [0, 1e300]}]}]})",
        "far.json");
    ASSERT_TRUE(system);
    EXPECT_FLOAT_EQ(system->duration, 5.0f);
    const VFXEmitterDesc& e = system->emitters[0];
    EXPECT_FLOAT_EQ(e.spawnRate, 10.0f);
    // One refused component gives up the whole colour.
    EXPECT_EQ(e.lightColor, glm::vec3(1.0f, 0.9f, 0.7f));
    // A refused number doesn't stop the reading of the keys beside it.
    EXPECT_FLOAT_EQ(e.beamWidth, 0.5f);
    EXPECT_FLOAT_EQ(e.modules[0].scalarA, 1.0f);
    // In a list of key times only the refused entry is replaced, by 0, so the list keeps its
    // length.
    EXPECT_EQ(e.modules[0].keyTimes, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(log.Count("[Rendering] VFX 'far.json': 5 numbers beyond the float range refused, defaults kept (first: "
                        "duration = -1e+300)"),
              1u);
}

TEST(VFXSystemFile, SparksIsOneEmitterOfSevenModules) {
    const VFXSystem s = MakeSparksVFXSystem();
    ASSERT_EQ(s.emitters.size(), 1u);
    const VFXEmitterDesc& e = s.emitters[0];
    EXPECT_EQ(e.name, "Sparks");
    EXPECT_EQ(e.maxParticles, 256u);
    EXPECT_FLOAT_EQ(e.spawnRate, 30.0f);
    EXPECT_FLOAT_EQ(e.defaultLifetime, 1.5f);
    // The stored type numbers in list order. The order matters because modules act one after the
    // other.
    const uint8_t types[] = {0, 1, 2, 6, 7, 8, 9};
    ASSERT_EQ(e.modules.size(), std::size(types));
    for (size_t i = 0; i < std::size(types); ++i) EXPECT_EQ(e.modules[i].type, types[i]) << i;
    EXPECT_EQ(e.modules[1].vecB, glm::vec3(1.5f, 4.0f, 1.5f));
    // The index is the place in the list, not the type: place 3 holds type 6, and place 5 below
    // holds type 8.
    EXPECT_FLOAT_EQ(e.modules[3].scalarA, -6.0f);
    EXPECT_EQ(e.modules[5].colorB, glm::vec4(1.0f, 0.2f, 0.1f, 0.0f));
}

// Content paths are relative to the working folder, so the test runs inside its own.
struct VFXSystemLoad : ::testing::Test {
    test::TempDir dir;
    // The working folder belongs to the whole process, so the old one is kept to be put back.
    std::filesystem::path saved;
    void SetUp() override {
        saved = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
    }
    // This also runs after a failed assertion, and before dir is destroyed, so later tests start
    // in the folder they expect.
    void TearDown() override { std::filesystem::current_path(saved); }
};

TEST_F(VFXSystemLoad, FilesLoadOncePerPathAndBadPathsWarnOnce) {
    test::WriteTextFile(dir / "fire.json", R"({"emitters": [{"name": "fire"}]})");
    // Valid JSON with a list at the top: the file is found but refused, which has to give another
    // warning than a missing file.
    test::WriteTextFile(dir / "list.json", "[1, 2]");
    test::LogCapture log;
    VFXManager vfx;
    const uint32_t fire = vfx.FindOrLoadSystem("fire.json");
    ASSERT_NE(fire, kInvalidVFXIndex);
    EXPECT_EQ(vfx.FindOrLoadSystem("fire.json"), fire);
    ASSERT_NE(vfx.GetSystem(fire), nullptr);
    EXPECT_EQ(vfx.GetSystem(fire)->emitters[0].name, "fire");

    // The second round asks for the same bad paths again. The manager remembers the failures, so
    // the counts below stay at one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(vfx.FindOrLoadSystem("missing.json"), kInvalidVFXIndex);
        EXPECT_EQ(vfx.FindOrLoadSystem("list.json"), kInvalidVFXIndex);
    }
    EXPECT_EQ(log.Count("[Rendering] VFX missing.json: not found"), 1u);
    EXPECT_EQ(log.Count("[Rendering] VFX list.json: not a particle system file"), 1u);
    EXPECT_TRUE(vfx.HasFailed("missing.json"));

    // The test wrote no file for this path; the built-in system has to be found under it all the
    // same.
    const uint32_t sparks = vfx.FindOrLoadSystem(kSparksVFXPath);
    ASSERT_NE(sparks, kInvalidVFXIndex);
    EXPECT_EQ(vfx.GetSystem(sparks)->emitters[0].name, "Sparks");
}

} // namespace
} // namespace nyra::rhi
