/*
 * Feeds small JSON texts and file paths to the project reader and checks the descriptor that comes
 * back: defaults, clamped or refused values, the folder derived from the path, and the paths
 * resolved against that folder. ParseProjectText works on text alone, so the paths handed to it
 * need not exist; ReadProjectFile gets a real file in a temporary folder. Where the log matters, a
 * LogCapture is created before the call under test, so its lines come from that call. Each table
 * row parses into a new descriptor, since a reused one could pass off an earlier row's value as a
 * default.
 */
#include "app/ProjectFile.h"

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/VirtualFileSystem.h"

namespace nyra::app {
namespace {

TEST(ProjectFile, EmptyObjectGivesEveryDefault) {
    ProjectDescriptor p;
    ASSERT_TRUE(ParseProjectText("{}", "games/demo/demo.nyraproj", p));
    EXPECT_EQ(p.name, "Untitled");
    EXPECT_EQ(p.path, "games/demo/demo.nyraproj");
    EXPECT_EQ(p.directory, "games/demo");
    EXPECT_EQ(p.engineVersion, "1.2.0");
    const ProjectSettings& s = p.settings;
    EXPECT_EQ(s.version, "1.0.0");
    EXPECT_TRUE(s.gameModule.empty());
    EXPECT_TRUE(s.inputBindings.empty());
    EXPECT_TRUE(s.encryption);
    EXPECT_EQ(s.gravity, (std::array<float, 3>{0.0f, -9.81f, 0.0f}));
    // The default is not all ones: 0xEF in entry 4 has bit 4 clear, the matrix's own diagonal,
    // while every other pair stays set.
    EXPECT_EQ(s.collisionMatrix, (std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(s.solverIterations, 6);
    EXPECT_EQ(s.aaMethod, 0);
    EXPECT_EQ(s.shadowQuality, 2);
    EXPECT_FALSE(s.worldStreaming.enabled);
    EXPECT_EQ(s.worldStreaming.cellSize, 100.0f);
    EXPECT_EQ(s.worldStreaming.ringRadius, 1);
    EXPECT_EQ(s.mobileTargetFps, 0u);

    ProjectDescriptor bare;
    ASSERT_TRUE(ParseProjectText("{}", "demo.nyraproj", bare));
    // A bare file name has no parent, and its folder is the empty string, not ".".
    EXPECT_EQ(bare.directory, "");
}

// One settings value per row, read into a fresh descriptor; `check` tests the field it sets.
struct SettingsCase {
    const char* name;
    // Members for inside the "settings" object, without the surrounding braces, which the loop
    // adds.
    const char* settings;
    bool ok;
    // Null in the rows that expect a failed parse; the loop calls it only when `ok` is true.
    std::function<bool(const ProjectSettings&)> check;
};

TEST(ProjectFile, SettingsValuesAndClamps) {
    using S = const ProjectSettings&;
    const std::array<uint8_t, 8> defaultMatrix{0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF};
    // A bad value ends in one of three ways: clamped into range (ringRadius 20 becomes 8), ignored
    // with the default kept (a matrix of seven or nine entries), or the whole parse fails (a
    // string where a number goes). Matrix entries are cut to whole numbers and keep their low
    // eight bits, so 1.9 gives 1, 256 gives 0 and -1 gives 0xFF. Numbers and booleans convert one
    // way only: shadowQuality true reads as 1, yet encryption 1 fails. Of the four bindings, the
    // one with an empty name and the one without a source are dropped, which leaves Jump and X.
    const SettingsCase cases[] = {
        {"cellSize below one", R"("worldStreaming": {"cellSize": 0.25})", true, [](S s) { return s.worldStreaming.cellSize == 1.0f; }},
        {"ring above eight", R"("worldStreaming": {"ringRadius": 20})", true, [](S s) { return s.worldStreaming.ringRadius == 8; }},
        {"ring below zero", R"("worldStreaming": {"ringRadius": -3})", true, [](S s) { return s.worldStreaming.ringRadius == 0; }},
        {"streaming not an object", R"("worldStreaming": 5)", true, [](S s) { return s.worldStreaming.cellSize == 100.0f; }},
        {"matrix of seven", R"("collisionMatrix": [1,1,1,1,1,1,1])", true, [=](S s) { return s.collisionMatrix == defaultMatrix; }},
        {"matrix of nine", R"("collisionMatrix": [1,1,1,1,1,1,1,1,1])", true, [=](S s) { return s.collisionMatrix == defaultMatrix; }},
        {"matrix as object", R"("collisionMatrix": {"a": 1})", true, [=](S s) { return s.collisionMatrix == defaultMatrix; }},
        {"matrix low bits", R"("collisionMatrix": [255,255,255,255,255,255,255,256])", true, [](S s) { return s.collisionMatrix[7] == 0 && s.collisionMatrix[4] == 255; }},
        {"matrix floats and bools", R"("collisionMatrix": [1.9, true, false, -1, 0, 0, 0, 0])", true, [](S s) { return s.collisionMatrix[0] == 1 && s.collisionMatrix[1] == 1 && s.collisionMatrix[2] == 0 && s.collisionMatrix[3] == 0xFF; }},
        {"matrix with a string", R"("collisionMatrix": [1,1,1,"x",1,1,1,1])", false, nullptr},
        {"gravity of two", R"("gravity": [0, -20])", true, [](S s) { return s.gravity[1] == -9.81f; }},
        {"gravity of three", R"("gravity": [1, -20, 2])", true, [](S s) { return s.gravity == std::array<float, 3>{1, -20, 2}; }},
        {"gravity with a string", R"("gravity": [0, "x", 0])", false, nullptr},
        {"commands skip non-strings", R"("startupCommands": ["a", 5, "", "b"])", true, [](S s) { return s.startupCommands == std::vector<std::string>{"a", "", "b"}; }},
        {"commands not an array", R"("startupCommands": "a")", true, [](S s) { return s.startupCommands.empty(); }},
        {"bindings dropped and defaulted", R"("inputBindings": [{"name": "Jump", "source": "Space"}, {"name": "", "source": "E"}, {"name": "Fire"}, {"name": "X", "axis": true, "source": "PadAxis:LeftX", "scale": -2}])", true,
         [](S s) { return s.inputBindings.size() == 2 && s.inputBindings[0].scale == 1.0f && !s.inputBindings[0].axis && s.inputBindings[1].axis && s.inputBindings[1].scale == -2.0f; }},
        {"encryption false", R"("encryption": false)", true, [](S s) { return !s.encryption; }},
        {"encryption as number", R"("encryption": 1)", false, nullptr},
        {"integers from floats and bools", R"("aaMethod": 2.9, "shadowQuality": true, "mobileTargetFps": 30)", true, [](S s) { return s.aaMethod == 2 && s.shadowQuality == 1 && s.mobileTargetFps == 30; }},
        {"huge integers are clamped, huge floats refused", R"("aaMethod": 1e300, "mobileTargetFps": -5.5, "worldStreaming": {"cellSize": 1e300, "ringRadius": -1e300}, "gravity": [0, -1e300, 0])", true,
         [](S s) { return s.aaMethod == INT32_MAX && s.mobileTargetFps == 0 && s.worldStreaming.cellSize == 100.0f && s.worldStreaming.ringRadius == 0 && s.gravity[1] == -9.81f; }},
        {"string where a number goes", R"("aaMethod": "2")", false, nullptr},
        {"number where a string goes", R"("gameModule": 3)", false, nullptr},
        {"module and scene", R"("gameModule": "Kinetry", "startupScene": "Scenes/a.json")", true, [](S s) { return s.gameModule == "Kinetry" && s.startupScene == "Scenes/a.json"; }},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so the count of one below belongs to this row's parse.
        test::LogCapture log;
        ProjectDescriptor p;
        const std::string text = std::string(R"({"name": "T", "settings": {)") + c.settings + "}}";
        EXPECT_EQ(ParseProjectText(text, "t.nyraproj", p), c.ok);
        if (c.ok) {
            EXPECT_TRUE(c.check(p.settings));
        } else {
            // Exactly one line: a failure must be reported, and not twice.
            EXPECT_EQ(log.Count("[Editor] Failed to parse project file: "), 1u);
        }
    }
}

// Refusal works per number, not per array: gravity loses its first and third entries to their
// defaults of 0 but keeps -9. The in-range cellSize adds nothing to the count of 2.
TEST(ProjectFile, FloatsBeyondTheFloatRangeAreNamedInOneWarning) {
    test::LogCapture log;
    ProjectDescriptor p;
    ASSERT_TRUE(ParseProjectText(R"({"settings": {"gravity": [1e300, -9, 1e300], "worldStreaming": {"cellSize": 20}}})",
                                 "far.nyraproj", p));
    EXPECT_EQ(p.settings.gravity, (std::array<float, 3>{0.0f, -9.0f, 0.0f}));
    EXPECT_EQ(log.Count("[Editor] Project file 'far.nyraproj': 2 numbers beyond the float range refused, defaults kept "
                        "(first: gravity = 1e+300)"),
              1u);
}

TEST(ProjectFile, RootsThatFailTheRead) {
    // Covers wrong root types, cut-off and empty text, and top-level members of the wrong type.
    // The top level is stricter than the settings: a number among recentScenes fails the read,
    // while one among startupCommands is skipped.
    const char* cases[] = {"[]", "\"text\"", "{", "", R"({"settings": 3})", R"({"name": 5})", R"({"recentScenes": ["a", 1]})",
                           R"({"recentScenes": "a"})"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        test::LogCapture log;
        ProjectDescriptor p;
        EXPECT_FALSE(ParseProjectText(text, "x.nyraproj", p));
        EXPECT_EQ(log.Count("[Editor] Failed to parse project file: "), 1u);
    }
}

TEST(ProjectFile, ReadsThroughTheFileSystemAndMissingFileIsSilent) {
    test::TempDir dir;
    test::WriteTextFile(dir / "p/Game.nyraproj", R"({"name": "Game", "recentScenes": ["a.json"], "lastOpenScene": "a.json"})");
    ProjectDescriptor p;
    ASSERT_TRUE(ReadProjectFile(dir / "p/Game.nyraproj", p));
    EXPECT_EQ(p.name, "Game");
    EXPECT_EQ(p.directory, dir / "p");
    EXPECT_EQ(p.recentScenes, std::vector<std::string>{"a.json"});
    // Starts after the successful read, so the empty log speaks for the missing file alone.
    test::LogCapture log;
    ProjectDescriptor missing;
    EXPECT_FALSE(ReadProjectFile(dir / "none.nyraproj", missing));
    EXPECT_TRUE(log.Lines().empty());
}

// The folder project paths are made from is the path's parent in normal form: "." and ".."
// folded away, and absolute when the path climbs above the working folder, so that
// "../x/P.nyraproj" does not make every project path climb above the content root.
TEST(ProjectFile, TheProjectFolderIsInNormalForm) {
    // Taken at run time because the climbing rows depend on the working folder: run from /a/b,
    // both "../demo" and "games/../../demo" must give /a/demo.
    const std::string parent = std::filesystem::current_path().parent_path().generic_string();
    const std::pair<const char*, std::string> cases[] = {
        {"games/demo/demo.nyraproj", "games/demo"},
        {"./games/./demo/demo.nyraproj", "games/demo"},
        {"games/x/../demo/demo.nyraproj", "games/demo"},
        {"./demo.nyraproj", ""},
        {"/srv/games/../demo/demo.nyraproj", "/srv/demo"},
        {"../demo/demo.nyraproj", parent + "/demo"},
        {"games/../../demo/demo.nyraproj", parent + "/demo"},
    };
    for (const auto& [path, folder] : cases) {
        SCOPED_TRACE(path);
        ProjectDescriptor p;
        ASSERT_TRUE(ParseProjectText("{}", path, p));
        EXPECT_EQ(p.directory, folder);
        // Only the folder is normalized; the path stays as it was given.
        EXPECT_EQ(p.path, path);
        // A path made from it stays inside the project's content root.
        core::VirtualFileSystem vfs;
        vfs.SetProjectRoot(p.directory);
        const std::optional<std::string> scene = ResolveProjectPath(p, "Scenes/a.json");
        // Must stop the test here, as the next line dereferences the optional.
        ASSERT_TRUE(scene.has_value());
        EXPECT_TRUE(vfs.AdmitsContentPath(*scene)) << *scene;
    }
}

TEST(ProjectFile, DefaultInputMapHasFiveActionsAndFourAxes) {
    const auto bindings = MakeDefaultInputBindings();
    ASSERT_EQ(bindings.size(), 21u);
    std::set<std::string> actions, axes;
    // Several bindings share a name, so the sets reduce the 21 bindings to distinct actions and
    // axes.
    for (const auto& b : bindings) (b.axis ? axes : actions).insert(b.name);
    EXPECT_EQ(actions.size(), 5u);
    EXPECT_EQ(axes.size(), 4u);
    // Pins the order of the list as well as its content: index 4 must be this axis, with its sign
    // flipped by the scale.
    EXPECT_EQ(bindings[4].source, "PadAxis:LeftY");
    EXPECT_EQ(bindings[4].scale, -1.0f);
}

TEST(ProjectFile, ProjectPathsStayInsideTheProject) {
    ProjectDescriptor p;
    p.directory = "/games/demo";
    EXPECT_EQ(ResolveProjectPath(p, "Scenes/a.json"), "/games/demo/Scenes/a.json");
    EXPECT_EQ(ResolveProjectPath(p, "Scenes\\a.json"), "/games/demo/Scenes/a.json");
    // A ".." that stays inside the project is accepted and left in the result unfolded; only a
    // path that climbs out is refused.
    EXPECT_EQ(ResolveProjectPath(p, "a/../b.json"), "/games/demo/a/../b.json");
    EXPECT_EQ(ResolveProjectPath(p, "../other/a.json"), std::nullopt);
    EXPECT_EQ(ResolveProjectPath(p, "/etc/passwd"), std::nullopt);
    // An empty path is not a refusal: it yields an empty string, not nullopt, so callers must tell
    // the two apart.
    EXPECT_EQ(ResolveProjectPath(p, ""), "");
    p.directory.clear();
    // With no project folder no separator is put in front, which would otherwise turn the relative
    // path into an absolute one.
    EXPECT_EQ(ResolveProjectPath(p, "Scenes/a.json"), "Scenes/a.json");
}

} // namespace
} // namespace nyra::app
