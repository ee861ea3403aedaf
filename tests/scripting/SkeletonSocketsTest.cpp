// Socket positions from a model's mesh settings and skeleton file. The skeleton cache lives for
// the process, so every test uses model paths of its own.
#include <gtest/gtest.h>

#include <cstdio>

#include "ScriptTestFixture.h"
#include "scripting/ScriptHost.h"
#include "scripting/SkeletonSockets.h"

namespace nyra::scripting::test {
namespace {

// Three bones in a chain, each one unit up; "muzzle" half a unit forward of "hand".
constexpr const char* kChain = R"({
  "source": "Rig.fbx",
  "bones": [{"name": "root", "position": [0, 1, 0]},
            {"name": "arm", "parent": 0, "position": [0, 1, 0]},
            {"name": "hand", "parent": 1, "position": [0, 1, 0]},
            {"name": "spare"}, {"name": "spare2"}],
  "sockets": [{"name": "muzzle", "bone": "hand", "position": [0, 0, 0.5]},
              {"name": "byIndex", "bone": 2, "position": [0, 0, 0.5]},
              {"name": "outOfRange", "bone": 7, "position": [0, 0, 0.5]},
              {"name": "wrongCase", "bone": "Hand", "position": [0, 0, 0.5]},
              {"name": "flat", "bone": "hand", "position": [0, 0]},
              {"name": "hat", "bone": "hand"}]
})";

class SkeletonSockets : public ScriptFixture {
protected:
    EntityID Model(const std::string& model, glm::vec3 at, bool withTransform = true) {
        const EntityID e = world.CreateEntity();
        MeshAsset mesh;
        std::snprintf(mesh.path, sizeof(mesh.path), "%s", model.c_str());
        world.AddComponent(e, mesh);
        if (withTransform) {
            Transform t;
            t.position = at;
            world.AddComponent(e, t);
        }
        return e;
    }
    glm::vec3 Socket(EntityID e, const std::string& name, bool& found) {
        glm::vec3 p(0.0f);
        found = FindSocketPosition(world, nullptr, e, name, p);
        return p;
    }
};

void ExpectNear(const glm::vec3& a, const glm::vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST_F(SkeletonSockets, ASocketHangsOnItsBoneChainInTheBindPose) {
    Write("A.gltf.nyraskel", kChain);
    const EntityID e = Model("A.gltf", {10, 0, 0});
    bool found = false;
    ExpectNear(Socket(e, "muzzle", found), {10, 3, 0.5f});
    EXPECT_TRUE(found);
    ExpectNear(Socket(e, "byIndex", found), {10, 3, 0.5f});
    // Bone 7 of five and a bone name of the wrong case hang on the model origin.
    ExpectNear(Socket(e, "outOfRange", found), {10, 0, 0.5f});
    ExpectNear(Socket(e, "wrongCase", found), {10, 0, 0.5f});
    ExpectNear(Socket(e, "flat", found), {10, 3, 0});
    EXPECT_TRUE(found);
    Socket(e, "none", found);
    EXPECT_FALSE(found);
}

TEST_F(SkeletonSockets, TheImportScaleScalesTheChainNotTheEntity) {
    Write("B.gltf.nyraskel", kChain);
    Write("B.gltf.meshsettings", R"({"importScale": 0.01})");
    bool found = false;
    ExpectNear(Socket(Model("B.gltf", {10, 0, 0}), "muzzle", found), {10, 0.03f, 0.005f});
    EXPECT_TRUE(found);
    // Without a Transform the answer is the model-space position.
    ExpectNear(Socket(Model("B.gltf", {}, false), "muzzle", found), {0, 0.03f, 0.005f});
    EXPECT_TRUE(found);
}

TEST_F(SkeletonSockets, MeshSettingsSocketsWin) {
    Write("C.gltf.nyraskel", kChain);
    Write("C.gltf.meshsettings", R"({"sockets": [{"name": "muzzle", "position": [0, 0.2, 1]}]})");
    bool found = false;
    ExpectNear(Socket(Model("C.gltf", {10, 0, 0}), "muzzle", found), {10, 0.2f, 1});
    EXPECT_TRUE(found);
}

TEST_F(SkeletonSockets, AMissingSkeletonIsLookedForOnce) {
    const EntityID e = Model("D.gltf", {});
    bool found = true;
    Socket(e, "muzzle", found);
    EXPECT_FALSE(found);
    // Added later: not seen in this run.
    Write("D.gltf.nyraskel", kChain);
    Socket(e, "muzzle", found);
    EXPECT_FALSE(found);
    EXPECT_EQ(FindSkeleton("D.gltf"), nullptr);
}

TEST_F(SkeletonSockets, WronglyTypedNamesRefuseTheFileWithOneLine) {
    const struct {
        const char* model;
        const char* text;
    } cases[] = {
        {"E1.gltf", R"({"source": 3})"},
        {"E2.gltf", R"({"bones": [{"name": 1}]})"},
        {"E3.gltf", R"({"sockets": [{"name": ["x"]}]})"},
    };
    for (const auto& c : cases) {
        Write(std::string(c.model) + ".nyraskel", c.text);
        log.Clear();
        EXPECT_EQ(FindSkeleton(c.model), nullptr) << c.text;
        EXPECT_EQ(FindSkeleton(c.model), nullptr) << c.text;
        EXPECT_EQ(log.Count("Skeleton file " + std::string(c.model) + ".nyraskel"), 1u) << c.text;
    }
    // Not an object: refused without a line.
    Write("E4.gltf.nyraskel", "[1]");
    log.Clear();
    EXPECT_EQ(FindSkeleton("E4.gltf"), nullptr);
    EXPECT_EQ(log.Count("Skeleton file"), 0u);
}

TEST_F(SkeletonSockets, GetSocketReachesThroughTheLuaApi) {
    Write("F.gltf.nyraskel", kChain);
    const EntityID e = Model("F.gltf", {10, 0, 0});
    ScriptHost host;
    host.getSocket = [this](EntityID id, const std::string& name, glm::vec3& p) {
        return FindSocketPosition(world, nullptr, id, name, p);
    };
    SetScriptHost(std::move(host));
    EXPECT_EQ(Eval("select(2, nyra.getSocket(" + Number(e) + ", 'muzzle'))"), "3");
    SetScriptHost(ScriptHost{});
}

} // namespace
} // namespace nyra::scripting::test
