/*
 * Tests the path from a model file to a loaded Model: file access for Assimp, texture path rules,
 * conversion of an aiScene, and LoadModel on whole files. The conversion tests build small scenes
 * in memory with the helpers below, pass them to ConvertAssimpScene and compare bones, vertices,
 * clips and log lines with values worked out by hand. The LoadModel tests write files into a
 * temporary folder or use the installed Assimp sample models, and one of them takes its expected
 * counts from the assimp command line tool. Content paths are relative to the working folder, so a
 * test that opens files has to set up a WorkingFolder guard first.
 */
#include "asset/ModelLoader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include <assimp/scene.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "TestSupport.h"
#include "asset/CookedModel.h"
#include "asset/private/ModelImport.h"
#include "asset/private/VFSIOSystem.h"

using namespace nyra;
using asset::Model;

namespace {

// Tests that read from this folder skip themselves when it does not exist.
const std::string kAssimpModels = "/usr/share/assimp/models";

// ---- Hand-built Assimp scenes ------------------------------------------------------------------

aiMatrix4x4 ToAi(const glm::mat4& m) {
    aiMatrix4x4 r;
    // Assimp indexes [row][column] and glm [column][row], so the indices swap: the x translation
    // in m[3][0] lands in r[0][3].
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) r[row][col] = m[col][row];
    return r;
}

// Nodes are built from the leaves up, because the children are passed in as finished nodes. The
// parent owns them from then on, and deleting the root frees the whole tree. `meshes` holds
// indices into the scene's mesh array and is not checked here, so a test can pass an index that
// does not exist.
aiNode* Node(const char* name, const glm::mat4& transform, std::vector<unsigned int> meshes = {},
             std::vector<aiNode*> children = {}) {
    aiNode* node = new aiNode(name);
    node->mTransformation = ToAi(transform);
    if (!meshes.empty()) {
        node->mNumMeshes = static_cast<unsigned int>(meshes.size());
        node->mMeshes = new unsigned int[meshes.size()];
        std::copy(meshes.begin(), meshes.end(), node->mMeshes);
    }
    // addChildren copies the pointers and also sets each child's parent, so the local vector may
    // go away.
    if (!children.empty()) node->addChildren(static_cast<unsigned int>(children.size()), children.data());
    return node;
}

// One triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) with normals +Z.
aiMesh* Triangle(const char* name = "Tri") {
    // aiMesh frees its arrays with delete[] when it is destroyed, so they have to be allocated
    // with new[] here.
    aiMesh* mesh = new aiMesh();
    mesh->mName = name;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = 3;
    mesh->mVertices = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->mNormals = new aiVector3D[3]{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    mesh->mNumFaces = 1;
    mesh->mFaces = new aiFace[1];
    mesh->mFaces[0].mNumIndices = 3;
    mesh->mFaces[0].mIndices = new unsigned int[3]{0, 1, 2};
    return mesh;
}

// Each pair is a vertex index and its weight. The index is not checked against a mesh, so a test
// can also name a vertex that does not exist.
aiBone* Bone(const char* name, std::vector<std::pair<unsigned int, float>> weights) {
    aiBone* bone = new aiBone();
    bone->mName = name;
    bone->mNumWeights = static_cast<unsigned int>(weights.size());
    bone->mWeights = new aiVertexWeight[weights.size()];
    for (size_t i = 0; i < weights.size(); ++i) bone->mWeights[i] = aiVertexWeight(weights[i].first, weights[i].second);
    return bone;
}

// Hands the bones to the mesh, which deletes them later. Their order here is the bone order the
// converter meets, and several tests depend on it. Use it on a mesh without bones, as a previous
// array would not be freed.
void SetBones(aiMesh* mesh, std::vector<aiBone*> bones) {
    mesh->mNumBones = static_cast<unsigned int>(bones.size());
    mesh->mBones = new aiBone*[bones.size()];
    std::copy(bones.begin(), bones.end(), mesh->mBones);
}

// The scene takes over the root node and the meshes, and frees them when the unique_ptr goes. A
// mesh can therefore belong to one scene only, and raw pointers to it must not outlive that scene.
std::unique_ptr<aiScene> Scene(aiNode* root, std::vector<aiMesh*> meshes) {
    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = root;
    scene->mNumMeshes = static_cast<unsigned int>(meshes.size());
    scene->mMeshes = new aiMesh*[meshes.size() ? meshes.size() : 1];
    std::copy(meshes.begin(), meshes.end(), scene->mMeshes);
    return scene;
}

// Appends one animation by moving the pointers into an array one longer. The animations themselves
// stay where they are, so a pointer returned earlier remains valid after further calls.
aiAnimation* AddAnimation(aiScene& scene, const char* name, double ticksPerSecond, double duration) {
    aiAnimation** old = scene.mAnimations;
    scene.mAnimations = new aiAnimation*[scene.mNumAnimations + 1];
    for (unsigned int i = 0; i < scene.mNumAnimations; ++i) scene.mAnimations[i] = old[i];
    // Frees just the old pointer array. On the first call it is null, which delete[] accepts.
    delete[] old;
    aiAnimation* animation = new aiAnimation();
    animation->mName = name;
    animation->mTicksPerSecond = ticksPerSecond;
    animation->mDuration = duration;
    scene.mAnimations[scene.mNumAnimations++] = animation;
    return animation;
}

// Appends a channel whose three key lists have different lengths and spacing, so a test can tell
// from a converted key which list its values came from. Position key i is at tick 10 * i with x =
// i, rotation key i at tick 5 * i with z = 0.01 * i, and scaling key i at tick i with scale 2.
aiNodeAnim* AddChannel(aiAnimation& animation, const char* node, unsigned int positions, unsigned int rotations,
                       unsigned int scalings) {
    aiNodeAnim** old = animation.mChannels;
    animation.mChannels = new aiNodeAnim*[animation.mNumChannels + 1];
    for (unsigned int i = 0; i < animation.mNumChannels; ++i) animation.mChannels[i] = old[i];
    delete[] old;
    aiNodeAnim* channel = new aiNodeAnim();
    channel->mNodeName = node;
    channel->mNumPositionKeys = positions;
    // A count of 0 leaves the array null, as for a channel that does not animate this property.
    channel->mPositionKeys = positions ? new aiVectorKey[positions] : nullptr;
    for (unsigned int i = 0; i < positions; ++i) channel->mPositionKeys[i] = aiVectorKey(10.0 * i, aiVector3D(float(i), 0, 0));
    channel->mNumRotationKeys = rotations;
    channel->mRotationKeys = rotations ? new aiQuatKey[rotations] : nullptr;
    // The aiQuaternion arguments run w, x, y, z, so the last one is z. These values are not
    // normalised, and the wave test expects z back exactly as written here.
    for (unsigned int i = 0; i < rotations; ++i)
        channel->mRotationKeys[i] = aiQuatKey(5.0 * i, aiQuaternion(1.0f, 0.0f, 0.0f, 0.01f * i));
    channel->mNumScalingKeys = scalings;
    channel->mScalingKeys = scalings ? new aiVectorKey[scalings] : nullptr;
    for (unsigned int i = 0; i < scalings; ++i) channel->mScalingKeys[i] = aiVectorKey(1.0 * i, aiVector3D(2, 2, 2));
    animation.mChannels[animation.mNumChannels++] = channel;
    return channel;
}

glm::mat4 Translate(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)); }

// ---- assimp info, the independent reader ---------------------------------------------------------

std::map<std::string, uint32_t> AssimpInfo(const std::string& path) {
    // An empty map means that the tool could not be run or printed none of the wanted lines. The
    // shell's own error goes to /dev/null, so a tool that is not installed looks the same, and the
    // caller skips its test on it.
    std::map<std::string, uint32_t> counts;
    FILE* pipe = popen(("assimp info '" + path + "' -r 2>/dev/null").c_str(), "r");
    if (!pipe) return counts;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // The key has to start the line and be followed by a colon. The first line with a readable
        // number wins, so a later line with the same key cannot replace the count.
        for (const char* key : {"Meshes", "Materials", "Animations", "Bones"}) {
            const std::string prefix = std::string(key) + ":";
            unsigned value = 0;
            if (std::strncmp(line, prefix.c_str(), prefix.size()) == 0 && !counts.count(key) &&
                std::sscanf(line + prefix.size(), "%u", &value) == 1)
                counts[key] = value;
        }
    }
    pclose(pipe);
    return counts;
}

} // namespace

// ---- The in-memory stream and the file access --------------------------------------------------

TEST(MemoryIOStream, ReadSeekAndTellFollowTheFile) {
    // Each byte equals its own offset, so a value in the buffer tells where in the stream it was
    // read.
    std::vector<uint8_t> bytes(10);
    for (uint8_t i = 0; i < 10; ++i) bytes[i] = i;
    asset::MemoryIOStream stream(bytes);
    EXPECT_EQ(stream.FileSize(), 10u);
    // The stream is read-only: a write reports 0 items.
    EXPECT_EQ(stream.Write("abc", 1, 3), 0u);

    // The steps share one stream, and each starts where the one before it stopped. `tell` is the
    // position expected afterwards, so inserting or moving a step changes the numbers of those
    // that follow.
    struct Step { const char* what; std::function<size_t()> op; size_t result; size_t tell; };
    uint8_t buffer[16] = {};
    // Seek takes an unsigned offset, so a step backwards is passed as a wrapped negative number.
    // With -3 from the end of 10 bytes the position becomes 7.
    const size_t back3 = static_cast<size_t>(-3), back1 = static_cast<size_t>(-1);
    // Read counts whole items and does not move for a partial one: with 2 bytes left, one 4-byte
    // item gives 0 and the position stays 8. Asking for five 3-byte items from the start gives 3
    // and stops at 9. A failed seek also leaves the position alone.
    const std::vector<Step> steps = {
        {"two 4-byte items", [&] { return stream.Read(buffer, 4, 2); }, 2, 8},
        {"a 4-byte item with 2 left", [&] { return stream.Read(buffer, 4, 1); }, 0, 8},
        {"item size 0", [&] { return stream.Read(buffer, 0, 5); }, 0, 8},
        {"five bytes with 2 left", [&] { return stream.Read(buffer, 1, 5); }, 2, 10},
        {"seek to exactly the size", [&] { return size_t(stream.Seek(10, aiOrigin_SET)); }, size_t(aiReturn_SUCCESS), 10},
        {"seek one past the size", [&] { return size_t(stream.Seek(11, aiOrigin_SET)); }, size_t(aiReturn_FAILURE), 10},
        {"seek 3 back from the end", [&] { return size_t(stream.Seek(back3, aiOrigin_END)); }, size_t(aiReturn_SUCCESS), 7},
        {"seek 1 back from here", [&] { return size_t(stream.Seek(back1, aiOrigin_CUR)); }, size_t(aiReturn_SUCCESS), 6},
        {"seek 5 on from here", [&] { return size_t(stream.Seek(5, aiOrigin_CUR)); }, size_t(aiReturn_FAILURE), 6},
        {"seek 4 on from here", [&] { return size_t(stream.Seek(4, aiOrigin_CUR)); }, size_t(aiReturn_SUCCESS), 10},
        {"seek to the start", [&] { return size_t(stream.Seek(0, aiOrigin_SET)); }, size_t(aiReturn_SUCCESS), 0},
        {"three 3-byte items", [&] { return stream.Read(buffer, 3, 5); }, 3, 9},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.op(), step.result) << step.what;
        EXPECT_EQ(stream.Tell(), step.tell) << step.what;
    }
    // The five-byte read had put 8 and 9 at the front of the buffer, so a 0 here shows that the
    // last read started again from offset 0.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[8], 8);
}

TEST(VFSIOSystem, OpensFilesReadOnlyThroughTheContentPath) {
    test::TempDir dir;
    test::WriteTextFile(dir / "Models/a.obj", "hello");
    // Declared after `dir`, so it is destroyed first and the old working folder is restored before
    // the temporary one is cleaned up. The other tests keep this order too.
    test::WorkingFolder folder(dir.Path());
    asset::VFSIOSystem io;
    EXPECT_EQ(io.getOsSeparator(), '/');
    // Backslashes count as separators, since model files may carry Windows paths.
    EXPECT_TRUE(io.Exists("Models\\a.obj"));
    EXPECT_FALSE(io.Exists("Models/b.obj"));
    // The last mode starts with r and still has to be refused, so looking at the first letter
    // alone is not enough.
    for (const char* mode : {"w", "wb", "a", "rb+w"}) EXPECT_EQ(io.Open("Models/a.obj", mode), nullptr) << mode;
    EXPECT_EQ(io.Open("Models/b.obj", "rb"), nullptr);
    test::LogCapture log;
    // A path that climbs out of the working folder is refused with a log line, unlike the file
    // above that simply does not exist.
    EXPECT_EQ(io.Open("../outside.obj", "rb"), nullptr);
    EXPECT_TRUE(log.Contains("[Asset] VFS: refusing content path '../outside.obj'"));
    Assimp::IOStream* stream = io.Open("Models\\a.obj", "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->FileSize(), 5u);
    // A stream from Open goes back through Close on the same system, and closing null has to be
    // harmless.
    io.Close(stream);
    io.Close(nullptr);
}

// ---- Paths -------------------------------------------------------------------------------------

TEST(ModelLoader, TexturePathsAreJoinedOntoTheModelFolder) {
    struct Case { const char* directory; const char* texture; const char* resolved; };
    // Relative names are joined with forward slashes, while names with a drive letter or a leading
    // double backslash come back untouched. A single leading slash means the root of the model's
    // drive if it has one, so C:/Models with \brick.png gives C:/brick.png. Dot-dot parts are kept
    // as they are, because this step only joins; whether the result leaves the content root is
    // decided elsewhere. The *0 form, which Assimp uses for embedded textures, is joined like any
    // name.
    const Case cases[] = {
        {"Models", "brick.png", "Models/brick.png"},
        {"Models", "maps\\brick.png", "Models/maps/brick.png"},
        {"", "brick.png", "brick.png"},
        {"Models", "", ""},
        {"Models", "C:\\Art\\brick.png", "C:\\Art\\brick.png"},
        {"Models", "d:/art/brick.png", "d:/art/brick.png"},
        {"Models", "\\\\server\\share\\brick.png", "\\\\server\\share\\brick.png"},
        {"Models", "/abs/brick.png", "/abs/brick.png"},
        {"C:/Models", "\\brick.png", "C:/brick.png"},
        {"Models", "../../brick.png", "Models/../../brick.png"},
        {"Models", "*0", "Models/*0"},
    };
    for (const Case& c : cases) EXPECT_EQ(asset::ResolveTexturePath(c.directory, c.texture), c.resolved) << c.texture;

    // The directory ends before the last separator of either kind, and doubled separators are
    // dropped with it. A file directly under the root gives an empty directory, the same as a bare
    // file name.
    struct Dir { const char* path; const char* directory; };
    for (const Dir d : {Dir{"a/b/c.gltf", "a/b"}, Dir{"a//c.gltf", "a"}, Dir{"c.gltf", ""}, Dir{"a\\b.gltf", "a"},
                        Dir{"/c.gltf", ""}, Dir{"", ""}})
        EXPECT_EQ(asset::ModelDirectory(d.path), d.directory) << d.path;
}

TEST(ModelLoader, TexturePathsLeavingTheContentRootAreDroppedWithOneLine) {
    test::TempDir dir;
    test::WriteTextFile(dir / "Models/box.obj", "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Out\nf 1 2 3\n");
    // Two ways out of the content root: the first path climbs one folder too far once joined onto
    // Models, the second is absolute.
    test::WriteTextFile(dir / "Models/box.mtl", "newmtl Out\nKd 1 1 1\nmap_Kd ../../outside.png\nnorm /etc/normal.png\n");
    test::WorkingFolder folder(dir.Path());
    test::LogCapture log;
    const Model model = asset::LoadModel("Models/box.obj");
    ASSERT_TRUE(model.loaded);
    bool found = false;
    // The material is looked up by name, so the test does not depend on its place in the list or
    // on other materials the importer may add.
    for (const asset::ModelMaterial& m : model.materials) {
        if (m.name != "Out") continue;
        found = true;
        EXPECT_EQ(m.baseColorTexture, "");
        EXPECT_EQ(m.normalTexture, "");
    }
    // Without this the loop could match nothing and the test would pass without checking a
    // texture.
    EXPECT_TRUE(found);
    EXPECT_EQ(log.Count("[Rendering] Model 'Models/box.obj': texture path 'Models/../../outside.png' leaves the content root"), 1u);
    EXPECT_EQ(log.Count("[Rendering] Model 'Models/box.obj': texture path '/etc/normal.png' leaves the content root"), 1u);
    // The paths are dropped during loading, before anything asks the VFS for them, so its own
    // refusal must not show up as a second message.
    EXPECT_FALSE(log.Contains("[Asset] VFS: refusing"));
}

// ---- The scene conversion ----------------------------------------------------------------------

TEST(ModelImport, ChildBeforeParentSkeletonIsReorderedParentsFirst) {
    aiMesh* mesh = Triangle();
    // The mesh lists Child as bone 0 and Parent as bone 1, the reverse of what a parents-first
    // skeleton needs. After the reorder the two numbers are swapped, and the vertex bone indices
    // have to follow.
    SetBones(mesh, {Bone("Child", {{0, 1.0f}, {2, 0.25f}}), Bone("Parent", {{1, 1.0f}, {2, 0.75f}})});
    aiNode* root = Node("Root", glm::mat4(1.0f), {0},
                        {Node("Parent", Translate(0, 1, 0), {}, {Node("Child", Translate(0, 2, 0))})});
    auto scene = Scene(root, {mesh});
    test::LogCapture log;
    const Model model = asset::ConvertAssimpScene(*scene, "Models/skin.gltf");
    EXPECT_TRUE(log.Contains("[Rendering]   Skeleton: 2 bones"));
    EXPECT_TRUE(log.Contains("[Rendering]   Skeleton: reordered 2 bones parents-first"));
    ASSERT_EQ(model.skeleton.boneCount, 2u);
    EXPECT_STREQ(model.skeleton.bones[0].name, "Parent");
    EXPECT_STREQ(model.skeleton.bones[1].name, "Child");
    EXPECT_EQ(model.skeleton.bones[0].parent, -1);
    EXPECT_EQ(model.skeleton.bones[1].parent, 0);
    // The rest position is relative to the parent: (0, 2, 0), not the summed (0, 3, 0).
    EXPECT_EQ(model.skeleton.bones[1].restPosition, glm::vec3(0, 2, 0));
    ASSERT_EQ(model.meshes.size(), 1u);
    const auto& v = model.meshes[0].mesh.vertices;
    EXPECT_TRUE(model.meshes[0].skinned);
    EXPECT_EQ(v[0].boneIndices[0], 1u); // "Child"
    EXPECT_EQ(v[1].boneIndices[0], 0u); // "Parent"
    // The influences of a vertex keep the order of the mesh's bone list. Child comes first
    // although its weight is smaller and its new index is higher.
    EXPECT_EQ(v[2].boneIndices[0], 1u);
    EXPECT_EQ(v[2].boneWeights[0], 0.25f);
    EXPECT_EQ(v[2].boneIndices[1], 0u);
    EXPECT_EQ(v[2].boneWeights[1], 0.75f);
    // Skinned vertices stay in the mesh's own space.
    EXPECT_EQ(v[1].position[0], 1.0f);
}

TEST(ModelImport, BoneRestTransformIsItsOwnNodeOnlyAndRootsSkipTheArmature) {
    aiMesh* mesh = Triangle();
    SetBones(mesh, {Bone("Hip", {{0, 1.0f}})});
    // The armature node is not a bone. If its scale were folded into the root bone, the position
    // below would come out as (0.01, 0.02, 0.03).
    const glm::mat4 armature = glm::scale(glm::mat4(1.0f), glm::vec3(0.01f));
    const glm::mat4 hip = glm::rotate(Translate(1, 2, 3), glm::radians(90.0f), glm::vec3(0, 1, 0)) *
                          glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    aiNode* root = Node("Root", glm::mat4(1.0f), {0}, {Node("Armature", armature, {}, {Node("Hip", hip)})});
    auto scene = Scene(root, {mesh});
    const Model model = asset::ConvertAssimpScene(*scene, "skin.gltf");
    const anim::SkeletonBone& bone = model.skeleton.bones[0];
    EXPECT_EQ(bone.parent, -1);
    EXPECT_NEAR(glm::distance(bone.restPosition, glm::vec3(1, 2, 3)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(bone.restScale, glm::vec3(2.0f)), 0.0f, 1e-5f);
    const glm::quat expected = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    // A quaternion and its negative are the same rotation, so the size of the dot product is
    // compared, not its sign.
    EXPECT_NEAR(std::abs(glm::dot(bone.restRotation, expected)), 1.0f, 1e-5f);
}

TEST(ModelImport, MoreThan256BonesAreTruncatedWithAWarning) {
    aiMesh* mesh = Triangle();
    std::vector<aiBone*> bones;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("B" + std::to_string(i));
    // Every bone weights vertex 0, so 300 influences compete for the four places a vertex has.
    // None of these bones has a node in the scene, and they still count.
    for (const std::string& name : names) bones.push_back(Bone(name.c_str(), {{0, 0.001f}}));
    SetBones(mesh, bones);
    auto scene = Scene(Node("Root", glm::mat4(1.0f), {0}), {mesh});
    test::LogCapture log;
    const Model model = asset::ConvertAssimpScene(*scene, "many.gltf");
    EXPECT_EQ(model.skeleton.boneCount, 256u);
    // 44 bones are over the limit, yet the warning has to appear once and not once per bone.
    EXPECT_EQ(log.Count("[Rendering] Skeleton exceeds max bones (256), truncating"), 1u);
    // The first four weights (in bone order) are kept.
    EXPECT_EQ(model.meshes[0].mesh.vertices[0].boneIndices[3], 3u);
}

TEST(ModelImport, ChannelKeysAreTakenIndexByIndexWithTheRestTransformFillingIn) {
    aiMesh* mesh = Triangle();
    SetBones(mesh, {Bone("Arm", {{0, 1.0f}})});
    auto scene = Scene(Node("Root", glm::mat4(1.0f), {0}, {Node("Arm", Translate(0, 5, 0))}), {mesh});
    aiAnimation* wave = AddAnimation(*scene, "Wave", 10.0, 40.0);
    // The longest of the three lists sets the number of converted keys, here the 10 rotations.
    AddChannel(*wave, "Arm", 3, 10, 1);
    // A channel for a node that is not in the skeleton is left out, which is why the log line and
    // the track list count one channel.
    AddChannel(*wave, "NotABone", 2, 2, 2);
    test::LogCapture log;
    const Model model = asset::ConvertAssimpScene(*scene, "wave.gltf");
    ASSERT_EQ(model.clips.size(), 1u);
    const anim::AnimClip& clip = model.clips[0];
    EXPECT_EQ(clip.name, "Wave");
    // 40 ticks at 10 ticks per second are 4 seconds.
    EXPECT_FLOAT_EQ(clip.duration, 4.0f);
    EXPECT_TRUE(clip.loop);
    EXPECT_TRUE(log.Contains("[Rendering]   Animation 'Wave': 4.00s, 1 channels"));
    ASSERT_EQ(clip.tracks.size(), 1u);
    const std::vector<anim::TransformKey>& keys = clip.tracks[0].keys;
    ASSERT_EQ(keys.size(), 10u);
    // A list that has run out is replaced by the node's rest transform. Key 1 has time 1.0,
    // position (1, 0, 0) and scale 1, because the single scaling key was used by key 0. Key 4 has
    // time 4 * 5 / 10 = 2.0, the rest position (0, 5, 0) and rotation z 0.04.
    for (size_t l = 0; l < keys.size(); ++l) {
        SCOPED_TRACE(l);
        // Times from the position keys while there are some (10 ticks apart), then the rotations'.
        EXPECT_FLOAT_EQ(keys[l].time, l < 3 ? l * 10.0f / 10.0f : l * 5.0f / 10.0f);
        EXPECT_EQ(keys[l].position, l < 3 ? glm::vec3(float(l), 0, 0) : glm::vec3(0, 5, 0));
        EXPECT_FLOAT_EQ(keys[l].rotation.z, 0.01f * l);
        EXPECT_EQ(keys[l].scale, l < 1 ? glm::vec3(2.0f) : glm::vec3(1.0f));
    }
}

TEST(ModelImport, AnimationsWithoutRateOrNameGetTwentyFourTicksAndIndexNames) {
    aiMesh* mesh = Triangle();
    SetBones(mesh, {Bone("Arm", {{0, 1.0f}})});
    auto scene = Scene(Node("Root", glm::mat4(1.0f), {0}, {Node("Arm", glm::mat4(1.0f))}), {mesh});
    // A rate of zero or less counts as unset and becomes 24 ticks per second: 48 ticks last 2
    // seconds, and the second key at tick 10 falls at 10 / 24.
    AddChannel(*AddAnimation(*scene, "", 0.0, 48.0), "Arm", 2, 0, 0);
    AddChannel(*AddAnimation(*scene, "Run", -5.0, 12.0), "Arm", 1, 0, 0);
    AddChannel(*AddAnimation(*scene, "", 30.0, 30.0), "Arm", 1, 0, 0);
    const Model model = asset::ConvertAssimpScene(*scene, "anims.gltf");
    ASSERT_EQ(model.clips.size(), 3u);
    EXPECT_EQ(model.clips[0].name, "Animation_0");
    EXPECT_FLOAT_EQ(model.clips[0].duration, 2.0f);
    EXPECT_FLOAT_EQ(model.clips[0].tracks[0].keys[1].time, 10.0f / 24.0f);
    EXPECT_EQ(model.clips[1].name, "Run");
    EXPECT_FLOAT_EQ(model.clips[1].duration, 0.5f);
    // The number is the animation's index in the scene, not a count of unnamed ones, which would
    // have given 1.
    EXPECT_EQ(model.clips[2].name, "Animation_2");
    EXPECT_FLOAT_EQ(model.clips[2].duration, 1.0f);
}

TEST(ModelImport, MirroringNodeSwapsTheWinding) {
    struct Case { glm::mat4 transform; std::vector<uint32_t> indices; };
    // Mirroring along one axis makes the determinant negative and turns the triangles inside out,
    // so two indices are swapped. Mirroring along two axes is a half turn with a positive
    // determinant, and the order stays.
    const Case cases[] = {
        {glm::mat4(1.0f), {0, 1, 2}},
        {glm::scale(glm::mat4(1.0f), glm::vec3(-1, 1, 1)), {0, 2, 1}},
        {glm::scale(glm::mat4(1.0f), glm::vec3(-1, -1, 1)), {0, 1, 2}},
    };
    for (const Case& c : cases) {
        // Each case needs its own Triangle, because the scene deletes the mesh at the end of the
        // pass.
        auto scene = Scene(Node("Root", glm::mat4(1.0f), {}, {Node("Part", c.transform, {0})}), {Triangle()});
        const Model model = asset::ConvertAssimpScene(*scene, "m.obj");
        ASSERT_EQ(model.meshes.size(), 1u);
        EXPECT_EQ(model.meshes[0].mesh.indices, c.indices);
        EXPECT_FALSE(model.skinned);
        EXPECT_EQ(model.skeleton.boneCount, 0u);
    }
}

TEST(ModelImport, UnskinnedMeshesAreBakedIntoModelSpace) {
    const glm::mat4 part = Translate(0, 0, 5) * glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 4));
    auto scene = Scene(Node("Root", Translate(10, 0, 0), {}, {Node("Part", part, {0, 0})}), {Triangle()});
    const Model model = asset::ConvertAssimpScene(*scene, "m.obj");
    // A mesh referenced twice is converted twice.
    ASSERT_EQ(model.meshes.size(), 2u);
    // Vertex 1 is (1, 0, 0). The part scales z by 4 and moves it by 5, then the root adds 10 to x,
    // which gives (11, 0, 5). The second copy is checked, so both references must get the node
    // transform.
    const rhi::Vertex& v = model.meshes[1].mesh.vertices[1];
    EXPECT_FLOAT_EQ(v.position[0], 11.0f);
    EXPECT_FLOAT_EQ(v.position[2], 5.0f);
    // Normals go through the inverse transpose and come back unit length.
    EXPECT_FLOAT_EQ(v.normal[2], 1.0f);
    // The triangle has neither tangents nor colours, so these values are the converter's defaults.
    EXPECT_FLOAT_EQ(v.tangent[0], 1.0f);
    EXPECT_FLOAT_EQ(v.color[3], 1.0f);
}

TEST(ModelImport, AnimatedSceneWithoutBonesGetsANodeSkeleton) {
    // Only Door is animated, but every node becomes a bone, in tree order: Root 0, Door 1, Lid 2.
    aiNode* root = Node("Root", glm::mat4(1.0f), {}, {Node("Door", Translate(2, 0, 0), {0}), Node("Lid", Translate(0, 3, 0), {1})});
    auto scene = Scene(root, {Triangle("DoorMesh"), Triangle("LidMesh")});
    AddChannel(*AddAnimation(*scene, "Open", 24.0, 24.0), "Door", 2, 2, 0);
    test::LogCapture log;
    const Model model = asset::ConvertAssimpScene(*scene, "rigid.gltf");
    EXPECT_TRUE(log.Contains("[Rendering]   Node skeleton (rigid parts): 3 bones"));
    EXPECT_TRUE(model.skinned);
    ASSERT_EQ(model.skeleton.boneCount, 3u);
    EXPECT_STREQ(model.skeleton.bones[0].name, "Root");
    EXPECT_STREQ(model.skeleton.bones[1].name, "Door");
    EXPECT_EQ(model.skeleton.bones[1].parent, 0);
    EXPECT_EQ(model.skeleton.inverseBind[0], glm::mat4(1.0f));
    // The inverse bind matrix undoes the node's transform in model space. The root is the identity
    // here, so Door's own translation is all there is to undo.
    EXPECT_EQ(model.skeleton.inverseBind[1], glm::inverse(Translate(2, 0, 0)));
    ASSERT_EQ(model.meshes.size(), 2u);
    for (size_t m = 0; m < 2; ++m) {
        EXPECT_TRUE(model.meshes[m].skinned);
        // Each mesh is tied with full weight to the bone of the node that holds it, so mesh 0 goes
        // to bone 1 and mesh 1 to bone 2.
        EXPECT_EQ(model.meshes[m].mesh.vertices[0].boneIndices[0], m + 1);
        EXPECT_EQ(model.meshes[m].mesh.vertices[0].boneWeights[0], 1.0f);
    }
    EXPECT_FLOAT_EQ(model.meshes[0].mesh.vertices[0].position[0], 2.0f); // model space
    ASSERT_EQ(model.clips.size(), 1u);
    EXPECT_EQ(model.clips[0].tracks[0].bone, 1u);
}

TEST(ModelImport, DamagedMeshDataIsLeftOutNotRead) {
    aiMesh* mesh = Triangle();
    // Deleting the faces also frees their index arrays, so the triangle's face can be replaced by
    // three new ones.
    delete[] mesh->mFaces;
    mesh->mNumFaces = 3;
    mesh->mFaces = new aiFace[3];
    mesh->mFaces[0].mNumIndices = 3;
    mesh->mFaces[0].mIndices = new unsigned int[3]{0, 1, 7}; // past the vertices
    mesh->mFaces[1].mNumIndices = 2;
    mesh->mFaces[1].mIndices = new unsigned int[2]{0, 1};    // a line
    mesh->mFaces[2].mNumIndices = 3;
    mesh->mFaces[2].mIndices = new unsigned int[3]{2, 1, 0};
    // The mesh has three vertices, so the weight for vertex 99 has to be skipped. Writing it would
    // land outside the vertex array.
    SetBones(mesh, {Bone("B", {{0, 1.0f}, {99, 1.0f}})});
    aiNode* root = Node("Root", glm::mat4(1.0f), {0, 5}); // mesh 5 does not exist
    auto scene = Scene(root, {mesh});
    const Model model = asset::ConvertAssimpScene(*scene, "bad.gltf");
    // The reference to mesh 5 is passed over and the good mesh is still converted.
    ASSERT_EQ(model.meshes.size(), 1u);
    // The first face is dropped for its index 7 and the second for having two corners, so just the
    // third one is left.
    EXPECT_EQ(model.meshes[0].mesh.indices, (std::vector<uint32_t>{2, 1, 0}));
}

TEST(ModelImport, BaseColourIsPreferredOverDiffuse) {
    auto scene = Scene(Node("Root", glm::mat4(1.0f), {0}), {Triangle()});
    scene->mNumMaterials = 2;
    scene->mMaterials = new aiMaterial*[2];
    // Both materials have a diffuse colour, but only the first also has a base colour. The second
    // one shows that diffuse is used when there is nothing better. The texture is stored under the
    // matching slot in the same way.
    for (int i = 0; i < 2; ++i) {
        scene->mMaterials[i] = new aiMaterial();
        const aiColor4D diffuse(0.1f, 0.2f, 0.3f, 1.0f), base(0.9f, 0.8f, 0.7f, 0.5f);
        // AddProperty copies the value, so these locals may end with the loop pass.
        scene->mMaterials[i]->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
        if (i == 0) scene->mMaterials[i]->AddProperty(&base, 1, AI_MATKEY_BASE_COLOR);
        const aiString name(i == 0 ? "WithBase" : "DiffuseOnly");
        scene->mMaterials[i]->AddProperty(&name, AI_MATKEY_NAME);
        const float metallic = 0.25f;
        scene->mMaterials[i]->AddProperty(&metallic, 1, AI_MATKEY_METALLIC_FACTOR);
        const aiString texture("maps\\albedo.png");
        scene->mMaterials[i]->AddProperty(&texture, AI_MATKEY_TEXTURE(i == 0 ? aiTextureType_BASE_COLOR : aiTextureType_DIFFUSE, 0));
    }
    const Model model = asset::ConvertAssimpScene(*scene, "Props/lamp.fbx");
    ASSERT_EQ(model.materials.size(), 2u);
    EXPECT_EQ(model.materials[0].name, "WithBase");
    EXPECT_FLOAT_EQ(model.materials[0].baseColor[0], 0.9f);
    EXPECT_FLOAT_EQ(model.materials[0].baseColor[3], 0.5f);
    EXPECT_FLOAT_EQ(model.materials[1].baseColor[0], 0.1f);
    EXPECT_FLOAT_EQ(model.materials[1].metallic, 0.25f);
    // No roughness was set above, so 0.5 is the default.
    EXPECT_FLOAT_EQ(model.materials[1].roughness, 0.5f);
    // Both slots lead to the same field, and the path is joined onto the model's folder with its
    // backslash turned round.
    for (const asset::ModelMaterial& m : model.materials) EXPECT_EQ(m.baseColorTexture, "Props/maps/albedo.png");
}

// ---- LoadModel over real files -----------------------------------------------------------------

TEST(ModelLoader, CookedImageWinsOverTheSource) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    Model cooked = test::RandomModel(11, 3, true);
    // This differs from the path, so the check below can tell that the name comes out of the
    // image.
    cooked.name = "Stored name";
    const std::vector<uint8_t> image = asset::SerializeModel(cooked);
    // The cooked image lies beside the source under the source's full name plus .nmesh. Callers go
    // on asking for the source path.
    test::WriteTextFile(dir / "Models/hero.obj.nmesh", std::string(image.begin(), image.end()));
    // No source at all: the cooked image alone is enough.
    test::LogCapture log;
    EXPECT_TRUE(asset::ModelExists("Models/hero.obj"));
    const Model model = asset::LoadModel("Models/hero.obj");
    ASSERT_TRUE(model.loaded);
    EXPECT_EQ(model.name, "Stored name");
    EXPECT_EQ(model.meshes.size(), cooked.meshes.size());
    EXPECT_TRUE(log.Contains("[Rendering] Loaded cooked model: Models/hero.obj.nmesh ("));

    // An unusable image falls back to the source.
    test::WriteTextFile(dir / "Models/rock.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    test::WriteTextFile(dir / "Models/rock.obj.nmesh", "NMSH garbage");
    // Cleared so that the checks below see messages from this load alone.
    log.Clear();
    const Model rock = asset::LoadModel("Models/rock.obj");
    ASSERT_TRUE(rock.loaded);
    EXPECT_EQ(rock.name, "Models/rock.obj");
    EXPECT_TRUE(log.Contains("[Rendering] Cooked model 'Models/rock.obj.nmesh' unusable; falling back to source"));
    EXPECT_TRUE(log.Contains("[Rendering] Loaded model 'Models/rock.obj': 1 meshes,"));
    // An empty image counts as none.
    test::WriteTextFile(dir / "Models/rock.obj.nmesh", "");
    log.Clear();
    EXPECT_TRUE(asset::LoadModel("Models/rock.obj").loaded);
    // The source is loaded without the fallback warning, which is kept for an image that has
    // content but cannot be read.
    EXPECT_FALSE(log.Contains("unusable"));
}

TEST(ModelLoader, MissingOrOutsideModelsFailWithTheImporterError) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    // One path has no file, one climbs out of the content root and one is absolute. The last
    // exists on an ordinary Linux system, so it must fail because of the path rule and not because
    // nothing is there.
    for (const char* path : {"Models/none.gltf", "../escape.obj", "/etc/passwd"}) {
        test::LogCapture log;
        EXPECT_FALSE(asset::ModelExists(path));
        // A failed load comes back as a Model with `loaded` false, and the reason is in the log.
        const Model model = asset::LoadModel(path);
        EXPECT_FALSE(model.loaded) << path;
        EXPECT_TRUE(log.Contains(std::string("[Rendering] Assimp failed to load '") + path + "': ")) << path;
    }
}

TEST(ModelLoader, RealModelsMatchAssimpInfo) {
    if (!std::filesystem::exists(kAssimpModels)) GTEST_SKIP() << "assimp-testmodels is not installed";
    // `joined`: the nodes that join a skeleton's mesh bones (BVH: Hips, Spine1 and the hands).
    struct Case { const char* path; bool skinned; uint32_t joined; };
    // The motion capture test further down expects 38 bones for the same BVH file. With 4 joined
    // nodes, that leaves 34 for the tool to report.
    const Case cases[] = {
        {"glTF2/BoxTextured-glTF/BoxTextured.gltf", false, 0},
        {"glTF2/simple_skin/simple_skin.gltf", true, 0},
        {"FBX/huesitos.fbx", true, 0},
        {"BVH/01_01.bvh", true, 4},
        {"X/BCN_Epileptic.X", true, 0},
    };
    test::WorkingFolder folder(kAssimpModels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The tool gets the full path, while LoadModel gets one relative to the working folder, as
        // content paths have to be.
        const std::map<std::string, uint32_t> info = AssimpInfo(kAssimpModels + "/" + c.path);
        if (info.empty()) GTEST_SKIP() << "assimp info (assimp-utils) is not installed";
        const Model model = asset::LoadModel(c.path);
        ASSERT_TRUE(model.loaded);
        // A count the tool did not print makes at() throw, which fails the test instead of
        // comparing with 0.
        EXPECT_EQ(model.meshes.size(), info.at("Meshes"));
        EXPECT_EQ(model.materials.size(), info.at("Materials"));
        EXPECT_EQ(model.clips.size(), info.at("Animations"));
        EXPECT_EQ(model.skinned, c.skinned);
        if (c.skinned) {
            EXPECT_EQ(model.skeleton.boneCount, info.at("Bones") + c.joined);
        }
        // A parent has a lower index than its child, so one pass in index order always finds the
        // parent done. The root's -1 passes as well.
        for (uint32_t b = 0; b < model.skeleton.boneCount; ++b)
            EXPECT_LT(model.skeleton.bones[b].parent, static_cast<int32_t>(b)) << "bone " << b;
        for (const asset::ModelMesh& mesh : model.meshes) {
            EXPECT_EQ(mesh.mesh.indices.size() % 3, 0u);
            for (uint32_t index : mesh.mesh.indices) ASSERT_LT(index, mesh.mesh.vertices.size());
        }
        // The cooked image of a real model reads back whole.
        const Model back = [&] {
            const std::vector<uint8_t> image = asset::SerializeModel(model);
            return asset::DeserializeModel(image.data(), image.size());
        }();
        ASSERT_TRUE(back.loaded);
        EXPECT_EQ(back.clips.size(), model.clips.size());
        EXPECT_EQ(back.skeleton.boneCount, model.skeleton.boneCount);
    }
}

// Assimp's skeleton mesh weights no vertex to a BVH joint whose children start at its origin;
// such joints (the root Hips, Spine1, the hands) still join the skeleton, so it is one tree with
// a track for every channel of the capture.
TEST(ModelLoader, MotionCaptureJointsJoinOneSkeleton) {
    if (!std::filesystem::exists(kAssimpModels)) GTEST_SKIP() << "assimp-testmodels is not installed";
    test::WorkingFolder folder(kAssimpModels + "/BVH");
    const Model model = asset::LoadModel("01_01.bvh");
    ASSERT_TRUE(model.loaded);
    const anim::Skeleton& s = model.skeleton;
    ASSERT_EQ(s.boneCount, 38u);
    // Returns -1 for an unknown name, so the result has to be checked before it is used as an
    // index.
    const auto find = [&](const char* name) {
        for (uint32_t b = 0; b < s.boneCount; ++b)
            if (std::strcmp(s.bones[b].name, name) == 0) return static_cast<int32_t>(b);
        return -1;
    };
    EXPECT_EQ(find("Hips"), 0);
    // Bone 0 is the root, and a negative parent on any other bone would mean a second tree.
    for (uint32_t b = 1; b < s.boneCount; ++b) EXPECT_GE(s.bones[b].parent, 0) << s.bones[b].name; // one root
    struct Link { const char* bone; const char* parent; };
    for (const Link l : {Link{"LHipJoint", "Hips"}, Link{"RHipJoint", "Hips"}, Link{"LowerBack", "Hips"},
                         Link{"Spine1", "Spine"}, Link{"Neck", "Spine1"}, Link{"LeftHand", "LeftForeArm"},
                         Link{"LeftFingerBase", "LeftHand"}, Link{"RightHand", "RightForeArm"}}) {
        // This has to stop the test, because the next line would otherwise index the bone array
        // with -1.
        ASSERT_GE(find(l.bone), 0) << l.bone;
        EXPECT_EQ(s.bones[find(l.bone)].parent, find(l.parent)) << l.bone;
    }
    // The hand sits at the end of the forearm, not at the elbow.
    EXPECT_GT(s.bones[find("LeftHand")].restPosition.x, 3.0f);
    ASSERT_EQ(model.clips.size(), 1u);
    // There are 38 bones but 31 tracks, so at least seven bones have no track.
    EXPECT_EQ(model.clips[0].tracks.size(), 31u);
    bool hipsTravel = false;
    // Bone 0 is Hips, as checked above. The distance between its first and last key shows that the
    // walk through space is kept in the root's track.
    for (const anim::BoneTrack& track : model.clips[0].tracks)
        if (track.bone == 0 && !track.keys.empty())
            hipsTravel = glm::length(track.keys.back().position - track.keys.front().position) > 10.0f;
    EXPECT_TRUE(hipsTravel);
}

TEST(ModelLoader, BoxTexturedResolvesItsTextureBesideTheModel) {
    if (!std::filesystem::exists(kAssimpModels)) GTEST_SKIP() << "assimp-testmodels is not installed";
    test::WorkingFolder folder(kAssimpModels);
    const Model model = asset::LoadModel("glTF2/BoxTextured-glTF/BoxTextured.gltf");
    ASSERT_TRUE(model.loaded);
    ASSERT_FALSE(model.materials.empty());
    // The glTF file names its texture relative to itself, so the model's folder has to be put in
    // front.
    EXPECT_EQ(model.materials[0].baseColorTexture, "glTF2/BoxTextured-glTF/CesiumLogoFlat.png");
    ASSERT_EQ(model.meshes.size(), 1u);
    // A box has 8 corners, but each of its 6 sides needs its own 4 vertices for its normals, which
    // makes 24. Two triangles per side give 6 * 2 * 3 = 36 indices.
    EXPECT_EQ(model.meshes[0].mesh.vertices.size(), 24u);
    EXPECT_EQ(model.meshes[0].mesh.indices.size(), 36u);
}

TEST(ModelLoader, BrokenFilesFailCleanlyOrLoad) {
    if (!std::filesystem::exists(kAssimpModels)) GTEST_SKIP() << "assimp-testmodels is not installed";
    // Whether one of these files loads is left to Assimp, so the test does not fix the outcome for
    // each file. It states what has to hold either way.
    const char* const paths[] = {
        "glTF2/wrongTypes/badArray.gltf",  "glTF2/wrongTypes/badExtension.gltf", "glTF2/wrongTypes/badNumber.gltf",
        "glTF2/wrongTypes/badObject.gltf", "glTF2/wrongTypes/badString.gltf",    "glTF2/wrongTypes/badUint.gltf",
        "glTF2/IndexOutOfRange/IndexOutOfRange.gltf", "glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf",
        "glTF2/MissingBin/BoxTextured.gltf", "glTF2/TestNoRootNode/NoScene.gltf",
        "glTF2/TestNoRootNode/SceneWithoutNodes.gltf", "glTF2/RecursiveNodes/RecursiveNodes.gltf",
        "Collada/library_animation_clips.dae",
    };
    test::WorkingFolder folder(kAssimpModels);
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        test::LogCapture log;
        const Model model = asset::LoadModel(path);
        // A file that fails has to leave the importer's reason in the log.
        if (!model.loaded) {
            EXPECT_TRUE(log.Contains(std::string("[Rendering] Assimp failed to load '") + path + "': "));
            continue;
        }
        // A file that does load may have lost faces, but the indices that are left must point at
        // existing vertices.
        for (const asset::ModelMesh& mesh : model.meshes)
            for (uint32_t index : mesh.mesh.indices) ASSERT_LT(index, mesh.mesh.vertices.size());
    }
}
