// The shadow test casters over a real World with fake texture ids: spawning and clearing,
// the shared prelude of the material commands (no world, no renderer, no caster, last caster
// dead), and what each command writes into the caster's MaterialParams.
#include "app/TestCasterCommands.h"

#include <gtest/gtest.h>

#include "core/Console.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {
namespace {

// Holds the world, the hooks and a record of texture loads for the tests below. The hooks look at
// these members when called, so a test can drop the world or switch the renderer off after SetUp
// and the next command sees it.
class TestCasterCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list of casters lives outside this fixture and outlasts a test. Without this call it
        // could hold ids from an earlier test's world, and the totals in the replies would be off.
        ForgetTestCasters();
        world = std::make_unique<core::World>();
        hooks.world = [this] { return world.get(); };
        hooks.textures = [this]() -> std::optional<TestCasterTextures> {
            if (!hasRenderer) return std::nullopt;
            // The ids differ from each other, so a check on a material field shows which texture
            // was picked: 11 is the checker, 12 the wavy normal map, 14 the domes and 15 the hair
            // gradient.
            return TestCasterTextures{11, 12, 13, 14, 15, 16};
        };
        hooks.loadTexture = [this](const std::string& path, bool srgb) -> uint32_t {
            // Each request is kept with its colour space, also when it fails. Just one path loads,
            // as id 42; 0 stands for a failed load.
            loads.push_back(path + (srgb ? " srgb" : " linear"));
            return path == "Textures/good.png" ? 42u : 0u;
        };
    }
    void TearDown() override { ForgetTestCasters(); }
    std::string Run(const std::string& name, std::vector<std::string> args = {}) {
        return RunTestCasterCommand(hooks, name, args);
    }
    // The single MaterialParams of the last added caster.
    MaterialParams* LastMaterial() {
        MaterialParams* found = nullptr;
        world->Each<MeshComponent, MaterialParams>([&](EntityID id, MeshComponent&, MaterialParams& m) {
            if (id == lastAdded) found = &m;
        });
        return found;
    }
    // Finds the new caster by walking the mesh entities and keeping the last id. The callers start
    // with no other mesh entity in the world, so the one visited is the new one.
    EntityID Add(std::vector<std::string> args) {
        Run("r.vsm.testcaster.add", std::move(args));
        world->Each<MeshComponent>([&](EntityID id, MeshComponent&) { lastAdded = id; });
        return lastAdded;
    }

    std::unique_ptr<core::World> world;
    TestCasterHooks hooks;
    bool hasRenderer = true;
    std::vector<std::string> loads;
    EntityID lastAdded{};
};

TEST_F(TestCasterCommandsTest, TheCubeSpawnsMovesAndGoesBeforeItsArgumentsAreChecked) {
    // abc reads as 0 here: Run goes straight to the command, where text that is no number is not
    // refused.
    EXPECT_EQ(Run("r.vsm.testcaster", {"1", "2.5", "abc"}), "r.vsm.testcaster spawned at (1.00, 2.50, 0.00)");
    EXPECT_EQ(world->LiveCount(), 1u);
    world->Each<Transform, MeshComponent>([](EntityID, Transform& t, MeshComponent& m) {
        EXPECT_EQ(t.position, glm::vec3(1.0f, 2.5f, 0.0f));
        EXPECT_EQ(t.scale, glm::vec3(1.0f));
        EXPECT_EQ(m.meshID, 0u);
        EXPECT_TRUE(m.visible && m.useLightmap);
    });
    // Two words: the cube is gone, then the usage text.
    EXPECT_EQ(Run("r.vsm.testcaster", {"1", "2"}), "usage: r.vsm.testcaster <x> <y> <z> | off");
    EXPECT_EQ(world->LiveCount(), 0u);
    Run("r.vsm.testcaster", {"0", "0", "0"});
    EXPECT_EQ(Run("r.vsm.testcaster"), "r.vsm.testcaster off");
    EXPECT_EQ(world->LiveCount(), 0u);
    // The cube is never a material target.
    Run("r.vsm.testcaster", {"0", "0", "0"});
    // The cube is alive at this point, yet the material commands look only at casters made with
    // add.
    EXPECT_EQ(Run("r.vsm.testcaster.hair", {"2"}), "r.vsm.testcaster.hair: no caster to set");
}

TEST_F(TestCasterCommandsTest, AddReadsMeshIdsAndScalesAndClearCountsOnlyLiveCasters) {
    // Mesh 600 is held to 568, and -3 and x become 0. One scale number applies to all axes, and -2
    // falls back to 1. With six words there are only two scale numbers, so 3 is used for all axes
    // and 9 is ignored. With seven words the three scales are taken as they are, negative and zero
    // included.
    struct Case {
        std::vector<std::string> args;
        uint32_t mesh;
        glm::vec3 scale;
        const char* reply;
    } cases[] = {
        {{"1", "2", "3"}, 0, glm::vec3(1), "r.vsm.testcaster.add (1.00, 2.00, 3.00) mesh=0 (total casters = 1)"},
        {{"0", "0", "0", "600", "2"}, 568, glm::vec3(2), "r.vsm.testcaster.add (0.00, 0.00, 0.00) mesh=568 (total casters = 2)"},
        {{"0", "0", "0", "-3", "-2"}, 0, glm::vec3(1), "r.vsm.testcaster.add (0.00, 0.00, 0.00) mesh=0 (total casters = 3)"},
        {{"0", "0", "0", "x", "3", "9"}, 0, glm::vec3(3), "r.vsm.testcaster.add (0.00, 0.00, 0.00) mesh=0 (total casters = 4)"},
        {{"0", "0", "0", "2", "1", "-2", "0"}, 2, glm::vec3(1, -2, 0), "r.vsm.testcaster.add (0.00, 0.00, 0.00) mesh=2 (total casters = 5)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run("r.vsm.testcaster.add", c.args), c.reply);
        // Keeps the last id visited as the caster just added, so the checks below rely on the
        // world walking casters in the order they were made.
        world->Each<Transform, MeshComponent>([&](EntityID id, Transform& t, MeshComponent& m) {
            lastAdded = id;
            (void)t;
            (void)m;
        });
        EXPECT_EQ(world->GetComponent<MeshComponent>(lastAdded)->meshID, c.mesh) << c.reply;
        EXPECT_EQ(world->GetComponent<Transform>(lastAdded)->scale, c.scale) << c.reply;
    }
    EXPECT_EQ(Run("r.vsm.testcaster.add", {"1", "2"}), "usage: r.vsm.testcaster.add <x> <y> <z> [meshID=0] | clear");
    // One caster dies elsewhere: the list still counts it, clear does not.
    world->DestroyEntity(lastAdded);
    EXPECT_EQ(Run("r.vsm.testcaster.add", {"0", "0", "0"}), "r.vsm.testcaster.add (0.00, 0.00, 0.00) mesh=0 (total casters = 6)");
    // Six entries, one of them already dead, give 5 removed. The bare command and the word clear
    // do the same, and the second finds an empty list.
    EXPECT_EQ(Run("r.vsm.testcaster.add"), "r.vsm.testcaster.add cleared (5 removed)");
    EXPECT_EQ(world->LiveCount(), 0u);
    EXPECT_EQ(Run("r.vsm.testcaster.add", {"clear"}), "r.vsm.testcaster.add cleared (0 removed)");
}

TEST_F(TestCasterCommandsTest, MaterialCommandsShareOnePrelude) {
    // Steps through the failures one at a time: no world, no renderer, no caster, then bad
    // arguments and a dead caster. Where both the renderer and a caster are absent, the renderer
    // is the one reported.
    world.reset();
    EXPECT_EQ(Run("r.vsm.testcaster"), "no ECS world");
    EXPECT_EQ(Run("r.vsm.testcaster.add", {"0", "0", "0"}), "no ECS world");
    EXPECT_EQ(Run("r.vsm.testcaster.mat", {"1", "1", "1"}), "no ECS world");
    world = std::make_unique<core::World>();
    hasRenderer = false;
    EXPECT_EQ(Run("r.vsm.testcaster.albedotex", {"1"}), "no renderer");
    EXPECT_EQ(Run("r.vsm.testcaster.loadtex", {"a.png"}), "no renderer");
    // A command without textures passes on to the caster check.
    EXPECT_EQ(Run("r.vsm.testcaster.mat", {"1", "1", "1"}), "r.vsm.testcaster.mat: no caster to set");
    hasRenderer = true;
    EXPECT_EQ(Run("r.vsm.testcaster.albedotex", {"1"}), "r.vsm.testcaster.albedotex: no caster to set");
    const EntityID caster = Add({"0", "0", "0"});
    EXPECT_EQ(Run("r.vsm.testcaster.uvtransform", {"1", "1", "0"}), "usage: r.vsm.testcaster.uvtransform <sU> <sV> <oU> <oV> [rotDeg]");
    EXPECT_EQ(Run("r.vsm.testcaster.loadtex"), "usage: r.vsm.testcaster.loadtex [slot] <path>");
    EXPECT_EQ(world->GetComponent<MaterialParams>(caster), nullptr); // no failure adds one
    world->DestroyEntity(caster);
    EXPECT_EQ(Run("r.vsm.testcaster.mat", {"1", "1", "1"}), "r.vsm.testcaster.mat: last caster not alive");
    EXPECT_EQ(Run("r.vsm.testcaster.loadtex", {"Textures/good.png"}), "r.vsm.testcaster.loadtex: last caster not alive");
    // A dead caster is noticed before the file is asked for, so no texture is loaded that nothing
    // would use.
    EXPECT_TRUE(loads.empty());
}

TEST_F(TestCasterCommandsTest, EachMaterialCommandWritesItsFields) {
    const EntityID caster = Add({"0", "0", "0"});
    // The rows share one caster and run in order, so a later one can overwrite an earlier one. Odd
    // input is covered on the way: off does not switch normaltex off, x reads as 0, and a hair
    // value of -4 and a sharpness of -1 are raised to 0. heighttex without a second number uses
    // scale 0.20, and a fade start of 1.5 without an end is reported as 0.0-0.0.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* reply;
    } cases[] = {
        {"r.vsm.testcaster.albedotex", {"1"}, "r.vsm.testcaster.albedotex = checker"},
        {"r.vsm.testcaster.normaltex", {"off"}, "r.vsm.testcaster.normaltex = wavy"},
        {"r.vsm.testcaster.ormtex", {"1"}, "r.vsm.testcaster.ormtex = checker"},
        {"r.vsm.testcaster.emissivetex", {"1"}, "r.vsm.testcaster.emissivetex = checker"},
        {"r.vsm.testcaster.aotex", {"1"}, "r.vsm.testcaster.aotex = checker"},
        {"r.vsm.testcaster.detailrough", {"1"}, "r.vsm.testcaster.detailrough = checker"},
        {"r.vsm.testcaster.emissive", {"1", "0.5", "x"}, "r.vsm.testcaster.emissive (1.00, 0.50, 0.00)"},
        {"r.vsm.testcaster.hair", {"-4"}, "r.vsm.testcaster.hair = 0.0"},
        {"r.vsm.testcaster.basecolor", {"0.2", "0.3", "0.4"}, "r.vsm.testcaster.basecolor (0.20, 0.30, 0.40)"},
        {"r.vsm.testcaster.heighttex", {"1"}, "r.vsm.testcaster.heighttex = domes (scale 0.20)"},
        {"r.vsm.testcaster.detailnormal", {"1", "4", "1.5"}, "r.vsm.testcaster.detailnormal = wavy (tiling 4.0, fade 0.0-0.0)"},
        {"r.vsm.testcaster.detailalbedo", {"1", "3"}, "r.vsm.testcaster.detailalbedo = checker (tiling 3.0)"},
        {"r.vsm.testcaster.uvtransform", {"2", "3", "0.5", "0.25", "90"},
         "r.vsm.testcaster.uvtransform = scale(2.00, 3.00) offset(0.50, 0.25) rot 90.0 deg"},
        {"r.vsm.testcaster.layerblend", {"0.5"}, "r.vsm.testcaster.layerblend = 0.50"},
        {"r.vsm.testcaster.triplanar", {"0", "-1"}, "r.vsm.testcaster.triplanar = 0.00 (off) (sharpness 0.0)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.name, c.args), c.reply) << c.name;
    const MaterialParams& m = *world->GetComponent<MaterialParams>(caster);
    EXPECT_EQ(m.albedoTexture, 11u);
    EXPECT_EQ(m.normalTexture, 12u);
    EXPECT_EQ(m.ormTexture, 13u);
    EXPECT_EQ(m.emissiveTexture, 11u);
    EXPECT_EQ(m.aoTexture, 11u);
    EXPECT_EQ(m.detailRoughnessTexture, 11u);
    EXPECT_EQ(m.emissive, glm::vec3(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(m.baseColor, glm::vec4(0.2f, 0.3f, 0.4f, 1.0f));
    EXPECT_EQ(m.heightTexture, 14u);
    EXPECT_EQ(m.detailNormalTexture, 12u);
    // detailnormal wrote 4 and detailalbedo then 3 into the same tiling field, so the later row
    // wins.
    EXPECT_FLOAT_EQ(m.detailTiling, 3.0f);
    // Degrees go in and radians are stored: 90 becomes about 1.5708.
    EXPECT_FLOAT_EQ(m.uvRotation, 90.0f * 3.14159265f / 180.0f);
    // No layer texture was named; the blend of 0.5 brought in the checker for it.
    EXPECT_EQ(m.layerTexture, 11u);
    EXPECT_FLOAT_EQ(m.layerBlend, 0.5f);

    // Off forms: layerblend 0 keeps the height map; detailnormal 0 resets the shared tiling.
    EXPECT_EQ(Run("r.vsm.testcaster.layerblend", {"0"}), "r.vsm.testcaster.layerblend = 0.00");
    EXPECT_EQ(Run("r.vsm.testcaster.detailnormal", {"0"}), "r.vsm.testcaster.detailnormal = none (tiling 8.0, fade 0.0-0.0)");
    EXPECT_EQ(Run("r.vsm.testcaster.heighttex", {"0"}), "r.vsm.testcaster.heighttex = none (scale 0.00)");
    EXPECT_EQ(Run("r.vsm.testcaster.hairgradient", {"1"}), "r.vsm.testcaster.hairgradient = on");
    // Both gradient commands write the albedo texture: hairgradient replaces the checker 11 with
    // 15, and grassgradient 0 then clears that 15, although another command set it.
    EXPECT_EQ(world->GetComponent<MaterialParams>(caster)->albedoTexture, 15u);
    EXPECT_EQ(Run("r.vsm.testcaster.grassgradient", {"0"}), "r.vsm.testcaster.grassgradient = off");
    const MaterialParams& off = *world->GetComponent<MaterialParams>(caster);
    EXPECT_EQ(off.layerTexture, 0u);
    EXPECT_EQ(off.heightTexture, 0u);
    EXPECT_FLOAT_EQ(off.detailTiling, 8.0f);
    EXPECT_EQ(off.albedoTexture, 0u);

    // mat rebuilds the whole component: the textures return to none.
    Run("r.vsm.testcaster.albedotex", {"1"});
    // The fourth to sixth numbers are transmission, metallic and roughness: 2 is held to 1, -1 to
    // 0, and 0.3 passes.
    EXPECT_EQ(Run("r.vsm.testcaster.mat", {"1", "0.5", "0.25", "2", "-1", "0.3"}),
              "r.vsm.testcaster.mat baseColor=(1.00,0.50,0.25) transmission=1.00");
    const MaterialParams& rebuilt = *world->GetComponent<MaterialParams>(caster);
    EXPECT_EQ(rebuilt.albedoTexture, 0u);
    EXPECT_EQ(rebuilt.normalTexture, 0u);
    EXPECT_FLOAT_EQ(rebuilt.metallic, 0.0f);
    EXPECT_FLOAT_EQ(rebuilt.roughness, 0.3f);
}

TEST_F(TestCasterCommandsTest, LoadtexPicksTheSlotAndColourSpaceAndLeavesTheCasterOnFailure) {
    const EntityID caster = Add({"0", "0", "0"});
    EXPECT_EQ(Run("r.vsm.testcaster.loadtex", {"Textures/missing.png"}), "r.vsm.testcaster.loadtex: failed to load Textures/missing.png");
    // The load is tried before the material is added, so a missing file leaves the caster without
    // one.
    EXPECT_EQ(world->GetComponent<MaterialParams>(caster), nullptr);
    // With more than one word the first names the slot and the second the path; the third is
    // ignored.
    EXPECT_EQ(Run("r.vsm.testcaster.loadtex", {"normal", "Textures/good.png", "extra"}),
              "r.vsm.testcaster.loadtex: normal <- Textures/good.png (ID 42)");
    EXPECT_EQ(world->GetComponent<MaterialParams>(caster)->normalTexture, 42u);
    // A path with a blank: the first part is the slot, which means the albedo texture.
    EXPECT_EQ(Run("r.vsm.testcaster.loadtex", {"My", "Textures/good.png"}), "r.vsm.testcaster.loadtex: My <- Textures/good.png (ID 42)");
    EXPECT_EQ(world->GetComponent<MaterialParams>(caster)->albedoTexture, 42u);
    Run("r.vsm.testcaster.loadtex", {"orm", "Textures/good.png"});
    Run("r.vsm.testcaster.loadtex", {"emissive", "Textures/good.png"});
    EXPECT_EQ(world->GetComponent<MaterialParams>(caster)->emissiveTexture, 42u);
    // Colour textures (albedo, emissive) load as sRGB; normal and ORM maps hold data, which an
    // sRGB decode would distort, so they load as linear. The list also fixes one request per
    // command, with the failed one first.
    const std::vector<std::string> expected = {"Textures/missing.png srgb", "Textures/good.png linear",
                                               "Textures/good.png srgb", "Textures/good.png linear", "Textures/good.png srgb"};
    EXPECT_EQ(loads, expected);
}

TEST_F(TestCasterCommandsTest, RegisteredCommandsReplaceTheStandIns) {
    RegisterTestCasterCommands(hooks);
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("r.vsm.testcaster 0 1 0"), "r.vsm.testcaster spawned at (0.00, 1.00, 0.00)");
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("r.vsm.testcaster.hair 1"), "r.vsm.testcaster.hair: no caster to set");
    // Empty hooks replace the ones that point into this fixture. A world hook that is not set is
    // treated as no world.
    RegisterTestCasterCommands({});
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("r.vsm.testcaster 0 1 0"), "no ECS world");
}

// The registered commands refuse a number that is not finite before it reaches a transform or a
// material, and hold a huge one within the renderer's range.
TEST_F(TestCasterCommandsTest, NonFiniteNumbersNeverReachTheCaster) {
    RegisterTestCasterCommands(hooks);
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    EXPECT_EQ(console.Execute("r.vsm.testcaster 0 nan 0"), "r.vsm.testcaster: nan is not a finite number");
    EXPECT_EQ(console.Execute("r.vsm.testcaster inf 1 0"), "r.vsm.testcaster: inf is not a finite number");
    // 1e300 is finite but far beyond what a float can hold, so it is brought down to 1000000 and
    // accepted instead of turning into infinity.
    EXPECT_EQ(console.Execute("r.vsm.testcaster 1e300 1 0"), "r.vsm.testcaster spawned at (1000000.00, 1.00, 0.00)");
    // There is no material caster here, so the reply also shows that the number is checked before
    // the caster.
    EXPECT_EQ(console.Execute("r.vsm.testcaster.hair nan"), "r.vsm.testcaster.hair: nan is not a finite number");
}

} // namespace
} // namespace nyra::app
