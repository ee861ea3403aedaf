/*
 * Pins down the JSON form of scene entities and world settings: which keys are written, how
 * numbers and text are converted, what a missing key means, and which input is skipped or refused.
 * Most tests read an object into a fresh World, look at the component records it filled, and often
 * write the entity back to compare. Whole scenes are checked against two fixture files, one
 * produced by the writer and one written by hand, so an error shared by reader and writer still
 * shows. Entity ids change on loading, so comparisons first map file ids to new ones. Custom
 * components go through a process-wide registry, which the test using it clears at its end.
 */
#include "world/SceneJson.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "SceneTestWorlds.h"
#include "TestSupport.h"
#include "world/Components.h"
#include "world/Scene.h"
#include "world/World.h"

using namespace nyra;
using nlohmann::json;
using nyra::core::World;

namespace {

// The path points into the source tree, so regenerating the golden file changes the checked-in
// fixture itself.
const std::string kGoldenPath = std::string(NYRA_TEST_SOURCE_DIR) + "/fixtures/golden_scene.json";

// Binary mode keeps line endings as they are, which a byte comparison needs. A missing file gives
// an empty string, so callers check for that first.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads one entity object into a fresh entity of `world`; fails the test when refused.
EntityID ReadInto(World& world, const json& object) {
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value. A refused
    // object is therefore recorded as a failure with its reason, and the invalid id still goes
    // back to the test.
    core::SceneReadError error;
    const EntityID e = core::CreateEntityFromJson(world, object, &error);
    EXPECT_TRUE(e.IsValid()) << error.Describe();
    return e;
}

} // namespace

// ---- Round trips -----------------------------------------------------------------------------

TEST(SceneEntityFormat, EveryComponentKindRoundTripsToIdenticalBytes) {
    for (const test::ComponentKind& kind : test::AllComponentKinds()) {
        SCOPED_TRACE(kind.name);
        World first;
        const EntityID e = first.CreateEntity();
        // The loader needs a Transform to create an entity, so each kind is tested alongside one,
        // with the kind itself added after it.
        first.AddComponent(e, test::OddTransform());
        kind.add(first, e);
        const std::string written = core::WriteSceneText(first);
        if (kind.name != "Transform") {
            // Without this check a kind that the writer silently drops would pass, because text
            // without it also loads and writes back the same. Transform is exempt since the entity
            // has it in any case.
            EXPECT_NE(written.find("\"" + kind.name + "\""), std::string::npos);
        }

        World second;
        ASSERT_TRUE(core::LoadSceneText(second, written, "roundtrip.json"));
        EXPECT_EQ(core::WriteSceneText(second), written);
    }
}

TEST(SceneEntityFormat, GoldenFileMatchesTheWriterAndReadsBackEntityForEntity) {
    World world;
    test::BuildEveryKindWorld(world);
    const std::string written = core::WriteSceneText(world);
    // With the variable set, the file is rewritten before it is read below, so the comparison then
    // passes for whatever the writer produces. The changed fixture has to be looked at before it
    // is kept.
    if (std::getenv("NYRA_UPDATE_GOLDEN")) {
        std::ofstream(kGoldenPath, std::ios::binary | std::ios::trunc) << written;
    }
    const std::string golden = ReadFile(kGoldenPath);
    ASSERT_FALSE(golden.empty()) << "missing " << kGoldenPath << " (NYRA_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(written, golden);

    // Loading gives new ids and may order archetypes differently, so compare entity by entity
    // with the file ids mapped to the new ones.
    World loaded;
    std::vector<EntityID> created;
    // The load fills the list in the order of the file's entities array, which is what lets
    // created[i] be matched with entities[i].
    ASSERT_TRUE(core::LoadSceneText(loaded, golden, kGoldenPath, core::SceneLoadMode::Add, &created));
    const json file = json::parse(golden);
    const json& entities = file["entities"];
    ASSERT_EQ(created.size(), entities.size());
    // Maps each id in the file to the index its entity got on loading. If the file's entity 7 came
    // in as index 2, then an expected "parent" of 7 becomes 2.
    std::unordered_map<uint32_t, uint32_t> newIndex;
    for (size_t i = 0; i < created.size(); ++i) newIndex[entities[i]["id"].get<uint32_t>()] = created[i].index;
    for (size_t i = 0; i < created.size(); ++i) {
        json expected = entities[i];
        // at() throws for an id that is not in the map, so a parent naming no entity of the file
        // fails the test and does not quietly turn into 0.
        expected["id"] = newIndex.at(expected["id"].get<uint32_t>());
        if (expected.contains("parent")) expected["parent"] = newIndex.at(expected["parent"].get<uint32_t>());
        // Compared as text, so the number format has to agree as well and not just the values.
        EXPECT_EQ(core::WriteEntityJson(loaded, created[i]).dump(2), expected.dump(2));
    }
    EXPECT_EQ(core::WriteWorldSettingsJson(loaded.GetResource<WorldSettings>()), file["worldSettings"]);
}

// A file written by hand from the format's key list, never by the writer: a key that reader and
// writer both get wrong still fails here. Every value is checked in the record it fills, then
// the writer must give back exactly the keys and values of the file.
TEST(SceneEntityFormat, HandWrittenFileReadsIntoEveryFieldAndWritesBackAsWritten) {
    const std::string path = std::string(NYRA_TEST_SOURCE_DIR) + "/fixtures/handwritten_scene.json";
    const std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty()) << path;
    World world;
    std::vector<EntityID> e;
    ASSERT_TRUE(core::LoadSceneText(world, text, path, core::SceneLoadMode::Add, &e));
    // This has to be an ASSERT because the checks below index e[0] to e[5]. The list follows the
    // file's order, so moving an entity in the fixture means renumbering these checks.
    ASSERT_EQ(e.size(), 6u);
    // The text fields are character arrays. Turning them into strings makes EXPECT_EQ compare the
    // characters and not two addresses.
    auto str = [](const char* text) { return std::string(text); };

    // The numbers in this test are whole or sums of binary fractions such as 0.0625, which a float
    // holds exactly, so plain equality works. A value like 0.1 in the fixture would also come back
    // widened and no longer match the file at the end.
    const Transform& t = *world.GetComponent<Transform>(e[0]);
    EXPECT_EQ(t.position, glm::vec3(1.5f, -2.0f, 3.25f));
    EXPECT_EQ(t.rotation.w, 0.5f);
    EXPECT_EQ(t.rotation.x, 0.5f);
    EXPECT_EQ(t.scale, glm::vec3(2.0f, 3.0f, 4.0f));
    EXPECT_EQ(world.GetComponent<Name>(e[0])->View(), "Hand Written");
    const MaterialParams& m = *world.GetComponent<MaterialParams>(e[0]);
    EXPECT_EQ(m.baseColor, glm::vec4(0.75f, 0.5f, 0.25f, 0.875f));
    EXPECT_EQ(m.metallic, 0.25f);
    EXPECT_EQ(m.roughness, 0.625f);
    EXPECT_EQ(m.ao, 0.5f);
    EXPECT_EQ(m.transmission, 0.125f);
    EXPECT_EQ(m.emissive, glm::vec3(0.5f, 0.25f, 2.0f));
    EXPECT_EQ(m.ior, 1.25f);
    EXPECT_EQ(m.clearcoat, 0.375f);
    EXPECT_EQ(m.thinFilmThickness, 300.0f);
    EXPECT_EQ(m.anisotropy, 0.5f);
    EXPECT_EQ(m.subsurface, 0.75f);
    EXPECT_EQ(m.hair, 0.0625f);
    EXPECT_EQ(m.cloth, 0.1875f);
    EXPECT_EQ(m.eye, 0.3125f);
    EXPECT_EQ(m.dispersion, 0.4375f);
    const MeshComponent& mesh = *world.GetComponent<MeshComponent>(e[0]);
    EXPECT_EQ(mesh.meshID, 5u);
    EXPECT_EQ(mesh.materialID, 7u);
    EXPECT_FALSE(mesh.visible);
    EXPECT_FALSE(mesh.useLightmap);
    EXPECT_EQ(world.GetComponent<Layer>(e[0])->value, 3u);
    EXPECT_EQ(world.GetComponent<Replicated>(e[0])->networkId, 42u);
    EXPECT_EQ(world.GetComponent<PrefabInstance>(e[0])->View(), "Prefabs/Hand.json");

    // The file names its parent by file id, and the loader has to turn that into the id of the new
    // entity.
    EXPECT_EQ(world.GetComponent<Parent>(e[1])->entity, e[0]);
    const DirectionalLight& sun = *world.GetComponent<DirectionalLight>(e[1]);
    EXPECT_EQ(sun.direction, glm::vec3(0.25f, 1.0f, 0.5f));
    EXPECT_EQ(sun.color, glm::vec3(1.0f, 0.5f, 0.25f));
    EXPECT_EQ(sun.intensity, 2.5f);
    EXPECT_FALSE(sun.castShadows);
    const PointLight& point = *world.GetComponent<PointLight>(e[1]);
    EXPECT_EQ(point.position, glm::vec3(0.5f, 1.0f, -1.0f));
    EXPECT_EQ(point.color, glm::vec3(0.25f, 0.5f, 1.0f));
    EXPECT_EQ(point.intensity, 7.0f);
    EXPECT_EQ(point.radius, 12.0f);
    const SpotLight& spot = *world.GetComponent<SpotLight>(e[1]);
    EXPECT_EQ(spot.position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(spot.direction, glm::vec3(0.0f, -1.0f, 0.5f));
    EXPECT_EQ(spot.color, glm::vec3(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(spot.intensity, 9.0f);
    EXPECT_EQ(spot.range, 30.0f);
    EXPECT_EQ(spot.innerConeAngle, 10.0f);
    EXPECT_EQ(spot.outerConeAngle, 20.0f);
    EXPECT_TRUE(spot.castShadows);
    const AreaLight& area = *world.GetComponent<AreaLight>(e[1]);
    EXPECT_EQ(area.shape, 2u);
    EXPECT_EQ(area.color, glm::vec3(0.5f, 1.0f, 0.25f));
    EXPECT_EQ(area.intensity, 11.0f);
    EXPECT_EQ(area.width, 2.0f);
    EXPECT_EQ(area.height, 3.0f);
    EXPECT_EQ(area.radius, 0.75f);
    EXPECT_EQ(area.range, 40.0f);
    EXPECT_EQ(area.falloffExponent, 3.0f);
    EXPECT_TRUE(area.castShadows);
    EXPECT_TRUE(area.twoSided);
    const ReflectionProbe& probe = *world.GetComponent<ReflectionProbe>(e[1]);
    EXPECT_FALSE(probe.enabled);
    EXPECT_EQ(probe.influenceRadius, 25.0f);

    // Three bodies cover the shapes with sizes of their own: type 1 is measured by halfExtents,
    // type 2 by a capsule radius and half height, and type 0 by a radius.
    const RigidBody& box = *world.GetComponent<RigidBody>(e[2]);
    EXPECT_EQ(box.motionType, 1u);
    EXPECT_EQ(box.layer, 3u);
    EXPECT_EQ(box.mass, 2.5f);
    EXPECT_TRUE(box.isTrigger);
    EXPECT_EQ(box.friction, 0.75f);
    EXPECT_EQ(box.staticFriction, 0.75f);
    EXPECT_EQ(box.restitution, 0.125f);
    EXPECT_EQ(str(box.physicalMaterial), "Ice");
    EXPECT_EQ(box.shapeType, 1u);
    EXPECT_EQ(box.halfExtents, glm::vec3(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(box.offset, glm::vec3(0.0f, 0.5f, 0.0f));
    // Reading a body also puts this marker on the entity, here and in the shape test further down.
    EXPECT_TRUE(world.HasComponent<RigidBodyPending>(e[2]));
    const StormVolume& storm = *world.GetComponent<StormVolume>(e[2]);
    EXPECT_EQ(storm.radius, 80.0f);
    EXPECT_EQ(storm.minRadius, 4.0f);
    EXPECT_EQ(storm.shrinkRate, 2.5f);
    EXPECT_EQ(storm.graceTime, 10.0f);
    EXPECT_EQ(storm.damagePerSecond, 3.0f);
    const Character& character = *world.GetComponent<Character>(e[2]);
    EXPECT_EQ(character.health, 80.0f);
    EXPECT_EQ(character.maxHealth, 120.0f);
    EXPECT_EQ(character.armor, 5.0f);
    EXPECT_EQ(character.moveSpeed, 6.5f);
    EXPECT_EQ(character.jumpHeight, 1.5f);
    EXPECT_EQ(character.characterClass, 2u);

    const RigidBody& capsule = *world.GetComponent<RigidBody>(e[3]);
    EXPECT_EQ(capsule.shapeType, 2u);
    EXPECT_EQ(capsule.capsuleRadius, 0.25f);
    EXPECT_EQ(capsule.capsuleHalfHeight, 0.75f);
    EXPECT_EQ(capsule.restitution, 0.25f);
    const Script& script = *world.GetComponent<Script>(e[3]);
    EXPECT_EQ(str(script.path), "Scripts/hand.lua");
    EXPECT_FALSE(script.enabled);
    // The params are JSON kept as plain text, so even the space after the colon has to survive.
    EXPECT_EQ(str(script.params), "{\"speed\": 2}");
    const Pickup& pickup = *world.GetComponent<Pickup>(e[3]);
    EXPECT_EQ(pickup.itemID, 9u);
    EXPECT_EQ(pickup.quantity, 3u);
    EXPECT_EQ(pickup.bobSpeed, 1.5f);
    EXPECT_EQ(pickup.bobHeight, 0.5f);
    EXPECT_EQ(pickup.spinSpeed, 45.0f);
    EXPECT_EQ(pickup.respawnTime, 12.0f);
    const Door& door = *world.GetComponent<Door>(e[3]);
    EXPECT_EQ(door.openAngle, 110.0f);
    EXPECT_EQ(door.openSpeed, 1.5f);
    EXPECT_TRUE(door.isOpen);
    EXPECT_TRUE(door.isLocked);
    EXPECT_EQ(door.hingeAxis, glm::vec3(1.0f, 0.0f, 0.0f));
    const Interactable& use = *world.GetComponent<Interactable>(e[3]);
    EXPECT_EQ(use.type, 2u);
    EXPECT_EQ(use.radius, 3.5f);
    EXPECT_EQ(use.angle, 45.0f);
    EXPECT_FALSE(use.enabled);
    EXPECT_TRUE(use.requiresKey);
    EXPECT_EQ(use.keyItemID, 9u);
    EXPECT_EQ(use.cooldown, 1.5f);
    EXPECT_TRUE(use.singleUse);
    EXPECT_EQ(str(use.prompt), "Open");

    const RigidBody& sphere = *world.GetComponent<RigidBody>(e[4]);
    EXPECT_EQ(sphere.shapeType, 0u);
    EXPECT_EQ(sphere.radius, 0.75f);
    EXPECT_EQ(str(world.GetComponent<MeshAsset>(e[4])->path), "Models/hand.glb");
    const VFX& vfx = *world.GetComponent<VFX>(e[4]);
    EXPECT_EQ(str(vfx.path), "VFX/sparks.json");
    EXPECT_EQ(vfx.offset, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_FALSE(vfx.active);
    EXPECT_EQ(str(world.GetComponent<AnimGraph>(e[4])->path), "Anim/hand.json");
    const Sequence& sequence = *world.GetComponent<Sequence>(e[4]);
    EXPECT_EQ(str(sequence.path), "Sequences/intro.nyraseq");
    EXPECT_FALSE(sequence.autoPlay);
    EXPECT_TRUE(sequence.loop);
    const AIController& ai = *world.GetComponent<AIController>(e[4]);
    EXPECT_EQ(str(ai.behaviorTree), "AI/tree.json");
    EXPECT_EQ(str(ai.blackboard), "AI/board.json");
    EXPECT_FALSE(ai.active);
    EXPECT_EQ(str(world.GetComponent<ScriptGraph>(e[4])->path), "ScriptGraphs/hand.json");
    EXPECT_EQ(str(world.GetComponent<Material>(e[4])->path), "Materials/hand.json");
    const Camera& camera = *world.GetComponent<Camera>(e[4]);
    EXPECT_EQ(camera.fov, 75.0f);
    EXPECT_EQ(camera.nearPlane, 0.25f);
    EXPECT_EQ(camera.farPlane, 250.0f);
    EXPECT_TRUE(camera.orthographic);
    EXPECT_EQ(camera.orthoSize, 5.0f);
    EXPECT_FALSE(camera.active);
    const AudioSource& audio = *world.GetComponent<AudioSource>(e[4]);
    EXPECT_EQ(audio.bus, 2u);
    EXPECT_EQ(audio.attenuation, 0u);
    EXPECT_EQ(audio.volume, 0.5f);
    EXPECT_EQ(audio.pitch, 1.25f);
    EXPECT_EQ(audio.minDistance, 2.0f);
    EXPECT_EQ(audio.maxDistance, 50.0f);
    EXPECT_TRUE(audio.looping);
    EXPECT_FALSE(audio.spatialized);
    EXPECT_FALSE(audio.playOnAdd);
    EXPECT_EQ(str(audio.clip), "Audio/hand.wav");
    const ParticleEmitter& particles = *world.GetComponent<ParticleEmitter>(e[4]);
    EXPECT_EQ(particles.spawnRate, 20.0f);
    EXPECT_EQ(particles.lifetime, 1.5f);
    EXPECT_EQ(particles.velocityMin, glm::vec3(-1.0f, 0.5f, -1.0f));
    EXPECT_EQ(particles.velocityMax, glm::vec3(1.0f, 2.0f, 1.0f));
    EXPECT_EQ(particles.sizeStart, 0.5f);
    EXPECT_EQ(particles.sizeEnd, 0.25f);
    EXPECT_EQ(particles.colorStart, glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
    EXPECT_EQ(particles.colorEnd, glm::vec4(0.25f, 0.5f, 1.0f, 0.0f));
    EXPECT_EQ(particles.gravity, -4.0f);
    EXPECT_EQ(particles.drag, 0.25f);
    EXPECT_EQ(particles.maxParticles, 128u);
    EXPECT_FALSE(particles.active);

    // Type 3 takes its shape from the model, so there is no size to check.
    EXPECT_EQ(world.GetComponent<RigidBody>(e[5])->shapeType, 3u);

    const WorldSettings& w = world.GetResource<WorldSettings>();
    EXPECT_TRUE(w.overrideGravity);
    EXPECT_EQ(w.gravity, glm::vec3(0.0f, -4.5f, 0.5f));
    EXPECT_TRUE(w.killZEnabled);
    EXPECT_EQ(w.killZ, -75.0f);
    EXPECT_EQ(w.boundsMin, glm::vec3(-500.0f, -50.0f, -500.0f));
    EXPECT_EQ(w.boundsMax, glm::vec3(500.0f, 250.0f, 500.0f));
    EXPECT_TRUE(w.overrideAmbient);
    EXPECT_EQ(w.ambientColor, glm::vec3(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(w.ambientIntensity, 2.0f);
    EXPECT_TRUE(w.overrideFog);
    EXPECT_FALSE(w.fogEnabled);
    EXPECT_EQ(w.fogDensity, 0.125f);
    EXPECT_EQ(w.fogHeightFalloff, 0.5f);
    EXPECT_EQ(w.timeScale, 0.5f);

    // Written back, each entity is the file's object again (ids mapped to the new entities;
    // numbers compare by value, so 2 and 2.0 are the same).
    const json file = json::parse(text);
    for (size_t i = 0; i < e.size(); ++i) {
        json expected = file["entities"][i];
        expected["id"] = e[i].index;
        // The mapping assumes that every child in this file hangs from the first entity. A child
        // of any other one would need a map from file ids to new ids, as the golden test has.
        if (expected.contains("parent")) expected["parent"] = e[0].index;
        // A whole-object comparison also catches keys that the writer adds or leaves out, which
        // the field checks above cannot see.
        EXPECT_EQ(core::WriteEntityJson(world, e[i]), expected) << "entity " << i;
    }
    EXPECT_EQ(core::WriteWorldSettingsJson(w), file["worldSettings"]);
}

// ---- Number and text forms -------------------------------------------------------------------

TEST(SceneEntityFormat, IdentityRotationIsStoredWFirst) {
    // The order in the file is w, x, y, z. A reader that took w last would turn the identity into
    // a half turn about z, so the order is checked on writing and again on reading.
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    const json object = core::WriteEntityJson(world, e);
    EXPECT_EQ(object["Transform"]["rotation"].dump(), "[1.0,0.0,0.0,0.0]");

    World other;
    const EntityID read = ReadInto(other, object);
    const Transform* t = other.GetComponent<Transform>(read);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rotation.w, 1.0f);
    EXPECT_EQ(t->rotation.x, 0.0f);
}

// 0.1f widened to a double is 0.10000000149011612, the shortest decimal that gives that double
// back. Narrowing it again yields the very same float, so nothing drifts over repeated saves. 60
// is exact and is written as "60.0", which keeps it a floating-point number in JSON.
TEST(SceneEntityFormat, FloatsAreTheShortestDecimalOfTheWidenedFloat) {
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    world.AddComponent(e, Camera{});
    const json object = core::WriteEntityJson(world, e);
    EXPECT_EQ(object["Camera"]["near"].dump(), "0.10000000149011612");
    EXPECT_EQ(object["Camera"]["fov"].dump(), "60.0");

    World other;
    const EntityID read = ReadInto(other, object);
    EXPECT_EQ(other.GetComponent<Camera>(read)->nearPlane, 0.1f);
}

TEST(SceneEntityFormat, NonFiniteFloatsAreWrittenAsNullAndLoadAgain) {
    World world;
    const EntityID e = world.CreateEntity();
    Transform t;
    // JSON has no form for NaN, so it is stored as null, and the reader must accept null where it
    // expects a number or the saved scene could not be opened again.
    t.position.x = std::numeric_limits<float>::quiet_NaN();
    world.AddComponent(e, t);
    const std::string text = core::WriteSceneText(world);
    World other;
    ASSERT_TRUE(core::LoadSceneText(other, text, "nan.json"));
    // The texts are compared because a NaN is not equal to itself.
    EXPECT_EQ(core::WriteSceneText(other), text);
}

// A number is cut to a 64-bit integer first and then to the width of its field: 7.9 becomes 7, -1
// becomes all ones and so 0xFFFFFFFF in 32 bits, and 258, which is 256 + 2, becomes 2 in the bus
// field.
TEST(SceneEntityFormat, IntegersTruncateTowardZeroAndKeepTheFieldsLowBits) {
    World world;
    const EntityID e = ReadInto(world, json::parse(R"({"Transform": {"position": [0,0,0], "rotation": [1,0,0,0],
        "scale": [1,1,1]}, "MeshComponent": {"meshID": 7.9, "materialID": -1, "visible": true},
        "AudioSource": {"bus": 258}, "layer": 1e30})"));
    const MeshComponent* mesh = world.GetComponent<MeshComponent>(e);
    EXPECT_EQ(mesh->meshID, 7u);
    EXPECT_EQ(mesh->materialID, 0xFFFFFFFFu);
    // The object has no key for this one, so it shows the default.
    EXPECT_TRUE(mesh->useLightmap);
    EXPECT_EQ(world.GetComponent<AudioSource>(e)->bus, 2);
    EXPECT_EQ(world.GetComponent<Layer>(e)->value, 0u); // beyond 64 bits: no meaningful bits
}

TEST(SceneEntityFormat, LongTextIsCutAtACharacterBoundary) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const std::string ascii70(70, 'n');
    const std::string ascii62(62, 'n');
    // A name keeps at most 63 bytes, and the cut moves back to the start of a character. 61 + 3
    // bytes is 64, so the 3-byte character goes; 60 + 3 is exactly 63, so it stays and just the
    // "x" is lost. In the last row the text ends at its first NUL.
    const Case cases[] = {
        {ascii70, std::string(63, 'n')},
        {ascii62 + "\xC3\xA9", ascii62}, // a 2-byte character across byte 63 is dropped whole
        {std::string(61, 'n') + "\xE2\x82\xAC" + "x", std::string(61, 'n')}, // so is a 3-byte one
        {std::string(60, 'n') + "\xE2\x82\xAC" + "x", std::string(60, 'n') + "\xE2\x82\xAC"},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        World world;
        json object = json::parse(R"({"Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}})");
        object["Name"] = c.text;
        const EntityID e = ReadInto(world, object);
        EXPECT_EQ(world.GetComponent<Name>(e)->View(), c.kept);
    }
}

TEST(SceneEntityFormat, TextCutMidCharacterByGameCodeStillSaves) {
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    // Game code that fills the field itself can leave a lone lead byte at its end.
    Name name{};
    // 62 letters and the lone byte fill 63 bytes. The record was zeroed when it was declared, so
    // the byte after them is the terminating NUL and the copy need not bring one.
    const std::string raw = std::string(62, 'n') + "\xC3";
    std::memcpy(name.value, raw.data(), raw.size());
    world.AddComponent(e, name);
    // By default nlohmann's dump throws on text that is not valid UTF-8. The writer has to replace
    // the bad byte, or one broken name would stop the whole scene from being saved.
    const std::string text = core::WriteSceneText(world);
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos); // U+FFFD in place of the bad byte
    World other;
    EXPECT_TRUE(core::LoadSceneText(other, text, "cut.json"));
}

// ---- Writer conditions -----------------------------------------------------------------------

TEST(SceneEntityFormat, OptionalKeysAreLeftOutUnderTheirConditions) {
    // The entity gets one component for each condition under which a key is dropped: empty text,
    // layer 0, a material marked as coming from the model, and a parent that no longer exists.
    // What remains is its Transform and its id.
    World world;
    const EntityID parent = world.CreateEntity();
    world.AddComponent(parent, Transform{});
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    world.AddComponent(e, Name{});
    world.AddComponent(e, Layer{0});
    world.AddComponent(e, PrefabInstance{});
    Material fromModel;
    SetFixedText(fromModel.path, "Materials/imported.mat");
    // The path is filled in on purpose, so it is the flag alone that keeps the material out of the
    // file.
    fromModel.fromModel = true;
    world.AddComponent(e, fromModel);
    world.AddComponent(e, AIController{});
    world.AddComponent(e, MeshAsset{});
    world.AddComponent(e, VFX{});
    world.AddComponent(e, Sequence{});
    world.AddComponent(e, ScriptGraph{});
    world.AddComponent(e, AnimGraph{});
    world.SetParent(e, parent);
    // The link is made while the parent is alive and goes stale here. The writer must notice that,
    // or the file would name an entity it does not contain.
    world.DestroyEntity(parent);

    const json object = core::WriteEntityJson(world, e);
    // The id is 1 because the parent was created first and took index 0.
    EXPECT_EQ(object.dump(), R"({"Transform":{"position":[0.0,0.0,0.0],"rotation":[1.0,0.0,0.0,0.0],"scale":[1.0,1.0,1.0]},"id":1})");

    world.AddComponent(e, Parent{}); // a null parent id
    EXPECT_FALSE(core::WriteEntityJson(world, e).contains("parent"));
}

TEST(SceneEntityFormat, RigidBodyShapesFollowTheirType) {
    struct Case {
        const char* json;
        uint8_t type;
        const char* written; // the "shape" object written back
    };
    // No "shape" at all means a sphere of radius 0.5, yet an empty "shape" object means a box, and
    // so does an unknown type such as 7. An offset is written back when it is not zero, so the
    // type 2 row keeps its offset and the type 3 row loses it. Extra numbers in an array are
    // ignored, so [1, 2, 3, 4] is read as 1, 2, 3.
    const Case cases[] = {
        {R"({})", 0, R"({"radius":0.5,"type":0})"},
        {R"({"shape": {}})", 1, R"({"half":[0.5,0.5,0.5],"type":1})"},
        {R"({"shape": {"type": 7}})", 1, R"({"half":[0.5,0.5,0.5],"type":1})"},
        {R"({"shape": {"type": 0, "radius": 2}})", 0, R"({"radius":2.0,"type":0})"},
        {R"({"shape": {"type": 2, "halfHeight": 3, "offset": [0, 1, 0]}})", 2,
         R"({"halfHeight":3.0,"offset":[0.0,1.0,0.0],"radius":0.5,"type":2})"},
        {R"({"shape": {"type": 3, "offset": [0, 0, 0]}})", 3, R"({"fromModel":true,"type":3})"},
        {R"({"shape": {"type": 1, "half": [1, 2, 3, 4]}})", 1, R"({"half":[1.0,2.0,3.0],"type":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        World world;
        json object = json::parse(R"({"Transform": {"position": [0,0,0], "rotation": [1,0,0,0], "scale": [1,1,1]}})");
        object["RigidBody"] = json::parse(c.json);
        const EntityID e = ReadInto(world, object);
        const RigidBody* body = world.GetComponent<RigidBody>(e);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->shapeType, c.type);
        EXPECT_TRUE(world.HasComponent<RigidBodyPending>(e));
        // The JSON library sorts object keys by name, so the expected strings in the table must
        // list theirs alphabetically.
        EXPECT_EQ(core::WriteEntityJson(world, e)["RigidBody"]["shape"].dump(), c.written);
    }
}

TEST(SceneEntityFormat, EmptyRigidBodyReadsTheFileDefaults) {
    World world;
    const EntityID e = ReadInto(world, json::parse(R"({"Transform": {"position": [0,0,0], "rotation": [1,0,0,0],
        "scale": [1,1,1]}, "RigidBody": {}})"));
    // These are the values that a saved scene relies on for every key it leaves out, so changing
    // one changes how existing files load.
    const RigidBody* body = world.GetComponent<RigidBody>(e);
    EXPECT_EQ(body->motionType, 0);
    EXPECT_EQ(body->layer, 5);
    EXPECT_EQ(body->mass, 1.0f);
    EXPECT_EQ(body->friction, 0.5f);
    EXPECT_EQ(body->staticFriction, 0.5f);
    EXPECT_EQ(body->restitution, 0.3f);
    EXPECT_EQ(body->shapeType, 0);
    EXPECT_EQ(body->radius, 0.5f);
}

// A component named in the object is rebuilt from the file's values and defaults, not merged with
// the old record, while built-in components that the object does not mention stay as they were.
TEST(SceneEntityFormat, ReadingReplacesRecordsWholeAndKeepsThePhysicsBody) {
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    RigidBody body;
    // The body id ties the record to the running physics and does not come from the file. It is
    // the one value of the old record checked here that must be carried over, whereas the mass of
    // 50 falls back to 1.
    body.bodyId = 12;
    body.mass = 50.0f;
    world.AddComponent(e, body);
    ReflectionProbe probe;
    probe.rendererSlot = 9;
    world.AddComponent(e, probe);
    world.AddComponent(e, Layer{3});
    world.AddComponent(e, Name::Make("Keep"));

    ASSERT_TRUE(core::ReadEntityJson(world, e, json::parse(R"({"RigidBody": {"friction": 0.9},
        "ReflectionProbe": {}, "Script": {"path": "a.lua"}})")));
    EXPECT_EQ(world.GetComponent<RigidBody>(e)->bodyId, 12u);
    EXPECT_EQ(world.GetComponent<RigidBody>(e)->mass, 1.0f);
    // Only "friction" was given as 0.9, and the static friction takes the same value.
    EXPECT_EQ(world.GetComponent<RigidBody>(e)->staticFriction, 0.9f);
    // Unlike the body id, this slot number is not kept: the 9 set above goes back to 0.
    EXPECT_EQ(world.GetComponent<ReflectionProbe>(e)->rendererSlot, 0u);
    EXPECT_EQ(world.GetComponent<Layer>(e)->value, 3u); // no "layer": left alone
    EXPECT_EQ(world.GetComponent<Name>(e)->View(), "Keep");
    const Script* script = world.GetComponent<Script>(e);
    EXPECT_TRUE(script->enabled);
    EXPECT_EQ(FixedTextView(script->params), "");
    // Empty params are left out of the file and read back as empty, so the round trip loses
    // nothing.
    EXPECT_FALSE(core::WriteEntityJson(world, e)["Script"].contains("params"));
}

// For names and for components that are mainly a path, a value of the wrong kind, or an object
// without its path, means that the component is not added. The rest of the entity loads, in
// contrast to the next test, where a bad value refuses the whole object.
TEST(SceneEntityFormat, WrongKindOfPathComponentIsSkippedNotRefused) {
    World world;
    const EntityID e = ReadInto(world, json::parse(R"({"Transform": {"position": [0,0,0], "rotation": [1,0,0,0],
        "scale": [1,1,1]}, "Name": 5, "MeshAsset": {}, "VFX": "x", "Sequence": [], "AIController": 1,
        "prefab": false, "Material": null})"));
    EXPECT_FALSE(world.HasComponent<Name>(e));
    EXPECT_FALSE(world.HasComponent<MeshAsset>(e));
    EXPECT_FALSE(world.HasComponent<VFX>(e));
    EXPECT_FALSE(world.HasComponent<Sequence>(e));
    EXPECT_FALSE(world.HasComponent<AIController>(e));
    EXPECT_FALSE(world.HasComponent<PrefabInstance>(e));
    EXPECT_FALSE(world.HasComponent<Material>(e));
}

// The object has to be checked in full before any of it is applied. The error gives the path to
// the bad key, here "Door.hingeAxis", so the place can be found in a large file.
TEST(SceneEntityFormat, RefusedObjectChangesNothingAndNamesTheKey) {
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    const std::string before = core::WriteEntityJson(world, e).dump();
    core::SceneReadError error;
    // The valid Camera comes first in the object: it must not be applied either.
    EXPECT_FALSE(core::ReadEntityJson(world, e, json::parse(R"({"Camera": {"fov": 90}, "Door": {"hingeAxis": [1]}})"),
                                      &error));
    EXPECT_EQ(error.Describe(), "Door.hingeAxis needs an array of at least 3 numbers");
    EXPECT_EQ(core::WriteEntityJson(world, e).dump(), before);
    // The same error object is used again, and the next check expects the new reason to have
    // replaced the old one.
    EXPECT_FALSE(core::CreateEntityFromJson(world, json::parse(R"({"Transform": 1})"), &error).IsValid());
    EXPECT_EQ(error.Describe(), "Transform is not an object");
    // Still just the entity made at the top, so the refused creation left no empty entity behind.
    EXPECT_EQ(world.LiveCount(), 1);
}

TEST(SceneEntityFormat, ObjectWithoutTransformCreatesNothing) {
    World world;
    EXPECT_FALSE(core::CreateEntityFromJson(world, json::parse(R"({"Name": "x"})")).IsValid());
    // An array is valid JSON but has no keys, so it is turned away like an object without a
    // Transform.
    EXPECT_FALSE(core::CreateEntityFromJson(world, json::parse("[1, 2]")).IsValid());
    EXPECT_EQ(world.LiveCount(), 0);
}

// ---- Custom components -----------------------------------------------------------------------

namespace {
struct Health {
    int32_t points = 0;
};
} // namespace

TEST(SceneEntityFormat, CustomComponentsJoinTheEntityObject) {
    // The registry is shared by the whole process. What is registered here takes part in each read
    // and write until Clear.
    core::CustomComponentRegistry& registry = core::CustomComponentRegistry::Get();
    core::CustomComponentSerializer health;
    health.name = "Health";
    health.has = [](World& w, EntityID e) { return w.HasComponent<Health>(e); };
    health.remove = [](World& w, EntityID e) { w.RemoveComponent<Health>(e); };
    // The function writes straight into the entity's object, so the key is "hp" at the top level
    // and nothing is nested under "Health".
    health.serialize = [](World& w, EntityID e, json& o) { o["hp"] = w.GetComponent<Health>(e)->points; };
    health.deserialize = [](World& w, EntityID e, const json& o) {
        // Without "hp" this adds nothing. Together with the removal beforehand, that is how an
        // object lacking the key takes the component away.
        if (o.contains("hp")) w.AddComponent(e, Health{o.at("hp").get<int32_t>()});
    };
    registry.Register(health);
    core::CustomComponentSerializer throwing;
    throwing.name = "Broken";
    // at() throws for a missing key. The reader has to catch that, log it under the component's
    // name and carry on, so one faulty component does not cost the entity. This serializer also
    // leaves its other functions unset, which the writer and the reader have to allow for.
    throwing.deserialize = [](World&, EntityID, const json& o) { (void)o.at("missing"); };
    registry.Register(throwing);

    test::LogCapture log;
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    world.AddComponent(e, Health{25});
    const json object = core::WriteEntityJson(world, e);
    EXPECT_EQ(object["hp"], 25);

    // Applying an object without "hp" removes the old component; one with "hp" replaces it.
    ASSERT_TRUE(core::ReadEntityJson(world, e, json::parse(R"({"Camera": {}})")));
    EXPECT_FALSE(world.HasComponent<Health>(e));
    World other;
    const EntityID read = ReadInto(other, object);
    ASSERT_TRUE(other.HasComponent<Health>(read));
    EXPECT_EQ(other.GetComponent<Health>(read)->points, 25);
    EXPECT_TRUE(log.Contains("[Core] Custom component 'Broken' failed to read"));
    // Without this, "Broken" would go on failing and logging in later tests that read entities in
    // the same run.
    registry.Clear();
}

TEST(WorldSettingsFormat, MissingKeysTakeTheDefaultsNotTheCurrentSettings) {
    WorldSettings settings;
    // Two numbers are too few for gravity, and here that means the default, not a refusal as with
    // the door's hinge axis.
    ASSERT_TRUE(core::ReadWorldSettingsJson(json::parse(R"({"timeScale": 0.5, "gravity": [0, -1]})"), settings));
    EXPECT_EQ(settings.timeScale, 0.5f);
    EXPECT_EQ(settings.gravity, WorldSettings{}.gravity);
    EXPECT_EQ(settings.fogDensity, WorldSettings{}.fogDensity);

    core::SceneReadError error;
    WorldSettings untouched;
    untouched.killZ = 5.0f;
    // A number is not accepted as a boolean. The settings passed in must keep their values on
    // refusal, which the changed killZ shows.
    EXPECT_FALSE(core::ReadWorldSettingsJson(json::parse(R"({"fogEnabled": 1})"), untouched, &error));
    EXPECT_EQ(error.Describe(), "fogEnabled is not a boolean");
    EXPECT_EQ(untouched.killZ, 5.0f);
    // Settings that still hold their defaults are written in full. The count matches the 14 fields
    // checked in the hand-written scene, so a new setting has to be added in both places.
    EXPECT_EQ(core::WriteWorldSettingsJson(WorldSettings{}).size(), 14u);
}
