#include "world/Scene.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "SceneTestWorlds.h"
#include "TestSupport.h"
#include "WorldTestAccess.h"
#include "core/Files.h"
#include "world/Components.h"
#include "world/World.h"

using namespace nyra;
using nyra::core::World;

namespace {

const char* kCube = R"({"Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}})";

std::string Entity(const std::string& extra) {
    std::string text = kCube;
    if (!extra.empty()) text.insert(text.size() - 1, ", " + extra);
    return text;
}

std::string SceneOf(const std::vector<std::string>& entities, const std::string& rootExtra = "") {
    std::string text = "{\"version\": 2, \"entities\": [";
    for (size_t i = 0; i < entities.size(); ++i) text += (i ? ", " : "") + entities[i];
    text += "]" + (rootExtra.empty() ? "" : ", " + rootExtra) + "}";
    return text;
}

// A world with something in it, to prove a refused file leaves it alone.
void Populate(World& world) {
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    world.AddComponent(e, Name::Make("Existing"));
    WorldSettings settings;
    settings.timeScale = 0.25f;
    world.SetResource(settings);
}

struct ChildParent {
    EntityID child;
    EntityID parent;
};

} // namespace

// ---- Saving ----------------------------------------------------------------------------------

TEST(SceneFiles, EmptyWorldSavesVersionAndAnEmptyArray) {
    World world;
    EXPECT_EQ(core::WriteSceneText(world), "{\n  \"entities\": [],\n  \"version\": 2\n}");
    world.GetResource<WorldSettings>();
    EXPECT_NE(core::WriteSceneText(world).find("\"worldSettings\": {"), std::string::npos);
}

TEST(SceneFiles, OnlyTransformEntitiesOutsideNotSerializedAreSaved) {
    World world;
    const EntityID plain = world.CreateEntity();
    world.AddComponent(plain, Name::Make("NoTransform"));
    const EntityID hidden = world.CreateEntity();
    world.AddComponent(hidden, Transform{});
    world.AddComponent(hidden, NotSerialized{});
    const EntityID kept = world.CreateEntity();
    world.AddComponent(kept, Transform{});
    const std::string text = core::WriteSceneText(world);
    EXPECT_EQ(text.find("NoTransform"), std::string::npos);
    EXPECT_NE(text.find("\"id\": 2"), std::string::npos);
    EXPECT_EQ(text.find("\"id\": 1"), std::string::npos);
}

TEST(SceneFiles, SaveWritesAtomicallyAndReportsAFailedWrite) {
    test::TempDir dir;
    const std::string path = dir / "Level.json";
    World world;
    test::BuildEveryKindWorld(world);
    ASSERT_TRUE(core::SaveScene(world, path));
    const std::optional<std::string> before = core::ReadWholeFile(path);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, core::WriteSceneText(world));

    world.DestroyEntity(world.EntityAtIndex(0));
    test::LogCapture log;
    core::detail::g_FailAtomicWriteAt = "rename";
    const bool saved = core::SaveScene(world, path);
    core::detail::g_FailAtomicWriteAt = nullptr;
    EXPECT_FALSE(saved);
    EXPECT_TRUE(log.Contains("[Core] Failed to open file for writing: " + path));
    EXPECT_FALSE(log.Contains("Scene saved"));
    EXPECT_EQ(core::ReadWholeFile(path), before);
}

// ---- Loading ---------------------------------------------------------------------------------

TEST(SceneFiles, ParentLinksAreRebuiltThroughTheFileIds) {
    // The child comes first and names its parent by a file id that is not its new index.
    const std::string text = SceneOf({Entity(R"("id": 40, "parent": 90, "Name": "Child")"),
                                      Entity(R"("id": 90, "Name": "Parent")"),
                                      Entity(R"("id": 41, "parent": 12, "Name": "Orphan")"),
                                      R"({"id": 12, "Name": "NoTransform"})",
                                      Entity(R"("id": 42, "parent": 42, "Name": "Self")")});
    World world;
    world.CreateEntity(); // shift the new indices away from 0
    std::vector<EntityID> created;
    ASSERT_TRUE(core::LoadSceneText(world, text, "links.json", core::SceneLoadMode::Add, &created));
    ASSERT_EQ(created.size(), 4u);
    EXPECT_EQ(world.GetComponent<Parent>(created[0])->entity, created[1]);
    EXPECT_FALSE(world.HasComponent<Parent>(created[2]));
    EXPECT_FALSE(world.HasComponent<Parent>(created[3]));
    EXPECT_EQ(world.GetChildren(created[1].index), std::vector<EntityID>{created[0]});
}

TEST(SceneFiles, SaveClearLoadKeepsTheParentPair) {
    World world;
    const EntityID parent = world.CreateEntity();
    world.AddComponent(parent, Transform{});
    const EntityID child = world.CreateEntity();
    world.AddComponent(child, Transform{});
    world.AddComponent(child, Name::Make("Child"));
    world.SetParent(child, parent);
    const std::string text = core::WriteSceneText(world);

    World other;
    for (int i = 0; i < 5; ++i) other.CreateEntity();
    std::vector<EntityID> created;
    ASSERT_TRUE(core::LoadSceneText(other, text, "pair.json", core::SceneLoadMode::Replace, &created));
    EXPECT_EQ(other.LiveCount(), 2);
    ASSERT_EQ(created.size(), 2u);
    const EntityID newChild = other.HasComponent<Name>(created[0]) ? created[0] : created[1];
    const EntityID newParent = newChild == created[0] ? created[1] : created[0];
    EXPECT_EQ(other.GetComponent<Parent>(newChild)->entity, newParent);
}

TEST(SceneFiles, VersionIsNotReadAndSettingsReplaceTheResource) {
    for (const char* version : {"\"version\": 1, ", "", "\"version\": \"x\", "}) {
        World world;
        Populate(world);
        const std::string text = std::string("{") + version + R"("entities": [], "worldSettings": {"killZ": -5}})";
        ASSERT_TRUE(core::LoadSceneText(world, text, "v.json"));
        EXPECT_EQ(world.GetResource<WorldSettings>().killZ, -5.0f);
        EXPECT_EQ(world.GetResource<WorldSettings>().timeScale, 1.0f); // the default, not 0.25
    }
    World world;
    Populate(world);
    ASSERT_TRUE(core::LoadSceneText(world, R"({"entities": []})", "none.json"));
    EXPECT_EQ(world.GetResource<WorldSettings>().timeScale, 0.25f);
}

TEST(SceneFiles, NumbersBeyondTheFloatRangeKeepTheirDefaultsWithOneWarning) {
    World world;
    test::LogCapture log;
    std::vector<EntityID> created;
    ASSERT_TRUE(core::LoadSceneText(world, R"({"worldSettings": {"killZ": -1e300, "timeScale": 0.5},
        "entities": [{"id": 1, "Transform": {"position": [1e39, 2, 3], "rotation": [0, 0, 0, 1], "scale": [2, 2, 1e300]}}]})",
                                    "far.json", core::SceneLoadMode::Add, &created));
    ASSERT_EQ(created.size(), 1u);
    const Transform& t = *world.GetComponent<Transform>(created[0]);
    EXPECT_EQ(t.position, glm::vec3(0.0f, 2.0f, 3.0f));
    EXPECT_EQ(t.scale, glm::vec3(2.0f, 2.0f, 1.0f));
    EXPECT_EQ(world.GetResource<WorldSettings>().killZ, WorldSettings{}.killZ);
    EXPECT_EQ(world.GetResource<WorldSettings>().timeScale, 0.5f);
    // Counted once though the entities are read twice (checked, then applied).
    EXPECT_EQ(log.Count("[Core] Scene file 'far.json': 3 numbers beyond the float range refused, defaults kept (first: "
                        "-1e+300)"),
              1u);
}

// A literal beyond every double (the JSON library refuses it, and with it the whole file) is
// refused like any other number beyond the float range; the same text inside a string stays.
TEST(SceneFiles, NumbersBeyondEveryDoubleAreRefusedLikeTheRest) {
    World world;
    test::LogCapture log;
    std::vector<EntityID> created;
    ASSERT_TRUE(core::LoadSceneText(world, R"({"worldSettings": {"killZ": 1e999, "timeScale": 0.5},
        "entities": [{"id": 1, "Name": "at 1e999", "Transform": {"position": [-1E+999, 2, 3], "rotation": [0, 0, 0, 1],
        "scale": [2, 2, 1e-999]}}]})",
                                    "huge.json", core::SceneLoadMode::Add, &created));
    ASSERT_EQ(created.size(), 1u);
    const Transform& t = *world.GetComponent<Transform>(created[0]);
    EXPECT_EQ(t.position, glm::vec3(0.0f, 2.0f, 3.0f));
    EXPECT_EQ(t.scale, glm::vec3(2.0f, 2.0f, 0.0f)) << "a literal too small for a double reads as 0";
    EXPECT_EQ(world.GetComponent<Name>(created[0])->View(), "at 1e999");
    EXPECT_EQ(world.GetResource<WorldSettings>().killZ, WorldSettings{}.killZ);
    EXPECT_EQ(world.GetResource<WorldSettings>().timeScale, 0.5f);
    EXPECT_EQ(log.Count("[Core] Scene file 'huge.json': 2 numbers beyond the float range refused, defaults kept"), 1u);
    EXPECT_EQ(log.Count("number overflow"), 0u);
}

TEST(SceneFiles, ContentPathsStayInsideTheContentRoot) {
    test::TempDir dir;
    const std::string path = dir / "Level.json";
    test::WriteTextFile(path, SceneOf({kCube}));
    World world;
    test::LogCapture log;
    EXPECT_FALSE(core::LoadScene(world, path)); // absolute: content may not name it
    EXPECT_TRUE(log.Contains("[Asset] VFS: refusing content path"));
    EXPECT_TRUE(log.Contains("[Core] Failed to open scene file: " + path));
    EXPECT_FALSE(core::LoadScene(world, "../" + std::filesystem::path(path).filename().string()));
    EXPECT_TRUE(core::LoadScene(world, path, core::FileOrigin::User));
    EXPECT_EQ(world.LiveCount(), 1);
}

TEST(SceneFiles, JsonFilesAreReplacedOnlyWhenTheyParse) {
    test::TempDir dir;
    test::WriteTextFile(dir / "good.json", R"({"a": 1})");
    test::WriteTextFile(dir / "bad.json", R"({"a": 1 /* no comments */})");
    nlohmann::json value = "untouched";
    test::LogCapture log;
    EXPECT_FALSE(core::LoadJsonFile(dir / "missing.json", value, core::FileOrigin::User));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(core::LoadJsonFile(dir / "bad.json", value, core::FileOrigin::User));
    EXPECT_TRUE(log.Contains("[Core] Failed to parse JSON '" + dir / "bad.json" + "': "));
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(core::LoadJsonFile(dir / "good.json", value, core::FileOrigin::User));
    EXPECT_EQ(value["a"], 1);
}

TEST(SceneFiles, ALaterDuplicateFileIdTakesTheLink) {
    World world;
    std::vector<EntityID> created;
    ASSERT_TRUE(core::LoadSceneText(world, SceneOf({Entity(R"("id": 1)"), Entity(R"("id": 1)"), Entity(R"("parent": 1)")}),
                                    "dup.json", core::SceneLoadMode::Add, &created));
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(world.GetComponent<Parent>(created[2])->entity, created[1]);
}

// Every refused file: its log line, and the world byte for byte as before.
TEST(SceneFiles, MalformedScenesAreRefusedWithTheirKeyAndChangeNothing) {
    struct Case {
        const char* name;
        std::string text;
        std::string line;
    };
    const std::string prefix = "[Core] Scene file 'bad.json' rejected: ";
    const Case cases[] = {
        {"unterminated", "{\"entities\": [", "[Core] Failed to parse JSON 'bad.json': "},
        {"comment", "{\"entities\": [] // none\n}", "[Core] Failed to parse JSON 'bad.json': "},
        {"no entities", "{\"version\": 2}", "[Core] Scene file has no entities array ('bad.json')"},
        {"entities object", "{\"entities\": {}}", "[Core] Scene file has no entities array"},
        {"root array", "[]", "[Core] Scene file has no entities array"},
        {"settings key", SceneOf({kCube}, R"("worldSettings": {"timeScale": "fast"})"),
         prefix + "worldSettings.timeScale is not a number"},
        {"settings vector", SceneOf({}, R"("worldSettings": {"gravity": [0, "down", 0]})"),
         prefix + "worldSettings.gravity holds an element that is not a number"},
        {"transform kind", SceneOf({R"({"Transform": [0, 0, 0]})"}), prefix + "entities[0].Transform is not an object"},
        {"no position", SceneOf({R"({"Transform": {"rotation": [1,0,0,0], "scale": [1,1,1]}})"}),
         prefix + "entities[0].Transform.position is missing"},
        {"short rotation", SceneOf({R"({"Transform": {"position": [0,0,0], "rotation": [1,0,0], "scale": [1,1,1]}})"}),
         prefix + "entities[0].Transform.rotation needs an array of at least 4 numbers"},
        {"text position", SceneOf({R"({"Transform": {"position": ["0",0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}})"}),
         prefix + "entities[0].Transform.position needs an array of at least 3 numbers"},
        {"second entity", SceneOf({kCube, Entity(R"("Camera": {"fov": "wide"})")}),
         prefix + "entities[1].Camera.fov is not a number"},
        {"material required", SceneOf({Entity(R"("MaterialParams": {"baseColor": [1,1,1,1], "metallic": 0, "ao": 1, "emissive": [0,0,0]})")}),
         prefix + "entities[0].MaterialParams.roughness is missing"},
        {"flag kind", SceneOf({Entity(R"("MeshComponent": {"meshID": 1, "materialID": 0, "visible": 1})")}),
         prefix + "entities[0].MeshComponent.visible is not a boolean"},
        {"mass kind", SceneOf({Entity(R"("RigidBody": {"mass": null, "friction": "high"})")}),
         prefix + "entities[0].RigidBody.friction is not a number"},
        {"shape kind", SceneOf({Entity(R"("RigidBody": {"shape": 1})")}), prefix + "entities[0].RigidBody.shape is not an object"},
        {"short half", SceneOf({Entity(R"("RigidBody": {"shape": {"type": 1, "half": [1, 1]}})")}),
         prefix + "entities[0].RigidBody.shape.half needs an array of at least 3 numbers"},
        {"script path", SceneOf({Entity(R"("Script": {"path": 3})")}), prefix + "entities[0].Script.path is not a string"},
        {"camera kind", SceneOf({Entity(R"("Camera": [])")}), prefix + "entities[0].Camera is not an object"},
        {"vfx path", SceneOf({Entity(R"("VFX": {"path": []})")}), prefix + "entities[0].VFX.path is not a string"},
        {"layer kind", SceneOf({Entity(R"("layer": "3")")}), prefix + "entities[0].layer is not a number"},
        {"replicated kind", SceneOf({Entity(R"("Replicated": true)")}), prefix + "entities[0].Replicated is not a number"},
        {"id kind", SceneOf({Entity(R"("id": "a")")}), prefix + "entities[0].id is not a number"},
        {"parent kind", SceneOf({Entity(R"("id": 1)"), Entity(R"("parent": [1])")}),
         prefix + "entities[1].parent is not a number"},
        {"spot required", SceneOf({Entity(R"("SpotLight": {"position": [0,0,0], "direction": [0,-1,0], "color": [1,1,1], "intensity": 1, "range": 5, "innerConeAngle": 10})")}),
         prefix + "entities[0].SpotLight.outerConeAngle is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        Populate(world);
        const std::string before = core::WriteSceneText(world);
        test::LogCapture log;
        EXPECT_FALSE(core::LoadSceneText(world, c.text, "bad.json"));
        EXPECT_TRUE(log.Contains(c.line)) << (log.Lines().empty() ? "" : log.Lines().front().Line());
        EXPECT_EQ(world.LiveCount(), 1);
        EXPECT_EQ(core::WriteSceneText(world), before);
        EXPECT_FALSE(log.Contains("Scene loaded"));
    }
}

TEST(SceneFiles, ElementsThatAreNoEntitiesAreSkippedQuietly) {
    World world;
    test::LogCapture log;
    ASSERT_TRUE(core::LoadSceneText(world, SceneOf({"3", "null", R"({"Name": "x"})", kCube}), "skip.json"));
    EXPECT_EQ(world.LiveCount(), 1);
    EXPECT_TRUE(log.Contains("[Core] Scene loaded from 'skip.json' (1 entities)"));
}

TEST(SceneFiles, RefusedSaveSlotLeavesTheWorldAsItWas) {
    test::TempDir dir;
    const std::string path = dir / "slot.sav";
    test::WriteTextFile(path, SceneOf({kCube, Entity(R"("Door": {"isOpen": "yes"})")}));
    World world;
    Populate(world);
    const std::string before = core::WriteSceneText(world);
    test::LogCapture log;
    EXPECT_FALSE(core::SceneLoadCallback(world, path));
    EXPECT_TRUE(log.Contains("entities[1].Door.isOpen is not a boolean"));
    EXPECT_EQ(core::WriteSceneText(world), before);

    test::WriteTextFile(path, SceneOf({kCube, kCube}));
    EXPECT_TRUE(core::SceneLoadCallback(world, path));
    EXPECT_EQ(world.LiveCount(), 2);
    EXPECT_EQ(world.GetResource<WorldSettings>().timeScale, 0.25f); // resources are kept
}

// ---- Prefabs ---------------------------------------------------------------------------------

TEST(Prefabs, RootsAreTriedInOrder) {
    struct Case {
        const char* name;
        std::string text;
        const char* rootName;
        int entities;
    };
    const Case cases[] = {
        {"entities array",
         SceneOf({Entity(R"("id": 1, "Name": "Root")"), Entity(R"("id": 2, "parent": 1, "Name": "Arm")")}), "Root", 2},
        {"entity key", std::string(R"({"entity": )") + Entity(R"("Name": "Single")") + "}", "Single", 1},
        {"root itself", R"({"entities": [], "Name": "Bare", "Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}})",
         "Bare", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        const EntityID root = core::InstantiatePrefabText(world, c.text, "Prefabs/Thing.json");
        ASSERT_TRUE(root.IsValid());
        EXPECT_EQ(world.LiveCount(), c.entities);
        EXPECT_EQ(world.GetComponent<Name>(root)->View(), c.rootName);
        EXPECT_EQ(world.GetComponent<PrefabInstance>(root)->View(), "Prefabs/Thing.json");
        EXPECT_FALSE(world.HasComponent<Parent>(root));
    }
}

TEST(Prefabs, TwoInstancesAreIndependent) {
    test::TempDir dir;
    test::WriteTextFile(dir / "Prefabs/Crate.json",
                        SceneOf({Entity(R"("id": 5, "Name": "Crate")"), Entity(R"("id": 6, "parent": 5)")}));
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.Path());
    World world;
    const EntityID a = core::InstantiatePrefab(world, "Prefabs/Crate.json");
    const EntityID b = core::InstantiatePrefab(world, "Prefabs/Crate.json");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
    EXPECT_NE(a, b);
    EXPECT_EQ(world.LiveCount(), 4);
    EXPECT_EQ(world.GetChildren(a.index).size(), 1u);
    EXPECT_EQ(world.GetChildren(b.index).size(), 1u);
    EXPECT_EQ(world.GetComponent<PrefabInstance>(b)->View(), "Prefabs/Crate.json");
}

TEST(Prefabs, FailuresReturnTheNullIdAndLeaveTheWorld) {
    struct Case {
        const char* name;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"no entity", R"({"entities": [], "Name": "x"})", "[Core] InstantiatePrefab: 'p.json' has no valid entity"},
        {"array root", "[1]", "[Core] InstantiatePrefab: 'p.json' has no valid entity"},
        {"parse error", "{", "[Core] InstantiatePrefab: cannot open 'p.json'"},
        {"bad single", std::string(R"({"entity": )") + Entity(R"("Pickup": {"quantity": "two"})") + "}",
         "[Core] Prefab file 'p.json' rejected: entity.Pickup.quantity is not a number"},
        {"bad member", SceneOf({kCube, Entity(R"("Character": {"class": {}})")}),
         "[Core] Prefab file 'p.json' rejected: entities[1].Character.class is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        Populate(world);
        test::LogCapture log;
        EXPECT_FALSE(core::InstantiatePrefabText(world, c.text, "p.json").IsValid());
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(world.LiveCount(), 1);
    }
    World world;
    test::LogCapture log;
    EXPECT_FALSE(core::InstantiatePrefab(world, "Prefabs/Missing.json").IsValid());
    EXPECT_TRUE(log.Contains("[Core] InstantiatePrefab: cannot open 'Prefabs/Missing.json'"));
}

// ---- Paths -----------------------------------------------------------------------------------

TEST(ScenePaths, SidecarSitsBesideTheSceneOrInsideAPartition) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "Open");
    EXPECT_EQ(core::SceneSidecarPath("Scenes/Level1.json"), "Scenes/Level1.sidecar.json");
    EXPECT_EQ(core::SceneSidecarPath("Level1.json"), "Level1.sidecar.json");
    EXPECT_EQ(core::SceneSidecarPath("Big.ofpa"), "Big.ofpa/sidecar.json");
    EXPECT_EQ(core::SceneSidecarPath(dir / "Open"), dir / "Open/sidecar.json");
    EXPECT_TRUE(core::IsPartitionedScenePath("World/Big.ofpa"));
    EXPECT_FALSE(core::IsPartitionedScenePath("World/Big.OFPA"));
    EXPECT_FALSE(core::IsPartitionedScenePath(dir / "Missing"));
}

TEST(SceneFiles, ALongChainListedChildFirstLoadsWithLinearWork) {
    // 20,000 entities, each the parent of the one listed before it: every link hangs the chain
    // loaded so far under a new parent. Marking that subtree dirty again at every link would
    // visit 200 million entities; each entity needs marking once.
    constexpr int kCount = 20000;
    for (const bool childFirst : {false, true}) {
        SCOPED_TRACE(childFirst ? "child first" : "parent first");
        std::vector<std::string> entities;
        for (int n = 0; n < kCount; ++n) {
            const int id = childFirst ? kCount - n : n + 1;  // entity id's parent is id - 1
            entities.push_back(Entity("\"id\": " + std::to_string(id) +
                                      (id > 1 ? ", \"parent\": " + std::to_string(id - 1) : std::string())));
        }
        World world;
        std::vector<EntityID> created;
        ASSERT_TRUE(core::LoadSceneText(world, SceneOf(entities), "chain.json", core::SceneLoadMode::Add, &created));
        ASSERT_EQ(created.size(), size_t{kCount});
        EXPECT_LE(core::WorldTestAccess::DirtyMarksVisited(world), uint64_t{2} * kCount);
        // The deepest entity hangs kCount - 1 links below the root.
        EntityID walk = created[childFirst ? 0 : kCount - 1];
        int depth = 0;
        while (const Parent* parent = world.GetComponent<Parent>(walk)) {
            walk = parent->entity;
            ++depth;
        }
        EXPECT_EQ(depth, kCount - 1);
    }
}
