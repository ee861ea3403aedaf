/*
 * Tests the NMSH model format in two ways: models written by SerializeModel are read back and
 * compared, and images put together by hand probe limits and broken input. The hand-made images
 * follow one order: header, materials, meshes, then the skeleton if the skinned flag is set, then
 * clips. Each list starts with a 32-bit count, so a builder has to supply every earlier section
 * before the one it tests. A refused image shows up as a model whose loaded flag is false.
 */
#include "asset/CookedModel.h"

#include <cstring>

#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "TestSupport.h"

using namespace nyra;
using asset::DeserializeModel;
using asset::Model;
using asset::SerializeModel;

namespace {

// Hand-made images, byte by byte, independent of the writer.
struct Image {
    std::vector<uint8_t> bytes;
    // Returns the image itself so that calls chain in file order.
    Image& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    // Copies the value as it lies in memory, so numbers take the host's byte order.
    Image& U32(uint32_t v) { return Raw(&v, 4); }
    Image& U8(uint8_t v) { return Raw(&v, 1); }
    // A string is a 32-bit length followed by its bytes without a terminator; an empty one is four
    // zero bytes.
    Image& Str(const std::string& s) { return U32(uint32_t(s.size())).Raw(s.data(), s.size()); }
    // Magic, version, the name "m" and the skinned flag: 4 + 4 + (4 + 1) + 1 = 14 bytes.
    Image& Header(bool skinned, uint32_t version = 1) { return Raw("NMSH", 4).U32(version).Str("m").U8(skinned); }
};

Model Read(const std::vector<uint8_t>& bytes) { return DeserializeModel(bytes.data(), bytes.size()); }

// An empty vector may return a null data pointer, which memcmp must not be given even for a length
// of zero.
bool SameBytes(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// Pass the model that was read as the second argument, since the loop flag is checked on that side
// alone. Sizes are asserted before the elements are indexed; a failed assertion leaves just this
// helper, and the calling test goes on.
void ExpectSameModel(const Model& a, const Model& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.skinned, b.skinned);
    ASSERT_EQ(a.materials.size(), b.materials.size());
    for (size_t i = 0; i < a.materials.size(); ++i) {
        EXPECT_EQ(a.materials[i].name, b.materials[i].name);
        EXPECT_TRUE(SameBytes(a.materials[i].baseColor, b.materials[i].baseColor, 16));
        EXPECT_EQ(a.materials[i].metallic, b.materials[i].metallic);
        EXPECT_EQ(a.materials[i].roughness, b.materials[i].roughness);
        EXPECT_EQ(a.materials[i].baseColorTexture, b.materials[i].baseColorTexture);
        EXPECT_EQ(a.materials[i].normalTexture, b.materials[i].normalTexture);
        EXPECT_EQ(a.materials[i].metallicTexture, b.materials[i].metallicTexture);
    }
    ASSERT_EQ(a.meshes.size(), b.meshes.size());
    for (size_t i = 0; i < a.meshes.size(); ++i) {
        const asset::ModelMesh& x = a.meshes[i];
        const asset::ModelMesh& y = b.meshes[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.materialIndex, y.materialIndex);
        EXPECT_EQ(x.skinned, y.skinned);
        ASSERT_EQ(x.mesh.vertices.size(), y.mesh.vertices.size());
        // The factor is the byte size of one vertex, like 108 for a bone, 64 for a matrix, 44 for
        // a track key and 8 for a curve key below. It has to follow the struct: too small leaves
        // the tail unchecked, too large reads past the array. Comparing bytes also tells 0 from -0
        // and accepts equal NaNs.
        EXPECT_TRUE(SameBytes(x.mesh.vertices.data(), y.mesh.vertices.data(), x.mesh.vertices.size() * 100));
        EXPECT_EQ(x.mesh.indices, y.mesh.indices);
    }
    ASSERT_EQ(a.skeleton.boneCount, b.skeleton.boneCount);
    const uint32_t bones = a.skeleton.boneCount;
    // Just the bones in use are compared; the rest of the fixed arrays is not looked at.
    EXPECT_TRUE(SameBytes(a.skeleton.bones, b.skeleton.bones, bones * 108));
    EXPECT_TRUE(SameBytes(a.skeleton.inverseBind, b.skeleton.inverseBind, bones * 64));
    ASSERT_EQ(a.clips.size(), b.clips.size());
    for (size_t i = 0; i < a.clips.size(); ++i) {
        const anim::AnimClip& x = a.clips[i];
        const anim::AnimClip& y = b.clips[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.duration, y.duration);
        ASSERT_EQ(x.tracks.size(), y.tracks.size());
        for (size_t t = 0; t < x.tracks.size(); ++t) {
            EXPECT_EQ(x.tracks[t].bone, y.tracks[t].bone);
            ASSERT_EQ(x.tracks[t].keys.size(), y.tracks[t].keys.size());
            EXPECT_TRUE(SameBytes(x.tracks[t].keys.data(), y.tracks[t].keys.data(), x.tracks[t].keys.size() * 44));
        }
        ASSERT_EQ(x.curves.size(), y.curves.size());
        for (size_t t = 0; t < x.curves.size(); ++t) {
            EXPECT_EQ(x.curves[t].id, y.curves[t].id);
            ASSERT_EQ(x.curves[t].keys.size(), y.curves[t].keys.size());
            EXPECT_TRUE(SameBytes(x.curves[t].keys.data(), y.curves[t].keys.data(), x.curves[t].keys.size() * 8));
        }
        EXPECT_TRUE(y.loop);
    }
}

} // namespace

TEST(CookedModel, RandomModelsRoundTrip) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        // The second argument runs from 1 to 30 (seed 29 gives 30, seed 30 gives 1), and the third
        // is false for every fourth seed.
        const Model model = test::RandomModel(seed, 1 + seed % 30, seed % 4 != 0);
        const std::vector<uint8_t> image = SerializeModel(model);
        const Model back = Read(image);
        ASSERT_TRUE(back.loaded);
        if (model.skinned) {
            ExpectSameModel(model, back);
        } else {
            // A model without the skinned flag stores no skeleton, whatever it holds in memory.
            EXPECT_EQ(back.skeleton.boneCount, 0u);
            Model withoutBones = model;
            withoutBones.skeleton.boneCount = 0;
            ExpectSameModel(withoutBones, back);
        }
    }
}

TEST(CookedModel, EmptyModelHasItsExactSize) {
    for (const std::string name : {"", "Models/Empty.gltf"}) {
        Model model;
        model.name = name;
        const std::vector<uint8_t> image = SerializeModel(model);
        // Magic, version, name length, name, skinned flag and three zero counts: 25 bytes without
        // a name, 42 with the 17 characters of the second one. An unskinned model has no bone
        // count at all.
        EXPECT_EQ(image.size(), 4 + 4 + 4 + name.size() + 1 + 4 + 4 + 4);
        EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "NMSH");
        const Model back = Read(image);
        EXPECT_TRUE(back.loaded);
        EXPECT_EQ(back.name, name);
    }
}

TEST(CookedModel, ImageCutAtAnyOffsetIsNotLoaded) {
    const std::vector<uint8_t> image = SerializeModel(test::RandomModel(7, 4, true));
    // The whole image has to load first, otherwise the failures below would say nothing about the
    // cuts.
    ASSERT_TRUE(Read(image).loaded);
    test::LogCapture log;
    // The cuts run from no bytes at all to one byte short of the full image.
    for (size_t cut = 0; cut < image.size(); ++cut) {
        EXPECT_FALSE(DeserializeModel(image.data(), cut).loaded) << "cut at " << cut;
    }
}

TEST(CookedModel, BytesAfterTheLastClipAreIgnored) {
    std::vector<uint8_t> image = SerializeModel(test::RandomModel(3, 2, true));
    image.insert(image.end(), {1, 2, 3, 4, 5});
    EXPECT_TRUE(Read(image).loaded);
    Image noClips;
    // Three zero counts complete an unskinned image, so the fourth number lies past its end and
    // must not be taken for a count.
    noClips.Header(false).U32(0).U32(0).U32(0).U32(0xDEADBEEF);
    EXPECT_TRUE(Read(noClips.bytes).loaded);
}

TEST(CookedModel, BoneCountOf256IsReadAnd257IsRefused) {
    for (const uint32_t count : {256u, 257u}) {
        Image image;
        image.Header(true).U32(0).U32(0).U32(count);
        for (uint32_t b = 0; b < count; ++b) {
            anim::SkeletonBone bone;
            // Each bone hangs from the one before it and bone 0 gets -1, so all parents are in
            // range and the count alone decides.
            bone.parent = static_cast<int32_t>(b) - 1;
            image.Raw(&bone, sizeof bone);
        }
        const std::vector<uint8_t> matrices(size_t(count) * 64, 0);
        // All matrices follow all bones, they are not interleaved; the closing zero is the clip
        // count.
        image.Raw(matrices.data(), matrices.size()).U32(0);
        const Model model = Read(image.bytes);
        EXPECT_EQ(model.loaded, count == 256) << count;
        if (model.loaded) {
            EXPECT_EQ(model.skeleton.boneCount, 256u);
        }
    }
}

TEST(CookedModel, CountsOverTheirLimitsAreRefused) {
    struct Case { const char* what; std::function<void(Image&)> build; bool loaded; };
    // A material is a name, 24 bytes for colour, metallic and roughness, and three texture
    // strings; 4096 of them still load. A mesh is a name, material index, skinned byte, vertex
    // count with vertices, then index count. A clip is a name, duration, track count with tracks,
    // then curve count. 0x4000001 is one above 2^26. In the case that runs past the end, two
    // vertices need 200 bytes and 150 are there.
    const std::vector<Case> cases = {
        {"4096 materials", [](Image& i) { i.U32(4096); for (int m = 0; m < 4096; ++m) i.Str("").Raw(std::vector<uint8_t>(24).data(), 24).Str("").Str("").Str(""); i.U32(0).U32(0); }, true},
        {"4097 materials", [](Image& i) { i.U32(4097); }, false},
        {"65537 meshes", [](Image& i) { i.U32(0).U32(65537); }, false},
        {"vertex count 0x4000001", [](Image& i) { i.U32(0).U32(1).Str("").U32(0).U8(0).U32(0x4000001); }, false},
        {"vertex count past the end", [](Image& i) { i.U32(0).U32(1).Str("").U32(0).U8(0).U32(2).Raw(std::vector<uint8_t>(150).data(), 150); }, false},
        {"index count 0x4000001", [](Image& i) { i.U32(0).U32(1).Str("").U32(0).U8(0).U32(0).U32(0x4000001); }, false},
        {"4097 clips", [](Image& i) { i.U32(0).U32(0).U32(4097); }, false},
        {"257 tracks", [](Image& i) { i.U32(0).U32(0).U32(1).Str("c").U32(0).U32(257); }, false},
        {"65537 float tracks", [](Image& i) { i.U32(0).U32(0).U32(1).Str("c").U32(0).U32(0).U32(65537); }, false},
        {"key count 0x4000001", [](Image& i) { i.U32(0).U32(0).U32(1).Str("c").U32(0).U32(1).U32(0).U32(0x4000001); }, false},
        {"string past the end", [](Image& i) { i.U32(1).U32(1000); }, false},
    };
    for (const Case& c : cases) {
        Image image;
        // The header is unskinned, so the clip count directly follows the meshes, with no bone
        // count in between.
        image.Header(false);
        c.build(image);
        EXPECT_EQ(Read(image.bytes).loaded, c.loaded) << c.what;
    }
}

TEST(CookedModel, VersionAndMagicFailures) {
    struct Case { std::vector<uint8_t> bytes; const char* line; };
    Image v2;
    v2.Header(false, 2).U32(0).U32(0).U32(0);
    // The version 2 image is otherwise complete, so the version alone refuses it. The six-byte
    // image holds half a version field, which is reported as 0 and not as the 1 its first byte
    // suggests. A short or foreign magic is refused without a log line, marked here by a null
    // line.
    const std::vector<Case> cases = {
        {v2.bytes, "[Rendering] DeserializeModel: unsupported NMSH version 2"},
        {{'N', 'M', 'S', 'H', 1, 0}, "[Rendering] DeserializeModel: unsupported NMSH version 0"},
        {{'N', 'M', 'S'}, nullptr},
        {{'G', 'L', 'T', 'F', 1, 0, 0, 0}, nullptr},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        EXPECT_FALSE(Read(c.bytes).loaded);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
            EXPECT_EQ(log.Lines().size(), 1u);
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST(CookedModel, BoneNamesComeBackTerminated) {
    Image image;
    image.Header(true).U32(0).U32(0).U32(1);
    anim::SkeletonBone bone;
    // Fills the whole 64-byte name and leaves no terminator. The reader has to end it in the last
    // byte, which cuts the name to 63 characters.
    std::memset(bone.name, 'x', sizeof bone.name);
    image.Raw(&bone, sizeof bone).Raw(std::vector<uint8_t>(64).data(), 64).U32(0);
    const Model model = Read(image.bytes);
    ASSERT_TRUE(model.loaded);
    EXPECT_EQ(std::strlen(model.skeleton.bones[0].name), 63u);
}

TEST(CookedModel, BoneParentOutsideTheSkeletonFailsTheRead) {
    struct Case { int32_t parent; bool loaded; };
    // With three bones the accepted parents are -1, meaning none, up to 2. Bone 1 may name bone 2,
    // so a loaded skeleton does not guarantee that parents come before their children.
    for (const Case c : {Case{-1, true}, Case{2, true}, Case{-2, false}, Case{3, false}, Case{1000, false},
                         Case{INT32_MIN, false}}) {
        Image image;
        image.Header(true).U32(0).U32(0).U32(3);
        for (int b = 0; b < 3; ++b) {
            anim::SkeletonBone bone;
            bone.parent = b == 1 ? c.parent : -1;
            image.Raw(&bone, sizeof bone);
        }
        image.Raw(std::vector<uint8_t>(3 * 64).data(), 3 * 64).U32(0);
        EXPECT_EQ(Read(image.bytes).loaded, c.loaded) << c.parent;
    }
}

TEST(CookedModel, MaterialIndexOutsideTheListReadsBackUnchanged) {
    Model model;
    model.meshes.resize(1);
    // There are no materials at all, yet the read neither refuses nor clamps the index. Code that
    // uses it has to check the range itself.
    model.meshes[0].materialIndex = 42;
    const Model back = Read(SerializeModel(model));
    ASSERT_TRUE(back.loaded);
    EXPECT_EQ(back.meshes[0].materialIndex, 42);
    EXPECT_TRUE(back.materials.empty());
}

TEST(CookedModel, DefaultModelHasResetBonesAndZeroMatrices) {
    const Model model;
    EXPECT_FALSE(model.loaded);
    EXPECT_FALSE(model.skinned);
    EXPECT_EQ(model.skeleton.boneCount, 0u);
    // Covers every slot of the fixed arrays although the bone count is 0. Unused inverse bind
    // matrices are all zeros, not identity.
    for (uint32_t b = 0; b < anim::kMaxBones; ++b) {
        const anim::SkeletonBone& bone = model.skeleton.bones[b];
        EXPECT_EQ(bone.parent, -1);
        EXPECT_EQ(bone.name[0], 0);
        EXPECT_EQ(bone.restRotation.w, 1.0f);
        EXPECT_EQ(bone.restScale, glm::vec3(1.0f));
        EXPECT_EQ(model.skeleton.inverseBind[b], glm::mat4(0.0f));
    }
}
