/*
 * Reads the settings file that lies beside a model and checks how bad input is handled. Parsing
 * works on text alone and does not fail as a whole: unusable values fall back to defaults and
 * unusable list entries are dropped. Loading by model path adds a cache on top, so a file is read
 * once for each spelling of the path, and it warns about numbers that a float cannot hold. The
 * vector helpers are tested directly at the end.
 */
#include "asset/MeshImportSettings.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "TestSupport.h"

using namespace nyra;
using asset::MeshImportSettings;
using asset::ParseMeshSettings;

TEST(MeshImportSettings, SidecarRules) {
    // Pairs a text with its own check, because the cases look at different fields. The text also
    // serves as the trace message when a check fails.
    struct Case {
        const char* json;
        std::function<void(const MeshImportSettings&)> check;
    };
    // The first three are empty text, an array instead of an object, and text cut off in the
    // middle; each gives plain defaults. In the cut-off case the scale of 2.5 had already been
    // written out, yet it is not used.
    const Case cases[] = {
        {"", [](const MeshImportSettings& s) { EXPECT_EQ(s.importScale, 1.0f); EXPECT_TRUE(s.material.empty()); }},
        {"[1, 2]", [](const MeshImportSettings& s) { EXPECT_EQ(s.importScale, 1.0f); }},
        {"{\"importScale\": 2.5,", [](const MeshImportSettings& s) { EXPECT_EQ(s.importScale, 1.0f); }},
        {R"({"importScale": 2.5, "material": "Materials/Rock.json"})",
         [](const MeshImportSettings& s) { EXPECT_EQ(s.importScale, 2.5f); EXPECT_EQ(s.material, "Materials/Rock.json"); }},
        {R"({"importScale": 0})", [](const MeshImportSettings& s) { EXPECT_EQ(s.importScale, 1.0f); }},
        {R"({"importScale": -3})", [](const MeshImportSettings& s) { EXPECT_EQ(s.importScale, 1.0f); }},
        {R"({"importScale": "2"})", [](const MeshImportSettings& s) { EXPECT_EQ(s.importScale, 1.0f); }},
        {R"({"importScale": 1e300})", [](const MeshImportSettings& s) { EXPECT_EQ(s.importScale, 1.0f); }},
        {R"({"material": 7})", [](const MeshImportSettings& s) { EXPECT_TRUE(s.material.empty()); }},
        {R"({"lods": [{}, {}, {}, {}, {}]})", [](const MeshImportSettings& s) { EXPECT_EQ(s.lods.size(), 3u); }},
        {R"({"lods": [5, {"reduction": 2}]})",
         [](const MeshImportSettings& s) {
             // The number 5 is no object and is dropped, so the second entry becomes the first
             // level. Its reduction of 2 is limited to 1, and the absent screen size takes the
             // default of 0.3.
             ASSERT_EQ(s.lods.size(), 1u);
             EXPECT_EQ(s.lods[0].reduction, 1.0f);
             EXPECT_FLOAT_EQ(s.lods[0].screenSize, 0.3f);
         }},
        {R"({"lods": [{"reduction": 0.001, "screenSize": -1}, {"screenSize": 3}, {"reduction": true, "screenSize": false}]})",
         [](const MeshImportSettings& s) {
             // Values out of range are moved to the nearest bound: 0.001 to 0.01, -1 to 0 and 3 to
             // 2. Booleans count as numbers here, so true gives 1 and false gives 0.
             ASSERT_EQ(s.lods.size(), 3u);
             EXPECT_FLOAT_EQ(s.lods[0].reduction, 0.01f);
             EXPECT_EQ(s.lods[0].screenSize, 0.0f);
             EXPECT_FLOAT_EQ(s.lods[1].reduction, 0.5f);
             EXPECT_EQ(s.lods[1].screenSize, 2.0f);
             EXPECT_EQ(s.lods[2].reduction, 1.0f);
             EXPECT_EQ(s.lods[2].screenSize, 0.0f);
         }},
        {R"({"lods": [{"reduction": "half", "screenSize": [1]}]})",
         [](const MeshImportSettings& s) {
             // A string and an array are not numbers, so both fields take the defaults and the
             // entry itself is kept.
             ASSERT_EQ(s.lods.size(), 1u);
             EXPECT_FLOAT_EQ(s.lods[0].reduction, 0.5f);
             EXPECT_FLOAT_EQ(s.lods[0].screenSize, 0.3f);
         }},
        {R"({"lods": {"reduction": 0.5}})", [](const MeshImportSettings& s) { EXPECT_TRUE(s.lods.empty()); }},
        {R"({"sockets": [{"position": [1, 2, 3]}, {"name": ""}, {"name": 5}, 7,
                         {"name": "Muzzle", "position": [1, 2, 3, 4], "rotation": [0, 90, 0]},
                         {"name": "Grip", "position": [1, "2", 3], "rotation": [10, 20.5, -30]}]})",
         [](const MeshImportSettings& s) {
             // Four of the six entries are dropped: one without a name, one with an empty name,
             // one whose name is a number, and one that is no object.
             ASSERT_EQ(s.sockets.size(), 2u);
             EXPECT_EQ(s.sockets[0].name, "Muzzle");
             // Four numbers instead of three make the whole position fall back to zero, while the
             // rotation of the same socket is still read.
             EXPECT_EQ(s.sockets[0].position, glm::vec3(0.0f));
             EXPECT_EQ(s.sockets[0].rotation, glm::vec3(0, 90, 0));
             EXPECT_EQ(s.sockets[1].name, "Grip");
             // One string among the three makes the whole vector fall back; the valid 1 and 3 are
             // not kept.
             EXPECT_EQ(s.sockets[1].position, glm::vec3(0.0f));
             EXPECT_EQ(s.sockets[1].rotation, glm::vec3(10, 20.5f, -30));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(ParseMeshSettings(c.json));
    }
}

TEST(MeshImportSettings, SidecarIsReadOncePerPathSpelling) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    test::WriteTextFile(dir / "Props/crate.gltf.meshsettings", R"({"importScale": 2})");
    EXPECT_EQ(asset::MeshSettingsPath("Props/crate.gltf"), "Props/crate.gltf.meshsettings");

    const MeshImportSettings& first = asset::LoadMeshSettings("Props/crate.gltf");
    EXPECT_EQ(first.importScale, 2.0f);
    // An edit after the first read is not seen for that spelling, but another spelling reads anew.
    test::WriteTextFile(dir / "Props/crate.gltf.meshsettings", R"({"importScale": 3})");
    // Comparing addresses shows that the cached object itself is handed out again, not an equal
    // copy.
    EXPECT_EQ(&asset::LoadMeshSettings("Props/crate.gltf"), &first);
    EXPECT_EQ(asset::LoadMeshSettings("Props/crate.gltf").importScale, 2.0f);
    // The backslash spelling is a different cache key but leads to the same file, so it picks up
    // the edited scale of 3.
    EXPECT_EQ(asset::LoadMeshSettings("Props\\crate.gltf").importScale, 3.0f);

    // No sidecar: the defaults, and the file is not looked for again.
    const MeshImportSettings& none = asset::LoadMeshSettings("Props/barrel.gltf");
    EXPECT_EQ(none.importScale, 1.0f);
    test::WriteTextFile(dir / "Props/barrel.gltf.meshsettings", R"({"importScale": 4})");
    // The file exists by now, but the earlier miss was remembered as defaults.
    EXPECT_EQ(asset::LoadMeshSettings("Props/barrel.gltf").importScale, 1.0f);
}

TEST(MeshImportSettings, NumbersBeyondTheFloatRangeKeepTheDefaultsWithOneWarning) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    test::WriteTextFile(dir / "Props/far.gltf.meshsettings",
                        R"({"importScale": 1e300, "lods": [{"reduction": -1e300, "screenSize": 0.5}],
                            "sockets": [{"name": "hand", "position": [1, 2, 1e39]}]})");
    test::LogCapture log;
    const MeshImportSettings& far = asset::LoadMeshSettings("Props/far.gltf");
    EXPECT_EQ(far.importScale, 1.0f);
    ASSERT_EQ(far.lods.size(), 1u);
    // The default, and not the lower bound of 0.01 that a merely small or negative value would be
    // limited to. The valid screen size beside it is kept.
    EXPECT_EQ(far.lods[0].reduction, 0.5f);
    EXPECT_EQ(far.lods[0].screenSize, 0.5f);
    ASSERT_EQ(far.sockets.size(), 1u);
    EXPECT_EQ(far.sockets[0].position, glm::vec3(0.0f));
    // One line for the file gives the number of refused values and names the first, instead of one
    // line for each.
    EXPECT_EQ(log.Count("[Asset] Mesh settings 'Props/far.gltf.meshsettings': 3 numbers beyond the float range "
                        "refused, defaults kept (first: importScale = 1e+300)"),
              1u);
}

TEST(MeshImportSettings, JsonVec3NeedsExactlyThreeNumbers) {
    const nlohmann::json object = nlohmann::json::parse(R"({"a": [1, 2.5, -3], "b": [1, 2], "c": [1, 2, 3, 4],
        "d": [1, true, 3], "e": "x"})");
    EXPECT_EQ(asset::JsonGetVec3(object, "a"), glm::vec3(1, 2.5f, -3));
    // In turn: two numbers, four numbers, a boolean among numbers, a string, and a key that is
    // absent.
    for (const char* key : {"b", "c", "d", "e", "missing"}) {
        EXPECT_EQ(asset::JsonGetVec3(object, key), glm::vec3(0.0f)) << key;
        // A fallback of 7 cannot be confused with the zero vector that the plain helper returns.
        EXPECT_EQ(asset::JsonGetVec3Or(object, key, glm::vec3(7.0f)), glm::vec3(7.0f)) << key;
    }
    // An array has no keys to look up, so the helper must return zero here and not throw.
    EXPECT_EQ(asset::JsonGetVec3(nlohmann::json::array({1, 2, 3}), "a"), glm::vec3(0.0f));
}
