// The rebuild rules the hot-reload system calls with a saved shader file.
#include "rhi/ShaderWatcher.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "rhi/ShaderLibrary.h"

using namespace nyra;
using namespace nyra::rhi;

namespace {

// The two sources differ in the colour they write, so swapping one for the other is a real edit
// that still compiles.
const char* kRed = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1, 0, 0, 1); }\n";
const char* kGreen = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(0, 1, 0, 1); }\n";
// TINT is defined in common.glsl alone, so this source compiles only if the include is found.
const char* kIncluding = "#version 450\n#extension GL_GOOGLE_include_directive : require\n#include \"common.glsl\"\n"
                         "layout(location = 0) out vec4 c;\nvoid main() { c = TINT; }\n";

// The library is one shared instance, so entries from one test, with paths into its temporary
// folder, would otherwise still be registered in the next. Clearing on both sides also covers
// entries left by tests outside this fixture.
struct WatcherFixture : ::testing::Test {
    void SetUp() override { ShaderLibrary::Get().Clear(); }
    void TearDown() override { ShaderLibrary::Get().Clear(); }
};

} // namespace

using ShaderWatcherRebuild = WatcherFixture;

// OnFileChanged returns how many entries it recompiled, and an entry's revision goes from 0 up by
// one with each success. Both files start with the same text, so b staying at 0 shows that entries
// are matched by path and not by content.
TEST_F(ShaderWatcherRebuild, SavedSourceRecompilesOnlyItsEntry) {
    test::TempDir dir;
    test::WriteTextFile(dir / "a.frag", kRed);
    test::WriteTextFile(dir / "b.frag", kRed);
    ShaderLibrary& library = ShaderLibrary::Get();
    library.Register("a", dir / "a.frag", ShaderStage::Fragment, {});
    library.Register("b", dir / "b.frag", ShaderStage::Fragment, {});
    ShaderWatcher watcher(library);

    test::WriteTextFile(dir / "a.frag", kGreen);
    EXPECT_EQ(watcher.OnFileChanged(dir / "a.frag"), 1u);
    EXPECT_EQ(library.Find("a")->revision, 1u);
    EXPECT_EQ(library.Find("b")->revision, 0u);
    // The same file named through another spelling of its folder is still its source.
    test::WriteTextFile(dir / "a.frag", kRed);
    EXPECT_EQ(watcher.OnFileChanged(dir.Path() + "/./a.frag"), 1u);
    EXPECT_EQ(library.Find("a")->revision, 2u);
}

// Both includes are rewritten but just one is reported. The entry in the other folder must stay at
// revision 0 although its include has the same file name and also changed on disk.
TEST_F(ShaderWatcherRebuild, SavedIncludeRecompilesTheEntriesOfItsFolderOnly) {
    test::TempDir dir;
    test::TempDir other;
    test::WriteTextFile(dir / "common.glsl", "#define TINT vec4(1, 0, 0, 1)\n");
    test::WriteTextFile(dir / "a.frag", kIncluding);
    test::WriteTextFile(other / "common.glsl", "#define TINT vec4(1, 0, 0, 1)\n");
    test::WriteTextFile(other / "c.frag", kIncluding);
    ShaderLibrary& library = ShaderLibrary::Get();
    library.Register("a", dir / "a.frag", ShaderStage::Fragment, {});
    library.Register("c", other / "c.frag", ShaderStage::Fragment, {});
    ShaderWatcher watcher(library);

    test::WriteTextFile(dir / "common.glsl", "#define TINT vec4(0, 1, 0, 1)\n");
    test::WriteTextFile(other / "common.glsl", "#define TINT vec4(0, 1, 0, 1)\n");
    EXPECT_EQ(watcher.OnFileChanged(dir / "common.glsl"), 1u);
    EXPECT_EQ(library.Find("a")->revision, 1u);
    EXPECT_EQ(library.Find("c")->revision, 0u);
}

TEST_F(ShaderWatcherRebuild, BrokenSaveKeepsTheEntryAndLogsTheCompilerMessage) {
    test::TempDir dir;
    test::WriteTextFile(dir / "a.frag", kRed);
    ShaderLibrary& library = ShaderLibrary::Get();
    library.Register("a", dir / "a.frag", ShaderStage::Fragment, {});
    ShaderWatcher watcher(library);
    // The text has not changed since it was registered, yet the entry is rebuilt: the call itself
    // triggers the compile. It also makes the SPIR-V saved next a known good build.
    ASSERT_EQ(watcher.OnFileChanged(dir / "a.frag"), 1u);
    // Copied by value, so the later comparison does not look at the entry's own storage.
    const std::vector<uint8_t> before = library.Find("a")->spirv;

    test::LogCapture log;
    test::WriteTextFile(dir / "a.frag", "#version 450\nvoid main() { nonsense; }\n");
    // A failed compile is not counted, and the previous SPIR-V has to stay in place.
    EXPECT_EQ(watcher.OnFileChanged(dir / "a.frag"), 0u);
    EXPECT_EQ(library.Find("a")->spirv, before);
    EXPECT_TRUE(log.Contains("[RHI] ShaderLibrary: failed to recompile 'a'"));
    // The undeclared name comes from the broken source, so finding it in the log shows that the
    // compiler's own message was passed on.
    EXPECT_TRUE(log.Contains("nonsense"));
}

// The tree the executable was built from is never named: a game run elsewhere watches nothing.
TEST(ShaderSourceDirectory, OnlyTheWorkingDirectorysTreeIsWatched) {
    test::TempDir dir;
    const std::filesystem::path saved = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is put back before the expectations
    // run and before the temporary folder goes away, so later tests do not start in a removed
    // directory.
    std::filesystem::current_path(dir.Path());
    const std::string elsewhere = FindShaderSourceDirectory();
    // Creating the tree between the two calls makes it the one difference between them.
    std::filesystem::create_directories(dir / "engine/rhi/private/vulkan/shaders");
    const std::string fromWorkingDir = FindShaderSourceDirectory();
    std::filesystem::current_path(saved);
    EXPECT_EQ(elsewhere, "");
    EXPECT_EQ(fromWorkingDir, dir / "engine/rhi/private/vulkan/shaders");
}
