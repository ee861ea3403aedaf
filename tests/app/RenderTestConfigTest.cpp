// Reading render-test scenario files: defaults, folders relative to the file, refused input.
#include <gtest/gtest.h>

#include "app/RenderTestConfig.h"
#include "support/TestSupport.h"

using namespace nyra::app;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

TEST(RenderTestConfig, MissingKeysKeepTheirDefaults) {
    TempDir dir;
    WriteTextFile(dir / "s.json", R"({"scenarios": [{"name": "sky"}, {"cameraPos": [1, 2]}]})");
    RenderTestConfig config;
    std::string error;
    ASSERT_TRUE(RenderTestConfig::Load(dir / "s.json", config, error)) << error;
    // Default folders stay as written and are not joined to the scenario file's folder; only
    // folders named in the file are resolved from there.
    EXPECT_EQ(config.outputDir, "tests/render/output");
    EXPECT_EQ(config.baselineDir, "tests/render/baselines");
    EXPECT_EQ(config.diffDir, "tests/render/diffs");
    EXPECT_EQ(config.warmupFrames, 8u);
    EXPECT_EQ(config.maxPixelDelta, 8u);
    EXPECT_FLOAT_EQ(config.maxPercentDiff, 0.5f);
    ASSERT_EQ(config.scenarios.size(), 2u);
    const RenderTestScenario& sky = config.scenarios[0];
    // Without a screenshotName the name plus ".png" is used, so the unnamed second scenario ends
    // up with just ".png".
    EXPECT_EQ(sky.screenshotName, "sky.png");
    EXPECT_EQ(sky.baselinePath, "");
    EXPECT_FLOAT_EQ(sky.sunElevDeg, 30.0f);
    EXPECT_FLOAT_EQ(sky.sunAzimDeg, 45.0f);
    EXPECT_FLOAT_EQ(sky.sunIntensity, 5.0f);
    EXPECT_FLOAT_EQ(sky.fovDeg, 60.0f);
    // Zero means that the scenario sets no count of its own, and the harness then takes the
    // file-level warmupFrames.
    EXPECT_EQ(sky.warmupFrames, 0u);
    // Fewer than three numbers keep the default position.
    const std::array<float, 3> defaultPos{0.0f, 2.0f, 5.0f};
    EXPECT_EQ(config.scenarios[1].cameraPos, defaultPos);
    EXPECT_EQ(config.scenarios[1].screenshotName, ".png");
}

TEST(RenderTestConfig, ReadsEveryKeyAndResolvesFoldersFromTheFile) {
    TempDir dir;
    WriteTextFile(dir / "sub/s.json", R"({
        "outputDir": "out/", "baselineDir": "../base", "diffDir": "/abs/diffs",
        "warmupFrames": 3, "maxPixelDelta": 2.9, "maxPercentDiff": true,
        "unknown": {"ignored": 1},
        "scenarios": [{
            "name": "a", "cameraPos": [1, 2, 3, 4], "cameraYaw": 0.5, "cameraPitch": -0.25,
            "sunElevDeg": 10, "sunAzimDeg": 20, "sunIntensity": 2.5, "fovDeg": 45,
            "warmupFrames": 7, "screenshotName": "shot.png", "baselinePath": "/b/a.png",
            "commands": ["r.taa 0", "echo hi"]
        }]})");
    RenderTestConfig config;
    std::string error;
    ASSERT_TRUE(RenderTestConfig::Load(dir / "sub/s.json", config, error)) << error;
    // Relative folders are joined to the scenario file's folder and normalised: "out/" loses its
    // trailing slash, and "../base" from sub becomes a sibling of sub. The absolute diffDir is
    // kept unchanged.
    EXPECT_EQ(config.outputDir, dir.Path() + "/sub/out");
    EXPECT_EQ(config.baselineDir, dir.Path() + "/base");
    EXPECT_EQ(config.diffDir, "/abs/diffs");
    EXPECT_EQ(config.warmupFrames, 3u);
    // Integer settings drop the fraction instead of rounding, so 2.9 becomes 2.
    EXPECT_EQ(config.maxPixelDelta, 2u);
    // A JSON boolean is accepted where a number is expected, and true reads as 1.
    EXPECT_FLOAT_EQ(config.maxPercentDiff, 1.0f);
    ASSERT_EQ(config.scenarios.size(), 1u);
    const RenderTestScenario& s = config.scenarios[0];
    const std::array<float, 3> pos{1.0f, 2.0f, 3.0f};
    // Only the first three of the four numbers are used; the extra one is no error.
    EXPECT_EQ(s.cameraPos, pos);
    EXPECT_FLOAT_EQ(s.cameraYaw, 0.5f);
    EXPECT_FLOAT_EQ(s.cameraPitch, -0.25f);
    EXPECT_FLOAT_EQ(s.sunElevDeg, 10.0f);
    EXPECT_FLOAT_EQ(s.sunAzimDeg, 20.0f);
    EXPECT_FLOAT_EQ(s.sunIntensity, 2.5f);
    EXPECT_FLOAT_EQ(s.fovDeg, 45.0f);
    EXPECT_EQ(s.warmupFrames, 7u);
    EXPECT_EQ(s.screenshotName, "shot.png");
    EXPECT_EQ(s.baselinePath, "/b/a.png");
    EXPECT_EQ(s.commands, (std::vector<std::string>{"r.taa 0", "echo hi"}));
}

TEST(RenderTestConfig, RefusesBadFilesWithOneErrorText) {
    TempDir dir;
    struct Case {
        const char* what;
        const char* text;  // null: no file
        // Only the start of the text is compared, which leaves the path or the parser's own
        // wording after it free to vary.
        std::string errorStart;
    };
    // Errors inside a scenario name it counting from 1: in the command case the empty first
    // scenario is accepted and the bad one is reported as scenario 2. File-level errors carry no
    // such prefix.
    const Case cases[] = {
        {"no file", nullptr, "Could not open "},
        {"not JSON", "{\"scenarios\": [", "JSON parse error: "},
        {"no scenarios", "{\"outputDir\": \"x\"}", "scenarios array missing"},
        {"scenarios not an array", "{\"scenarios\": {}}", "scenarios array missing"},
        {"root not an object", "[1, 2]", "scenarios array missing"},
        {"string for a number", R"({"warmupFrames": "8", "scenarios": []})", "key \"warmupFrames\" must be a number"},
        {"negative frame count", R"({"scenarios": [{"warmupFrames": -1}]})", "scenario 1: key \"warmupFrames\" must be a number from 0"},
        {"number for a folder", R"({"outputDir": 3, "scenarios": []})", "key \"outputDir\" must be a string"},
        {"non-string command", R"({"scenarios": [{}, {"commands": ["ok", 4]}]})", "scenario 2: key \"commands\" must be an array of strings"},
        {"scenario not an object", R"({"scenarios": [7]})", "scenario 1 must be an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / (std::string(c.what) + ".json");
        if (c.text) WriteTextFile(path, c.text);
        RenderTestConfig config;
        std::string error;
        EXPECT_FALSE(RenderTestConfig::Load(path, config, error));
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the error begins with errorStart.
        EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
        // A refused file leaves no partial list, even when an earlier scenario in it was valid.
        EXPECT_TRUE(config.scenarios.empty());
    }
}

TEST(RenderTestConfig, EmptyScenarioListLoads) {
    TempDir dir;
    // An empty array is a valid list; only a missing or wrongly typed "scenarios" is refused.
    WriteTextFile(dir / "s.json", R"({"scenarios": []})");
    RenderTestConfig config;
    std::string error;
    EXPECT_TRUE(RenderTestConfig::Load(dir / "s.json", config, error));
    EXPECT_TRUE(config.scenarios.empty());
}

// The check works on the text alone, without touching the disk. Each part between slashes must be
// non-empty and neither "." nor "..", so "a..b.png" is accepted because its dots are only part of
// a name, while "a/./x.png" is refused although it stays inside.
TEST(RenderTestConfig, FileNamesStayInsideTheirFolder) {
    struct Case {
        const char* name;
        bool confined;
    };
    const Case cases[] = {
        {"sky.png", true},        {"sub/sky.png", true},  {".png", true},        {"a..b.png", true},
        {"", false},              {"/etc/x.png", false},  {"../x.png", false},   {"a/../../x.png", false},
        {"a/./x.png", false},     {"a//x.png", false},    {"..", false},         {"a\\..\\x.png", false},
        {"dir/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsConfinedFileName(c.name), c.confined) << c.name;
    // The length is given explicitly because a view made from the plain literal would end at the
    // NUL and test just "a".
    EXPECT_FALSE(IsConfinedFileName(std::string_view("a\0b", 3)));
}
