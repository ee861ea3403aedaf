// The animated-mesh runtime against a renderer that records its calls: binding entities to
// mesh slots and reusing them, the Speed parameter, CPU and GPU skinning, bone matrices, state
// names and parameters for scripts, and every way an entity falls back to a static mesh.
#include "anim/AnimatedMeshRuntime.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "AnimFixtures.h"
#include "TestSupport.h"
#include "world/Components.h"
#include "world/World.h"

using namespace nyra;
using rhi::AnimatedMeshRuntime;
using rhi::MeshData;

namespace {

// Stands in for the renderer and draws nothing. It hands out slots in rising order, counts and
// lists the calls it gets, and keeps the latest mesh of each slot, so a test can check both which
// calls the runtime made and what they carried.
class RecordingRenderer final : public rhi::AnimatedMeshRenderer {
public:
    uint64_t GetInstanceId() const override { return id; }
    bool HasGpuSkinning() const override { return gpu; }
    uint32_t AllocateRuntimeMesh(const MeshData& mesh, uint8_t tag) override {
        // Counted before the limit is tested, so a refused allocation shows up in the count and in
        // the tags too.
        ++allocations;
        tags.push_back(tag);
        if (nextSlot >= slotLimit) return rhi::kNoMeshSlot;
        meshes[nextSlot] = mesh;
        return nextSlot++;
    }
    void UpdateRuntimeMesh(uint32_t meshId, const MeshData& mesh) override {
        updates.push_back(meshId);
        // Keeps a copy, so a test can read the skinned vertices after the call has returned.
        meshes[meshId] = mesh;
    }
    // Takes its slots from the same counter as the CPU path but does not look at slotLimit.
    // Running out of slots is therefore only simulated for CPU skinning.
    uint32_t RegisterSkinnedMesh(const MeshData& mesh, uint32_t boneCount) override {
        ++registrations;
        registeredBones = boneCount;
        meshes[nextSlot] = mesh;
        return nextSlot++;
    }
    void UpdateSkinnedMeshBones(uint32_t meshId, const glm::mat4* bones, uint32_t count) override {
        boneUpdates.push_back(meshId);
        // Copied out, because the pointer is only known to be good during the call.
        lastBones.assign(bones, bones + count);
    }
    uint32_t LoadTexture(const std::string& path, bool) override {
        textures.push_back(path);
        return 42;
    }

    // The runtime tells renderers apart by this value; a test that passes a second renderer gives
    // it another id to force new bindings.
    uint64_t id = 1;
    bool gpu = false;
    // Slots start at 9, so a mesh id of 9 or more in a test is one that this renderer handed out.
    uint32_t nextSlot = 9;
    // First slot number that is refused. Setting it equal to nextSlot makes the very next
    // allocation fail.
    uint32_t slotLimit = 569;
    int allocations = 0;
    int registrations = 0;
    uint32_t registeredBones = 0;
    std::vector<uint8_t> tags;
    std::vector<uint32_t> updates;
    std::vector<uint32_t> boneUpdates;
    std::vector<glm::mat4> lastBones;
    std::vector<std::string> textures;
    std::map<uint32_t, MeshData> meshes;
};

// Makes the speed readable through the state name, as all three states play the same clip. Both
// rules of the first transition must hold, so Still changes to Five only between 4.999 and 5.001;
// Five falls back below 4.999 and goes to Fast above 6.
const char* const kSpeedAnimGraph = R"({"entryState": "Still", "params": [{"name": "Speed"}], "states": [
    {"name": "Still", "rootBT": 1, "transitions": [{"target": "Five", "crossfade": 0,
        "rules": [{"param": "Speed", "op": 0, "fv": 4.999}, {"param": "Speed", "op": 1, "fv": 5.001}]}]},
    {"name": "Five", "rootBT": 1, "transitions": [{"target": "Still", "crossfade": 0,
        "rules": [{"param": "Speed", "op": 1, "fv": 4.999}]}, {"target": "Fast", "crossfade": 0,
        "rules": [{"param": "Speed", "op": 0, "fv": 6}]}]},
    {"name": "Fast", "rootBT": 1}],
    "btNodes": [{"id": 1, "clipPath": "Idle"}]})";

// Gives each test its own folder of models and graphs, an empty world, a recording renderer and a
// new runtime. Nothing is bound until a test calls Update.
class AnimatedMeshRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "Models");
        std::filesystem::copy_file(test::kSampleRig, dir / "Models/Rig.gltf");
        test::WriteTextFile(dir / "Anim/Rig.nyraanimgraph", *ReadSample("Rig.nyraanimgraph"));
        test::WriteTextFile(dir / "Anim/Speed.nyraanimgraph", kSpeedAnimGraph);
        // Tests Speed in a rule without declaring it. If the runtime set the parameter anyway, a
        // moving entity would go to B.
        test::WriteTextFile(dir / "Anim/NoSpeed.nyraanimgraph",
                            R"({"entryState": "A", "states": [{"name": "A", "rootBT": 1, "transitions": [{"target": "B",
                                "crossfade": 0, "rules": [{"param": "Speed", "op": 0, "fv": 0.5}]}]}, {"name": "B"}],
                                "btNodes": [{"id": 1, "clipPath": "Idle"}]})");
        // Clip speed 0 holds the clip at its first moment, so the pose is the same whatever frame
        // time a test passes. The lower-case name also relies on the lookup that ignores case.
        test::WriteTextFile(dir / "Anim/Bent.nyraanimgraph",
                            R"({"entryState": "Bent", "states": [{"name": "Bent", "rootBT": 1}],
                                "btNodes": [{"id": 1, "clipPath": "bend", "clipSpeed": 0}]})");
        // Mode starts at 7 and only the value 0 leads to B, so the state shows which integer a
        // script's float was turned into.
        test::WriteTextFile(dir / "Anim/Mode.nyraanimgraph",
                            R"({"entryState": "A", "params": [{"name": "Mode", "type": 2, "idef": 7}], "states": [
                                {"name": "A", "rootBT": 1, "transitions": [{"target": "B", "crossfade": 0,
                                    "rules": [{"param": "Mode", "op": 2, "iv": 0}]}]},
                                {"name": "B", "rootBT": 1}], "btNodes": [{"id": 1, "clipPath": "Idle"}]})");
        // Three ways of being no graph: valid JSON whose top level is an array, text that is not
        // JSON, and a state whose name is a number.
        test::WriteTextFile(dir / "Anim/Array.nyraanimgraph", "[]");
        test::WriteTextFile(dir / "Anim/Text.nyraanimgraph", "idle -> walk");
        test::WriteTextFile(dir / "Anim/Kinds.nyraanimgraph", R"({"states": [{"name": 3}]})");
        // One triangle without bones, for a model that can be read but not animated.
        test::WriteTextFile(dir / "Models/Box.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        // From here on relative paths such as Models/Rig.gltf lead into the temporary folder;
        // TearDown leaves it again before the folder goes away with the fixture.
        folder = std::make_unique<test::WorkingFolder>(dir.Path());
    }
    void TearDown() override { folder.reset(); }

    static std::optional<std::string> ReadSample(const std::string& name) {
        std::ifstream in(std::string(NYRA_SOURCE_ROOT) + "/samples/Sample/Models/" + name);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Creates an entity with a model and a graph but no MeshComponent; adding that is the
    // runtime's part. It can leave out the Transform for the test of an entity that has none.
    EntityID Spawn(const std::string& animGraph, const std::string& model = "Models/Rig.gltf", bool transform = true) {
        const EntityID id = world.CreateEntity();
        if (transform) world.AddComponent(id, Transform{});
        MeshAsset mesh;
        SetFixedText(mesh.path, model);
        // Because this starts out true, a test that finds it false knows that the runtime cleared
        // it to hand the entity back to the importer.
        mesh.imported = true; // the mesh-asset importer has looked at it and left it
        world.AddComponent(id, mesh);
        AnimGraph anim;
        SetFixedText(anim.path, animGraph);
        world.AddComponent(id, anim);
        return id;
    }
    uint32_t SlotOf(EntityID id) { return world.GetComponent<MeshComponent>(id)->meshID; }
    bool Failed(EntityID id) { return world.GetComponent<AnimGraph>(id)->failed; }
    bool Imported(EntityID id) { return world.GetComponent<MeshAsset>(id)->imported; }
    void Update(float dt = 1.0f / 60.0f) { runtime.Update(world, renderer, dt); }

    test::TempDir dir;
    std::unique_ptr<test::WorkingFolder> folder;
    core::World world;
    RecordingRenderer renderer;
    AnimatedMeshRuntime runtime;
};

// The rig's model matrix of Head at the start of Bend: Spine and Head each turned 28 degrees.
glm::mat4 BentHead() {
    // Worked out by hand instead of read from the runtime, so that it can serve as the expected
    // value. Each joint sits 0.6 above its parent and turns 28 degrees: Head ends up turned by 56
    // degrees, at about (-0.28, 1.13, 0).
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(28.0f), glm::vec3(0, 0, 1));
    const glm::mat4 up = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.6f, 0));
    return up * turn * up * turn;
}

// Compares element by element with an absolute tolerance; glm indexes the column first.
bool NearMatrix(const glm::mat4& a, const glm::mat4& b, float eps = 1e-4f) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::abs(a[c][r] - b[c][r]) > eps) return false;
    return true;
}

} // namespace

// Two entities share a model but are posed separately, so each needs its own slot. A slot that is
// given up goes to the next entity that binds, without asking the renderer for another.
TEST_F(AnimatedMeshRuntimeTest, EntitiesOfOneModelGetTheirOwnSlotsAndADroppedSlotIsReused) {
    const EntityID a = Spawn("Anim/Rig.nyraanimgraph");
    const EntityID b = Spawn("Anim/Rig.nyraanimgraph");
    Update();
    EXPECT_EQ(renderer.allocations, 2);
    EXPECT_EQ(renderer.tags, (std::vector<uint8_t>{1, 1}));
    const uint32_t slotA = SlotOf(a);
    EXPECT_NE(slotA, SlotOf(b));
    EXPECT_EQ(runtime.GetStateName(a), "Idle");

    world.DestroyEntity(a);
    // An update has to run between destroying a and spawning c, so the runtime can notice the loss
    // and free the slot before c asks for one.
    Update();
    const EntityID c = Spawn("Anim/Rig.nyraanimgraph");
    Update();
    EXPECT_EQ(renderer.allocations, 2); // no renderer call
    EXPECT_EQ(SlotOf(c), slotA);
    EXPECT_EQ(runtime.GetStateName(a), "");

    // Losing the anim graph gives the slot back too.
    world.RemoveComponent<AnimGraph>(b);
    // Read before the update that gives the slot back, to compare with what d receives.
    const uint32_t slotB = SlotOf(b);
    Update();
    const EntityID d = Spawn("Anim/Rig.nyraanimgraph");
    Update();
    EXPECT_EQ(SlotOf(d), slotB);
    EXPECT_EQ(renderer.allocations, 2);
}

// A new path drops the old graph's state and starts in the new graph's entry state, while the
// entity keeps its slot and the renderer is not asked for a second one.
TEST_F(AnimatedMeshRuntimeTest, ChangingTheAnimGraphPathRebindsOntoTheSameSlot) {
    const EntityID a = Spawn("Anim/Rig.nyraanimgraph");
    Update();
    const uint32_t slot = SlotOf(a);
    SetFixedText(world.GetComponent<AnimGraph>(a)->path, "Anim/Speed.nyraanimgraph");
    Update();
    EXPECT_EQ(SlotOf(a), slot);
    EXPECT_EQ(renderer.allocations, 1);
    EXPECT_EQ(runtime.GetStateName(a), "Still");
}

TEST_F(AnimatedMeshRuntimeTest, SpeedIsTheHorizontalDistanceOverTheFrameTime) {
    const EntityID a = Spawn("Anim/Speed.nyraanimgraph");
    world.GetComponent<Transform>(a)->position = glm::vec3(1, 2, 3);
    Update(0.1f);
    EXPECT_EQ(runtime.GetStateName(a), "Still"); // the first frame has speed 0
    // Only x and z count: the length of (0.3, 0.4) is 0.5, and over 0.1 s that is 5. Had the rise
    // of 5 counted as well, the speed would be about 50 and the state would stay Still.
    world.GetComponent<Transform>(a)->position += glm::vec3(0.3f, 5.0f, 0.4f);
    Update(0.1f);
    EXPECT_EQ(runtime.GetStateName(a), "Five");

    // Paused: Speed keeps its value, and the pose is still evaluated and uploaded.
    const size_t uploads = renderer.updates.size();
    world.GetComponent<Transform>(a)->position += glm::vec3(9, 0, 0);
    // A frame time of zero cannot be divided by, so the speed of 5 stays as it was and Five
    // remains the state.
    Update(0.0f);
    Update(0.0f);
    EXPECT_EQ(runtime.GetStateName(a), "Five");
    EXPECT_EQ(renderer.updates.size(), uploads + 2);
    Update(0.1f);
    // Shows that the position is followed during the pause too. If the 9 units were charged to
    // this frame, the speed would be 90 and the state Fast; instead it is 0, which leads back to
    // Still.
    EXPECT_EQ(runtime.GetStateName(a), "Still");
}

TEST_F(AnimatedMeshRuntimeTest, AnAnimGraphWithoutSpeedNeverGetsOne) {
    const EntityID a = Spawn("Anim/NoSpeed.nyraanimgraph");
    Update(0.1f);
    world.GetComponent<Transform>(a)->position += glm::vec3(10, 0, 0);
    // Ten units in 0.1 s are a speed of 100, far above the rule's 0.5. The state stays A because
    // the undeclared parameter reads as 0.
    Update(0.1f);
    EXPECT_EQ(runtime.GetStateName(a), "A");
}

TEST_F(AnimatedMeshRuntimeTest, ClipNamesResolveExactlyThenIgnoringCase) {
    rhi::RiggedModel* model = runtime.LoadRiggedModel("Models/Rig.gltf");
    ASSERT_TRUE(model->hasGeometry);
    // A second load returns the same object, so clip pointers taken from it remain comparable
    // between lookups.
    EXPECT_EQ(runtime.LoadRiggedModel("Models/Rig.gltf"), model);
    struct Case {
        const char* path;
        const char* clip; // null: none
    };
    // "Bendy" checks that a clip name is not matched by its beginning, and the empty string that
    // it does not fall back to some first clip.
    for (const Case c : {Case{"Bend", "Bend"}, Case{"bend", "Bend"}, Case{"IDLE", "Idle"}, Case{"Bendy", nullptr},
                         Case{"", nullptr}}) {
        const anim::AnimClip* clip = runtime.ResolveClip(*model, c.path);
        if (!c.clip) {
            EXPECT_EQ(clip, nullptr) << c.path;
        } else {
            ASSERT_NE(clip, nullptr) << c.path;
            EXPECT_EQ(clip->name, c.clip);
        }
    }
    // Adds a lower-case twin behind the original. "bend" now has an exact match that comes later
    // in the list than the one ignoring case, and the exact one must win.
    anim::AnimClip exact = model->clips[0];
    exact.name = "bend";
    model->clips.push_back(exact);
    // The address is taken after push_back, since growing the vector may have moved all the clips.
    EXPECT_EQ(runtime.ResolveClip(*model, "bend"), &model->clips.back());
}

// A clip path of the form model#clip names a clip in another file. Here it points back at the same
// file, and asking twice must return the same pointer.
TEST_F(AnimatedMeshRuntimeTest, ClipsOfAnotherModelLoadOnceAndAMissingOneWarnsOnce) {
    rhi::RiggedModel* model = runtime.LoadRiggedModel("Models/Rig.gltf");
    const anim::AnimClip* idle = runtime.ResolveClip(*model, "Models/Rig.gltf#Idle");
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->name, "Idle");
    EXPECT_EQ(runtime.ResolveClip(*model, "Models/Rig.gltf#Idle"), idle);
    test::LogCapture log;
    EXPECT_EQ(runtime.ResolveClip(*model, "Models/Rig.gltf#idle"), nullptr); // exact names only
    // The second failed lookup must be silent, so the miss itself has to be remembered.
    EXPECT_EQ(runtime.ResolveClip(*model, "Models/Rig.gltf#idle"), nullptr);
    EXPECT_EQ(log.Count("[Rendering] Anim Graph: clip Models/Rig.gltf#idle not found"), 1u);
}

// The matrix is the bone's place in the model, without the inverse bind that skinning needs: Root
// at rest gives identity. Unlike clip names, bone names must match in case.
TEST_F(AnimatedMeshRuntimeTest, BoneMatricesAreModelSpaceAndNamesAreCaseSensitive) {
    const EntityID a = Spawn("Anim/Bent.nyraanimgraph");
    const EntityID plain = world.CreateEntity();
    world.AddComponent(plain, Transform{});
    Update(0.5f);
    glm::mat4 m(0.0f);
    ASSERT_TRUE(runtime.GetBoneMatrix(a, "Head", m));
    EXPECT_TRUE(NearMatrix(m, BentHead()));
    ASSERT_TRUE(runtime.GetBoneMatrix(a, "Root", m));
    EXPECT_TRUE(NearMatrix(m, glm::mat4(1.0f)));
    EXPECT_FALSE(runtime.GetBoneMatrix(a, "head", m));
    EXPECT_FALSE(runtime.GetBoneMatrix(a, "Nope", m));
    // An entity the runtime never bound gets false here and an empty state name below, not an
    // error.
    EXPECT_FALSE(runtime.GetBoneMatrix(plain, "Head", m));
    EXPECT_EQ(runtime.GetStateName(plain), "");
    EXPECT_EQ(runtime.GetStateName(a), "Bent");
}

// Repeats the skinning by hand for every vertex of the rig and compares it with the mesh the
// renderer received. A point at (0, 1.8, 0) that hangs on Head alone, for example, lands at about
// (-0.78, 1.47, 0).
TEST_F(AnimatedMeshRuntimeTest, AKnownVertexIsSkinnedByItsBonesMatrix) {
    const EntityID a = Spawn("Anim/Bent.nyraanimgraph");
    Update(0.25f);
    const uint32_t slot = SlotOf(a);
    ASSERT_EQ(renderer.updates.back(), slot);
    // The loaded model keeps its bind pose; the skinned result goes into a separate mesh, so the
    // two can be compared index by index.
    const MeshData& source = runtime.LoadRiggedModel("Models/Rig.gltf")->mesh;
    const MeshData& skinned = renderer.meshes[slot];
    ASSERT_EQ(skinned.vertices.size(), source.vertices.size());
    EXPECT_EQ(skinned.indices, source.indices);
    // The skinning matrices: Root rests; Spine and Head are turned 28 degrees each, their binds
    // 0.6 and 1.2 up.
    const glm::mat4 up = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.6f, 0));
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(28.0f), glm::vec3(0, 0, 1));
    // A skinning matrix takes a vertex from the bind pose into the bone's space and then to the
    // bone's present place. For Head the first part is a move down by 1.2, the height of its bind.
    const glm::mat4 bones[3] = {glm::mat4(1.0f), up * turn * glm::inverse(up),
                                BentHead() * glm::translate(glm::mat4(1.0f), glm::vec3(0, -1.2f, 0))};
    int top = 0, foot = 0, shared = 0;
    for (size_t i = 0; i < source.vertices.size(); ++i) {
        const rhi::Vertex& v = source.vertices[i];
        const glm::vec3 p(v.position[0], v.position[1], v.position[2]);
        const glm::vec3 s(skinned.vertices[i].position[0], skinned.vertices[i].position[1], skinned.vertices[i].position[2]);
        glm::mat4 m(0.0f);
        // Blends the matrices by weight before applying them once, which gives the same point as
        // blending the moved positions.
        for (int k = 0; k < 4; ++k)
            if (v.boneWeights[k] > 0.0f) m += bones[v.boneIndices[k]] * v.boneWeights[k];
        EXPECT_TRUE(test::Near(s, glm::vec3(m * glm::vec4(p, 1.0f)), 1e-4f)) << i;
        const glm::vec3 n(skinned.vertices[i].normal[0], skinned.vertices[i].normal[1], skinned.vertices[i].normal[2]);
        // A fourth component of 0 keeps the translation out of the normal; the blend can shorten
        // it, so it is brought back to length 1.
        EXPECT_TRUE(test::Near(n, glm::normalize(glm::vec3(m * glm::vec4(v.normal[0], v.normal[1], v.normal[2], 0))), 1e-4f));
        if (std::abs(p.y - 1.8f) < 1e-5f) ++top;    // on Head alone
        if (p.y == 0.0f) {                           // on Root, which does not move
            EXPECT_TRUE(test::Near(s, p)) << i;
            ++foot;
        }
        // Counts vertices pulled by two bones. The three counters make sure that the loop really
        // met each kind of vertex and did not pass for lack of them.
        if (v.boneWeights[0] > 0.0f && v.boneWeights[1] > 0.0f) ++shared;
        EXPECT_EQ(skinned.vertices[i].color[0], v.color[0]);
        EXPECT_EQ(skinned.vertices[i].texCoord[1], v.texCoord[1]);
    }
    EXPECT_GT(shared, 0);
    EXPECT_GT(top, 0);
    EXPECT_GT(foot, 0);
}

TEST_F(AnimatedMeshRuntimeTest, GpuSkinningSendsOnlyTheBoneMatrices) {
    // Set before the first Update, because the way of skinning is chosen when the entity is bound.
    renderer.gpu = true;
    const EntityID a = Spawn("Anim/Bent.nyraanimgraph");
    Update();
    EXPECT_EQ(renderer.registrations, 1);
    EXPECT_EQ(renderer.allocations, 0);
    EXPECT_EQ(renderer.registeredBones, 3u);
    ASSERT_EQ(renderer.boneUpdates, std::vector<uint32_t>{SlotOf(a)});
    ASSERT_EQ(renderer.lastBones.size(), 3u);
    EXPECT_TRUE(renderer.updates.empty());
    // What is sent is the skinning matrix, with the inverse bind multiplied in, and not the
    // model-space matrix that GetBoneMatrix returns.
    EXPECT_TRUE(NearMatrix(renderer.lastBones[2], BentHead() * glm::translate(glm::mat4(1.0f), glm::vec3(0, -1.2f, 0))));
}

// An entity that cannot be animated is marked failed and its imported flag is cleared, so the mesh
// importer takes it up as a static mesh. The missing path is remembered: b, spawned later, fails
// without a second warning.
TEST_F(AnimatedMeshRuntimeTest, AMissingAnimGraphWarnsOnceAndHandsItsEntitiesBack) {
    test::LogCapture log;
    const EntityID a = Spawn("Anim/Missing.nyraanimgraph");
    Update();
    EXPECT_TRUE(Failed(a));
    EXPECT_FALSE(Imported(a));
    EXPECT_FALSE(world.HasComponent<MeshComponent>(a));
    const EntityID b = Spawn("Anim/Missing.nyraanimgraph");
    Update();
    Update();
    EXPECT_TRUE(Failed(b));
    EXPECT_EQ(log.Count("[Rendering] Anim Graph Anim/Missing.nyraanimgraph: not found"), 1u);
    // The graph is checked before a slot is requested, so a missing file costs none.
    EXPECT_EQ(renderer.allocations, 0);
    EXPECT_EQ(runtime.GetStateName(b), "");
    // There is no binding to hold the parameter, so the call reports false.
    EXPECT_FALSE(runtime.SetParameter(b, "Speed", 1.0f, 0));

    // A path changed to a missing file: the bound entity falls back too.
    const EntityID c = Spawn("Anim/Rig.nyraanimgraph");
    Update();
    SetFixedText(world.GetComponent<AnimGraph>(c)->path, "Anim/Gone.nyraanimgraph");
    Update();
    EXPECT_TRUE(Failed(c));
    EXPECT_FALSE(Imported(c));
    EXPECT_EQ(runtime.GetStateName(c), "");
    EXPECT_EQ(log.Count("[Rendering] Anim Graph Anim/Gone.nyraanimgraph: not found"), 1u);
}

TEST_F(AnimatedMeshRuntimeTest, FilesThatAreNoAnimGraphAreRefusedOnce) {
    test::LogCapture log;
    for (const char* path : {"Anim/Array.nyraanimgraph", "Anim/Text.nyraanimgraph", "Anim/Kinds.nyraanimgraph"}) {
        const EntityID a = Spawn(path);
        const EntityID b = Spawn(path);
        Update();
        EXPECT_TRUE(Failed(a) && Failed(b)) << path;
        // Asking directly gives null and must not log again either: the count below still includes
        // this call.
        EXPECT_EQ(runtime.LoadAnimGraph(path), nullptr);
        EXPECT_EQ(log.Count(std::string("[Rendering] Anim Graph ") + path + ": not an animation graph"), 1u) << path;
    }
}

// Box.obj exists but has no skeleton, and None.gltf does not exist at all. Both end in the same
// warning, once per path although two entities use the box.
TEST_F(AnimatedMeshRuntimeTest, AModelWithoutSkeletonWarnsOncePerPath) {
    test::LogCapture log;
    const EntityID a = Spawn("Anim/Rig.nyraanimgraph", "Models/Box.obj");
    const EntityID b = Spawn("Anim/Rig.nyraanimgraph", "Models/Box.obj");
    const EntityID c = Spawn("Anim/Rig.nyraanimgraph", "Models/None.gltf");
    Update();
    EXPECT_TRUE(Failed(a) && Failed(b) && Failed(c));
    EXPECT_FALSE(Imported(a));
    EXPECT_EQ(log.Count("[Rendering] Anim Graph: Models/Box.obj is not a rigged model (no skeleton)"), 1u);
    EXPECT_EQ(log.Count("[Rendering] Anim Graph: Models/None.gltf is not a rigged model (no skeleton)"), 1u);
    EXPECT_FALSE(runtime.LoadRiggedModel("Models/Box.obj")->hasGeometry);
}

TEST_F(AnimatedMeshRuntimeTest, NoMeshSlotLeftHandsTheEntityBack) {
    // The graph and the model load as usual; only the slot request fails, which has to lead to the
    // same fallback.
    renderer.slotLimit = renderer.nextSlot;
    test::LogCapture log;
    const EntityID a = Spawn("Anim/Rig.nyraanimgraph");
    Update();
    EXPECT_TRUE(Failed(a));
    EXPECT_FALSE(Imported(a));
    EXPECT_EQ(log.Count("[Rendering] Anim Graph: no mesh slot left for Models/Rig.gltf"), 1u);
    EXPECT_EQ(runtime.GetStateName(a), "");
}

// Slots belong to the renderer that gave them out, so with another instance id the old binding
// must not be reused, although the entity has not changed.
TEST_F(AnimatedMeshRuntimeTest, AnotherRendererBindsEveryEntityAfresh) {
    const EntityID a = Spawn("Anim/Rig.nyraanimgraph");
    Update();
    Update();
    EXPECT_EQ(renderer.allocations, 1);
    RecordingRenderer other;
    other.id = 2;
    // A start away from 9 makes it certain that the new slot came from this renderer.
    other.nextSlot = 40;
    runtime.Update(world, other, 0.1f);
    EXPECT_EQ(other.allocations, 1);
    EXPECT_EQ(SlotOf(a), 40u);
    EXPECT_EQ(other.updates, std::vector<uint32_t>{40u});
}

// Binding needs only the model and the graph, so the slot and the entry state exist without a
// Transform. Posing and uploading wait until there is one, and then go on with the same slot.
TEST_F(AnimatedMeshRuntimeTest, AnEntityWithoutTransformKeepsItsSlotButIsNotAnimated) {
    const EntityID a = Spawn("Anim/Rig.nyraanimgraph", "Models/Rig.gltf", false);
    Update();
    EXPECT_EQ(renderer.allocations, 1);
    EXPECT_TRUE(renderer.updates.empty());
    EXPECT_EQ(runtime.GetStateName(a), "Idle");
    world.AddComponent(a, Transform{});
    Update();
    EXPECT_EQ(renderer.updates, std::vector<uint32_t>{SlotOf(a)});
    EXPECT_EQ(renderer.allocations, 1);
}

TEST_F(AnimatedMeshRuntimeTest, BindingGivesTheEntityItsMeshComponent) {
    const EntityID a = Spawn("Anim/Rig.nyraanimgraph");
    const EntityID b = Spawn("Anim/Rig.nyraanimgraph");
    // Starts with mesh 3, material 5, hidden and without lightmap. Binding may replace the mesh
    // only; an entity without the component gets one that is visible and uses the lightmap.
    world.AddComponent(b, MeshComponent{3, 5, false, false});
    Update();
    const MeshComponent& ma = *world.GetComponent<MeshComponent>(a);
    EXPECT_TRUE(ma.visible);
    EXPECT_TRUE(ma.useLightmap);
    EXPECT_GE(ma.meshID, 9u);
    const MeshComponent& mb = *world.GetComponent<MeshComponent>(b);
    EXPECT_GE(mb.meshID, 9u);
    EXPECT_EQ(mb.materialID, 5u);
    EXPECT_FALSE(mb.visible);
    EXPECT_TRUE(renderer.textures.empty()); // the rig has no texture
}

// Scripts pass a float and a kind: 0 for float, 1 for bool, 2 for int. For an int the fraction is
// cut off, so 0.9 and -0.9 become 0; NaN and the infinities become 0 too, while values too large
// for 32 bits must not.
TEST_F(AnimatedMeshRuntimeTest, ScriptParametersTakeEffectAtTheNextUpdate) {
    struct Case {
        int32_t kind;
        float value;
        const char* state;
    };
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {2, 0.0f, "B"}, {2, 0.9f, "B"}, {2, -0.9f, "B"}, {2, nan, "B"}, {2, inf, "B"}, {2, -inf, "B"},
        {2, 1.0f, "A"}, {2, 3e9f, "A"}, {2, -3e9f, "A"},
        {0, 0.0f, "A"}, {1, 0.0f, "A"}, // another map: Mode stays 7
    };
    for (const Case& c : cases) {
        // Each case has its own runtime, so neither the parameter nor the state of the case before
        // carries over.
        AnimatedMeshRuntime local;
        const EntityID a = Spawn("Anim/Mode.nyraanimgraph");
        local.Update(world, renderer, 0.1f);
        ASSERT_EQ(local.GetStateName(a), "A");
        // Succeeds for the kinds 0 and 1 as well: they write a parameter called Mode into another
        // map, which the integer rule does not read.
        EXPECT_TRUE(local.SetParameter(a, "Mode", c.value, c.kind));
        EXPECT_EQ(local.GetStateName(a), "A"); // not before the next update
        local.Update(world, renderer, 0.1f);
        EXPECT_EQ(local.GetStateName(a), c.state) << c.kind << " " << c.value;
        // Removed so that the runtime of the next case finds only its own entity in the world.
        world.DestroyEntity(a);
    }
}

TEST(SkinMeshOnCpu, OnlyWeightedInfluencesOfTheSkeletonsBonesCountAndWeightsStayAsTheyAre) {
    // Unused entries scale by 9, so a matrix past the skeleton's three bones would show at once in
    // the result, yet reading it stays inside the array.
    std::vector<glm::mat4> matrices(anim::kMaxBones, glm::mat4(9.0f));
    matrices[0] = glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 0));
    matrices[1] = glm::translate(glm::mat4(1.0f), glm::vec3(0, 4, 0));
    struct Case {
        uint32_t indices[4];
        float weights[4];
        glm::vec3 position;
    };
    // Every vertex starts at (1, 1, 1); bone 0 adds 2 to x and bone 1 adds 4 to y. Half of each
    // gives (2, 3, 1). With bone 5 left out, half of (3, 1, 1) remains, which is (1.5, 0.5, 0.5).
    const Case cases[] = {
        {{0, 0, 0, 0}, {1, 0, 0, 0}, {3, 1, 1}},            // one bone
        {{0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, {2, 3, 1}},     // half and half
        {{0, 5, 0, 0}, {0.5f, 0.5f, 0, 0}, {1.5f, 0.5f, 0.5f}}, // bone 5 is past the skeleton: not renormalised
        {{300, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1}},          // no bone of the skeleton: left as it is
        {{1, 0, 0, 0}, {-1, 0, 0, 0}, {1, 1, 1}},           // no positive weight
        {{1, 0, 0, 0}, {std::nanf(""), 0, 0, 0}, {1, 1, 1}},
    };
    MeshData source;
    for (const Case& c : cases) {
        rhi::Vertex v;
        v.position[0] = v.position[1] = v.position[2] = 1.0f;
        v.normal[1] = 1.0f;
        std::copy(std::begin(c.indices), std::end(c.indices), v.boneIndices);
        std::copy(std::begin(c.weights), std::end(c.weights), v.boneWeights);
        source.vertices.push_back(v);
    }
    source.indices = {0, 1, 2};
    MeshData out;
    rhi::SkinMeshOnCpu(source, out, matrices.data(), 3);
    ASSERT_EQ(out.vertices.size(), std::size(cases));
    EXPECT_EQ(out.indices, source.indices);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const rhi::Vertex& v = out.vertices[i];
        EXPECT_TRUE(test::Near({v.position[0], v.position[1], v.position[2]}, cases[i].position)) << i;
        // The bones used only move, so the direction has to stay. In the bone 5 case the sum is
        // half a normal, and the expected (0, 1, 0) shows that normals are brought to length 1
        // although positions are not rescaled.
        EXPECT_TRUE(test::Near({v.normal[0], v.normal[1], v.normal[2]}, {0, 1, 0})) << i;
    }
}
