// Sprite atlases: sprite UVs from pixels or "uv", the image path beside the atlas, files that
// are not atlases, and the UI image loader over its texture cache.
#include <gtest/gtest.h>

#include <string>

#include "core/VirtualFileSystem.h"
#include "support/TestSupport.h"
#include "ui/SpriteAtlas.h"

using namespace nyra;
using namespace nyra::ui;

namespace {
// Checks how atlas JSON becomes sprite corners and an image path, and how an image reference
// becomes a texture handle and a UV rectangle. The parsing tests call ParseSpriteAtlas on inline
// text and need no files. The fixture tests write atlases below a temporary root, then call
// ResolveUIImage with a fake loader that records each path it is asked for. Handles depend on the
// number of loads so far, so a repeated load shows up both in the handle and in the record.
std::string UvText(const UIImageUV& uv) {
    char text[96];
    // du and dv are extents, not the far corner: a sprite from u 0.25 to 0.5 prints a du of 0.25.
    // Four %g numbers take at most 12 characters each, so 96 bytes are ample.
    std::snprintf(text, sizeof text, "%g %g %g %g", uv.u, uv.v, uv.du, uv.dv);
    return text;
}

class UIImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file system is one shared object that outlives the fixture, so TearDown has to
        // replace this root before m_Dir is destroyed.
        core::VirtualFileSystem::Get().SetLooseRoot(m_Dir.Path());
        m_Textures.load = [this](const std::string& path) {
            // Recorded before the result is chosen, so failed loads count too. The first load
            // gives id 11: one entry plus 10.
            m_Loaded.push_back(path);
            return path == "missing.png" ? 0u : static_cast<uint32_t>(m_Loaded.size() + 10);
        };
        // The factor keeps a handle distinct from its texture id: id 11 becomes 11000. The id is
        // widened before it is multiplied.
        m_Textures.handle = [](uint32_t id) { return uint64_t{id} * 1000; };
    }
    void TearDown() override { core::VirtualFileSystem::Get().SetLooseRoot(""); }

    test::TempDir m_Dir;
    UIImageTextures m_Textures;
    std::vector<std::string> m_Loaded;
    std::unordered_map<std::string, uint32_t> m_Cache;
};
} // namespace

TEST(SpriteAtlas, SpritesTakeTheirUvFromPixelsOrTheirOwnCorners) {
    // The image path is joined to the atlas's directory, so UI/Atlases/../tex/./ui.png becomes
    // UI/tex/ui.png. The second "dup" replaces the first, and its absent y counts as 0.
    const std::optional<SpriteAtlas> atlas = ParseSpriteAtlas(R"({"image": "../tex/./ui.png", "width": 128, "height": 64,
        "sprites": {"coin": {"x": 32, "y": 0, "w": 32, "h": 32},
                    "gem": {"x": 1, "y": 2, "w": 3, "h": 4, "uv": [0.5, 0.5, 1, 1]},
                    "skip": 5, "dup": {"x": 0}, "dup": {"x": 64, "w": 64, "h": 64}}})",
                                                              "UI/Atlases/main.atlas.json");
    ASSERT_TRUE(atlas.has_value());
    EXPECT_EQ(atlas->imagePath, "UI/tex/ui.png");
    // An entry that is not an object is left out without refusing the atlas.
    EXPECT_EQ(atlas->sprites.count("skip"), 0u);
    struct Case {
        const char* sprite;
        float uMin, vMin, uMax, vMax;
    };
    // coin: 32/128 = 0.25 to 64/128 = 0.5 across, 0 to 32/64 = 0.5 down. gem has its own corners,
    // which win over its pixels. These fractions are exact in binary, so plain equality holds.
    const Case cases[] = {{"coin", 0.25f, 0, 0.5f, 0.5f}, {"gem", 0.5f, 0.5f, 1, 1}, {"dup", 0.5f, 0, 1, 1}};
    for (const Case& c : cases) {
        const AtlasSprite& s = atlas->sprites.at(c.sprite);
        EXPECT_EQ(s.uMin, c.uMin) << c.sprite;
        EXPECT_EQ(s.vMin, c.vMin) << c.sprite;
        EXPECT_EQ(s.uMax, c.uMax) << c.sprite;
        EXPECT_EQ(s.vMax, c.vMax) << c.sprite;
    }
    // Width 0: sprites without "uv" cover the whole texture.
    const std::optional<SpriteAtlas> whole =
        ParseSpriteAtlas(R"({"image": "a.png", "height": 64, "sprites": {"s": {"x": 32, "w": 32, "h": 32}}})", "a.atlas.json");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->imagePath, "a.png");
    // Height alone is not enough to scale by: with the width absent, the sprite's pixels are not
    // used.
    EXPECT_EQ(whole->sprites.at("s").uMax, 1.0f);
}

TEST(SpriteAtlas, FilesOfTheWrongShapeOrTypesAreNoAtlas) {
    // One wrongly typed field inside a single sprite refuses the whole file, unlike a sprite entry
    // that is no object at all.
    const char* files[] = {
        "not json", "[]", R"({"image": "a.png"})", R"({"sprites": {}})", R"({"image": "a.png", "sprites": []})",
        R"({"image": 4, "sprites": {}})", R"({"image": "a.png", "width": "128", "sprites": {}})",
        R"({"image": "a.png", "width": -1, "sprites": {}})", R"({"image": "a.png", "sprites": {"s": {"x": "0"}}})",
        R"({"image": "a.png", "sprites": {"s": {"uv": [0, 0, "1", 1]}}})",
    };
    for (const char* text : files) EXPECT_FALSE(ParseSpriteAtlas(text, "a.atlas.json").has_value()) << text;
}

TEST_F(UIImageTest, AnAtlasSpriteLoadsItsAtlasImageWithTheSpriteUv) {
    test::WriteTextFile(m_Dir / "UI/hud.atlas.json",
                        R"({"image": "hud.png", "width": 128, "height": 64, "sprites": {"coin": {"x": 32, "w": 32, "h": 32}}})");
    // Starts at values no result here has, so a UV left unwritten would show.
    UIImageUV uv{9, 9, 9, 9};
    EXPECT_EQ(ResolveUIImage("UI/hud.atlas.json#coin", uv, m_Cache, m_Textures), 11000u);
    EXPECT_EQ(UvText(uv), "0.25 0 0.25 0.5");
    // The texture is loaded once per path, sRGB decided by the caller's loader.
    EXPECT_EQ(ResolveUIImage("UI/hud.png", uv, m_Cache, m_Textures), 11000u);
    EXPECT_EQ(UvText(uv), "0 0 1 1");
    EXPECT_EQ(m_Loaded, std::vector<std::string>{"UI/hud.png"});
    // A sprite the atlas lacks gives nothing.
    EXPECT_EQ(ResolveUIImage("UI/hud.atlas.json#gem", uv, m_Cache, m_Textures), 0u);
}

TEST_F(UIImageTest, AMissingAtlasIsReportedOnce) {
    test::LogCapture capture;
    UIImageUV uv;
    EXPECT_EQ(ResolveUIImage("UI/none.atlas.json#a", uv, m_Cache, m_Textures), 0u);
    // Another sprite of the same atlas: the report is held per atlas file, not per full reference.
    EXPECT_EQ(ResolveUIImage("UI/none.atlas.json#b", uv, m_Cache, m_Textures), 0u);
    EXPECT_EQ(capture.Count("[Asset] Texture atlas UI/none.atlas.json: not found"), 1u);
    test::WriteTextFile(m_Dir / "UI/bad.atlas.json", R"({"image": "x.png"})");
    EXPECT_EQ(ResolveUIImage("UI/bad.atlas.json#a", uv, m_Cache, m_Textures), 0u);
    EXPECT_EQ(ResolveUIImage("UI/bad.atlas.json#a", uv, m_Cache, m_Textures), 0u);
    EXPECT_EQ(capture.Count("[Asset] Texture atlas UI/bad.atlas.json: not an atlas file"), 1u);
    // An atlas that cannot be read stops the lookup before the texture loader is called.
    EXPECT_TRUE(m_Loaded.empty());
}

TEST_F(UIImageTest, AHashOutsideAnAtlasReferenceIsPartOfTheTextureName) {
    UIImageUV uv;
    // Respectively: no atlas file before the hash, no sprite name after it, and a .json that is
    // not .atlas.json. The loader gets each string whole.
    const char* paths[] = {"UI/icons#1.png", "UI/hud.atlas.json#", "a.json#s"};
    for (const char* path : paths) EXPECT_NE(ResolveUIImage(path, uv, m_Cache, m_Textures), 0u) << path;
    EXPECT_EQ(m_Loaded, (std::vector<std::string>{"UI/icons#1.png", "UI/hud.atlas.json#", "a.json#s"}));
    // A failed texture is not retried.
    EXPECT_EQ(ResolveUIImage("missing.png", uv, m_Cache, m_Textures), 0u);
    EXPECT_EQ(ResolveUIImage("missing.png", uv, m_Cache, m_Textures), 0u);
    // Three names from the loop plus one attempt at missing.png, though it was asked for twice.
    EXPECT_EQ(m_Loaded.size(), 4u);
}

TEST(SpriteAtlas, JoinedPathsResolveDotParts) {
    // A ".." removes the part before it. In a/../../b the first one removes a and the second has
    // nothing left to remove, so it stays.
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/../c/./d", "a/c/d"}, {"a/../../b", "../b"}, {"./x", "x"}, {"a\\b", "a/b"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(NormaliseJoinedPath(in), out) << in;
}
