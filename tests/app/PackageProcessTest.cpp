// --package through the real executable: the sample project staged into a temporary folder, then that folder moved and its launcher run headless from elsewhere, which
// must open the project and the cooked model from the pak alone. A project whose path holds a
// space and shell syntax is launched by its literal name.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "core/Files.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nyra::test::ChildProcess;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;

std::map<std::string, std::string> UserDataEnv(const TempDir& dir) {
    return {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}};
}

std::set<std::string> NamesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The sample project copied to samples/Sample of a workspace folder, without the outputs a local
// render-test run may have left.
void CopySample(const TempDir& dir) {
    const std::string root = std::string(NYRA_SOURCE_ROOT) + "/samples/Sample";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string file = fs::relative(entry.path(), root).generic_string();
        if (file.rfind("RenderTests/Output", 0) == 0 || file.rfind("RenderTests/Diffs", 0) == 0) continue;
        const std::string target = dir / ("samples/Sample/" + file);
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(entry.path(), target);
    }
}

// One test, so the sample is packaged once: the staged folder, then that folder moved and
// started from another directory.
TEST(PackageProcess, SampleStagesAGameFolderThatStartsOnThePakAlone) {
    TempDir dir;
    CopySample(dir);
    const std::string staged = dir / "Staged";
    ChildProcess package(kEngine, {"--package=samples/Sample", "--out=" + staged}, UserDataEnv(dir), dir.Path());
    ASSERT_EQ(package.Wait(240), 0) << package.Output();
    const std::string& output = package.Output();
    EXPECT_EQ(NamesIn(staged),
              (std::set<std::string>{"Sample", "Sample.pak", "run.sh", "THIRD_PARTY_NOTICES.md", "NYRAENGINE_LICENSE.md",
                                     "shaders"}));
    // The passes the renderer reads from disk beside the executable travel with it.
    EXPECT_EQ(NamesIn(staged + "/shaders"), NamesIn(fs::path(kEngine).parent_path().string() + "/shaders"));
    EXPECT_NE(output.find("Shaders: 7 file(s) staged\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Cooked "), std::string::npos) << output;
    EXPECT_NE(output.find(" excluded as sources/build/docs).\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Runtime: " + fs::path(kEngine).generic_string() + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Packaged 'Sample': "), std::string::npos) << output;
    EXPECT_NE(output.find("signature valid.\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Output '" + staged + "' (1 runtime files copied; THIRD_PARTY_NOTICES.md + "
                          "NYRAENGINE_LICENSE.md staged). Launch: " + staged + "/run.sh\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[Asset] Pak file written: " + staged + "/Sample.pak ("), std::string::npos) << output;
    EXPECT_EQ(nyra::core::ReadWholeFile(staged + "/Sample"), nyra::core::ReadWholeFile(kEngine));
    EXPECT_TRUE((fs::status(staged + "/Sample").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(nyra::core::ReadWholeFile(staged + "/run.sh"),
              "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 1\n"
              "exec ./'Sample' --game '--project=samples/Sample/Sample.nyraproj' '--pak=Sample.pak' \"$@\"\n");

    // Moved, and started from elsewhere: no loose sample file is in reach.
    const std::string moved = dir / "moved/My Games/Sample";
    fs::create_directories(fs::path(moved).parent_path());
    fs::rename(staged, moved);
    const std::string elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    ChildProcess game(moved + "/run.sh", {"--headless", "--frames=30"}, UserDataEnv(dir), elsewhere);
    ASSERT_EQ(game.Wait(120), 0) << game.Output();
    const std::string& out = game.Output();
    EXPECT_NE(out.find("[App] Mounted pak 'Sample.pak'"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] Project 'Sample' opened"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] Scene 'samples/Sample/Scenes/Start.json' loaded"), std::string::npos) << out;
    EXPECT_NE(out.find("[Rendering] Loaded cooked model: Models/Beacon.gltf.nmesh"), std::string::npos)
        << out;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "the game writes nothing into the folder it was started from";
}

TEST(PackageProcess, LauncherPassesAPathWithSpacesAndShellSyntaxLiterally) {
    TempDir dir;
    const std::string folder = "My Game $(touch x) `touch y`";
    WriteTextFile(dir / (folder + "/Game.nyraproj"), R"({"name": "Game", "settings": {"startupScene": "Start.json"}})");
    WriteTextFile(dir / (folder + "/Start.json"), R"({"entities": []})");
    std::string output;
    ChildProcess package(kEngine, {"--package=" + folder, "--out=out"}, UserDataEnv(dir), dir.Path());
    ASSERT_EQ(package.Wait(120), 0) << package.Output();

    ChildProcess game(dir / "out/run.sh", {"--headless", "--frames=3"}, UserDataEnv(dir), dir.Path());
    ASSERT_EQ(game.Wait(120), 0) << game.Output();
    EXPECT_NE(game.Output().find("Project 'Game' opened from " + folder), std::string::npos) << game.Output();
    EXPECT_NE(game.Output().find("[App] Scene '" + folder + "/Start.json' loaded"), std::string::npos) << game.Output();
    for (const std::string& place : {dir.Path(), dir / "out", dir / folder})
        for (const char* name : {"x", "y"}) EXPECT_FALSE(fs::exists(place + "/" + name)) << place << "/" << name;
}

} // namespace

namespace {

TEST(PackageProcess, ShipsTheRuntimeBesideTheRunningExecutableWithItsLibraries) {
    TempDir dir;
    const std::string bin = dir / "bin";
    fs::create_directories(bin + "/runtime");
    // A link of the engine in a folder of its own (a copy where links cannot be made).
    std::error_code ec;
    fs::create_hard_link(kEngine, bin + "/NyraEngine", ec);
    if (ec) fs::copy_file(kEngine, bin + "/NyraEngine");
    WriteTextFile(bin + "/runtime/NyraEngine", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin + "/runtime/NyraEngine", fs::perms(0755), fs::perm_options::replace);
    WriteTextFile(bin + "/runtime/libgame.so.1", "the runtime's library");
    WriteTextFile(bin + "/libtool.so", "the tool's library, not the runtime's");
    WriteTextFile(dir / "Game/Game.nyraproj", "{}");

    ChildProcess package(bin + "/NyraEngine", {"--package=Game", "--out=out"}, UserDataEnv(dir), dir.Path());
    ASSERT_EQ(package.Wait(120), 0) << package.Output();
    EXPECT_NE(package.Output().find("Runtime: " + bin + "/runtime/NyraEngine\n"), std::string::npos) << package.Output();
    EXPECT_NE(package.Output().find("(2 runtime files copied; "), std::string::npos) << package.Output();
    EXPECT_EQ(nyra::core::ReadWholeFile(dir / "out/Game"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(fs::status(dir / "out/Game").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(fs::exists(dir / "out/libgame.so.1"));
    EXPECT_FALSE(fs::exists(dir / "out/libtool.so"));
}

} // namespace
