// The cook commandlet through the real executable: the sample project cooked into a tree that
// holds every file at its path, the model only as its cooked file and each image with its GPU
// siblings; exit codes, the target platform and the texture options.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "core/Files.h"
#include "rhi/TextureFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nyra::test::ChildProcess;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;

// ChildProcess removes a variable whose value is empty, so a NYRA_WORKSPACE set in the developer's
// shell does not reach the engine. User data goes below the test's own folder.
std::map<std::string, std::string> UserDataEnv(const TempDir& dir) {
    return {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}};
}

// Runs the commandlet in `cwd`; exit code, output in `output`. The tool's log files go to
// Saved/Logs there.
int Cook(const TempDir& dir, const std::vector<std::string>& args, std::string& output, const std::string& cwd) {
    // Relative paths in `args` resolve against `cwd`. A run that passes 120 seconds is killed and
    // gives -1, which matches none of the exit codes the tests expect.
    ChildProcess child(kEngine, args, UserDataEnv(dir), cwd);
    const int code = child.Wait(120);
    output = child.Output();
    return code;
}

// Paths are relative to `root` and directories are left out, so two trees in different places can
// be compared with ==.
std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// A copy of the sample project at samples/Sample under `dir`, as a workspace holds it, without
// the render-test outputs a local run may have left.
std::set<std::string> CopySample(const TempDir& dir) {
    const std::string root = std::string(NYRA_SOURCE_ROOT) + "/samples/Sample";
    std::set<std::string> files;
    for (const std::string& file : FilesBelow(root)) {
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        if (file.rfind("RenderTests/Output", 0) == 0 || file.rfind("RenderTests/Diffs", 0) == 0) continue;
        files.insert(file);
        // copy_file does not create missing folders, so the parent has to exist first.
        fs::create_directories(fs::path(dir / ("samples/Sample/" + file)).parent_path());
        fs::copy_file(root + "/" + file, dir / ("samples/Sample/" + file));
    }
    return files;
}
} // namespace

// The expected tree is derived from the files that were copied, so the test follows the sample as
// files are added to it. Only the checks on the Beacon files and the log lines depend on fixed
// names and sizes.
TEST(CookCommandlet, CooksTheSampleProjectIntoAPlayableTree) {
    TempDir dir;
    const std::set<std::string> source = CopySample(dir);
    const std::string out = dir / "cooked/samples/Sample";
    std::string output;
    ASSERT_EQ(Cook(dir, {"--cook=samples/Sample", "--cook-out=" + out}, output, dir.Path()), 0) << output;
    EXPECT_TRUE(fs::exists(dir / "Saved/Logs/Engine.log")) << "the tool logs where it runs";

    std::set<std::string> expected;
    size_t images = 0;
    for (const std::string& file : source) {
        // A model is replaced: Beacon.gltf yields Beacon.gltf.nmesh, and the continue keeps the
        // source itself out of the expected set.
        if (file.ends_with(".gltf")) {
            expected.insert(file + ".nmesh");
            continue;
        }
        expected.insert(file);
        // An image is kept and gains two siblings, so Beacon.png stands for three files: itself,
        // Beacon.png.dds and Beacon.png.astc.ktx2.
        if (file.ends_with(".png")) {
            expected.insert(file + ".dds");
            expected.insert(file + ".astc.ktx2");
            ++images;
        }
    }
    // Cooking the sample writes into no source folder, so nothing but the sample is in the tree.
    EXPECT_EQ(FilesBelow(out), expected);
    // Without this, a sample that had lost its images would still pass the tree comparison with no
    // texture cooked.
    EXPECT_GE(images, 2u);
    for (const std::string& file : source) {
        if (file.ends_with(".gltf")) continue;
        // Each file other than a model must arrive byte for byte, images included. Models are
        // skipped because their source is not in the cooked tree.
        EXPECT_EQ(nyra::core::ReadWholeFile(out + "/" + file), nyra::core::ReadWholeFile(dir / ("samples/Sample/" + file)))
            << file;
    }
    const auto ktx = nyra::core::ReadWholeFileBytes(out + "/Models/Beacon.png.astc.ktx2");
    ASSERT_TRUE(ktx.has_value());
    const nyra::rhi::CookedTexture cooked = nyra::rhi::ParseKTX2(ktx->data(), ktx->size(), true);
    EXPECT_TRUE(cooked.valid);
    EXPECT_EQ(cooked.levels.size(), 1u) << "the sample's sidecar turns mips off";
    const auto dds = nyra::core::ReadWholeFileBytes(out + "/Models/Beacon.png.dds");
    ASSERT_TRUE(dds.has_value());
    const nyra::rhi::CookedTexture bc7 = nyra::rhi::ParseDDS(dds->data(), dds->size(), true);
    EXPECT_TRUE(bc7.valid);
    EXPECT_EQ(bc7.levels.size(), 1u);

    // The summary counts source files, not written ones: an image with its two siblings adds one,
    // and so does a model.
    const size_t cookedCount = source.size();
    EXPECT_NE(output.find("[App] Cook commandlet: " + std::to_string(cookedCount) + " cooked, 0 failed -> '" + out + "'"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[Asset] CookMesh: 'samples/Sample/Models/Beacon.gltf' -> NMSH (2 meshes, 0 clips, "),
              std::string::npos)
        << output;
    // The size is in whole kilobytes. 32 pixels need 6 blocks of 6 per side, and 36 blocks of 16
    // bytes make 576 bytes, hence 0 KB.
    EXPECT_NE(output.find("[Asset] CookTexture: 'samples/Sample/Models/Beacon.png' -> ASTC 6x6 KTX2 (32x32, 1 mips, 0 KB)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[Asset] CookDirectory: cooking 'samples/Sample' -> '" + out + "' (platform=Linux)"),
              std::string::npos);
    // BC7 uses 4x4 blocks: 8 x 8 blocks of 16 bytes make 1024 bytes, hence 1 KB.
    EXPECT_NE(output.find("[Asset] CookTexture: 'samples/Sample/Models/Beacon.png' -> BC7 DDS (32x32, 1 mips, 1 KB)"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("unavailable"), std::string::npos) << output;
    EXPECT_NE(output.find("[Asset] Production cookers registered (textures: BC7 DDS,ASTC KTX2, models: NMSH)"),
              std::string::npos);
    // The run passes no --cook-platform, so Linux is used without the line that announces a chosen
    // platform.
    EXPECT_EQ(output.find("CookPipeline: target platform set to"), std::string::npos);
}

// One failed file makes the exit code 1, yet the other files are still cooked: "bad" reports one
// cooked and one failed. An empty source folder counts as success.
TEST(CookCommandlet, ExitCodesFollowTheCook) {
    TempDir dir;
    WriteTextFile(dir / "ok/a.txt", "a");
    fs::create_directories(dir / "empty");
    WriteTextFile(dir / "bad/broken.gltf", "{ not a model");
    WriteTextFile(dir / "bad/fine.txt", "fine");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string line;
    };
    // All cases share one folder and run in order. "bad" is cooked twice into out4 to look for two
    // different lines of its output. The case without --cook-out falls back to "Cooked" in the
    // working folder, and the last one shows that --cook is carried out even when --package is
    // given too.
    const std::vector<Case> cases = {
        {{"--cook=ok", "--cook-out=out1"}, 0, "[App] Cook commandlet: 1 cooked, 0 failed -> 'out1'"},
        {{"--cook=empty", "--cook-out=out2"}, 0, "[App] Cook commandlet: 0 cooked, 0 failed -> 'out2'"},
        {{"--cook=missing", "--cook-out=out3"}, 1, "[Asset] CookDirectory: source is not a directory: 'missing'"},
        {{"--cook=bad", "--cook-out=out4"}, 1, "[App] Cook commandlet: 1 cooked, 1 failed -> 'out4'"},
        {{"--cook=bad", "--cook-out=out4"}, 1, "[Asset] CookMesh: failed to import 'bad/broken.gltf'"},
        {{"--cook=ok"}, 0, "[App] Cook commandlet: 1 cooked, 0 failed -> 'Cooked'"},
        {{"--cook=ok", "--package=x.nyraproj", "--cook-out=out5"}, 0, "[App] Cook commandlet: 1 cooked"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Cook(dir, c.args, output, dir.Path()), c.code) << c.line << "\n" << output;
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
    }
    EXPECT_TRUE(fs::exists(dir / "Cooked/a.txt"));
    // A missing source is refused before the output folder is created.
    EXPECT_FALSE(fs::exists(dir / "out3"));
}

// The accepted spellings of the platform are case-sensitive: "macos", "macOS" and "mac" select
// macOS, while "MacOS" falls back to Linux without failing the cook.
TEST(CookCommandlet, PlatformAndTextureOptions) {
    TempDir dir;
    WriteTextFile(dir / "src/a.txt", "a");
    // `present` must occur in the output and `absent` must not; an empty `absent` means there is
    // nothing to rule out.
    struct Case {
        std::vector<std::string> args;
        std::string present;
        std::string absent;
    };
    const std::vector<Case> cases = {
        {{"--cook-platform=macos"}, "[Asset] CookPipeline: target platform set to macOS", ""},
        {{"--cook-platform=macOS"}, "(platform=macOS)", ""},
        {{"--cook-platform=mac"}, "(platform=macOS)", ""},
        {{"--cook-platform=MacOS"}, "[Asset] CookPipeline: target platform set to Linux", "(platform=macOS)"},
        {{"--cook-platform=linux"}, "(platform=Linux)", ""},
        {{"--cook-textures=none"}, "[Asset] Production cookers registered (textures: verbatim copy only, models: NMSH)",
         "unavailable"},
        {{"--cook-textures=astc"}, "(textures: ASTC KTX2, models: NMSH)", "unavailable"},
        {{"--cook-textures=all", "--cook-mobile-tier=low"}, "(textures: BC7 DDS,ASTC KTX2,ETC2 KTX2, models: NMSH)",
         "unavailable"},
    };
    // Every case cooks into the same "out" folder, so from the second one on the cook runs over an
    // existing tree and must still return 0.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--cook=src", "--cook-out=out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string output;
        EXPECT_EQ(Cook(dir, args, output, dir.Path()), 0) << output;
        EXPECT_NE(output.find(c.present), std::string::npos) << c.present << "\n" << output;
        // Searching for an empty string succeeds at position 0, so without this guard each case
        // that rules nothing out would fail.
        if (!c.absent.empty()) {
            EXPECT_EQ(output.find(c.absent), std::string::npos) << c.absent << "\n" << output;
        }
    }
}
