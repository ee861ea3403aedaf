#include "rhi/ShaderWatcher.h"

#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "rhi/ShaderLibrary.h"

using namespace nyra;
using namespace nyra::rhi;

namespace {

const char* kRed = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1, 0, 0, 1); }\n";
const char* kGreen = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(0, 1, 0, 1); }\n";

// Updates until `done` holds or about five seconds have passed.
template <typename Done>
bool UpdateUntil(ShaderWatcher& watcher, ShaderLibrary& library, Done done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        watcher.Update(library);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

struct WatcherFixture : ::testing::Test {
    void SetUp() override { ShaderLibrary::Get().Clear(); }
    void TearDown() override { ShaderLibrary::Get().Clear(); }
};

} // namespace

using ShaderWatcherRebuild = WatcherFixture;

TEST_F(ShaderWatcherRebuild, RewrittenSourceRecompilesOnlyItsEntry) {
    test::TempDir dir;
    test::WriteTextFile(dir / "a.frag", kRed);
    test::WriteTextFile(dir / "b.frag", kRed);
    ShaderLibrary& library = ShaderLibrary::Get();
    library.Register("a", dir / "a.frag", ShaderStage::Fragment, {});
    library.Register("b", dir / "b.frag", ShaderStage::Fragment, {});
    ShaderWatcher watcher(0.0);
    ASSERT_TRUE(watcher.WatchDirectory(dir.Path(), {".frag", ".glsl"}));

    test::WriteTextFile(dir / "a.frag", kGreen);
    EXPECT_TRUE(UpdateUntil(watcher, library, [&] { return library.Find("a")->revision == 1; }));
    EXPECT_EQ(library.Find("b")->revision, 0u);
}

TEST_F(ShaderWatcherRebuild, ChangedIncludeRecompilesTheEntriesOfItsFolder) {
    test::TempDir dir;
    test::TempDir other;
    test::WriteTextFile(dir / "a.frag", kRed);
    test::WriteTextFile(other / "c.frag", kRed);
    ShaderLibrary& library = ShaderLibrary::Get();
    library.Register("a", dir / "a.frag", ShaderStage::Fragment, {});
    library.Register("c", other / "c.frag", ShaderStage::Fragment, {});
    ShaderWatcher watcher(0.0);
    ASSERT_TRUE(watcher.WatchDirectory(dir.Path(), {".frag", ".glsl"}));
    ASSERT_TRUE(watcher.WatchDirectory(other.Path(), {".frag", ".glsl"}));

    test::WriteTextFile(dir / "common.glsl", "// shared\n");
    EXPECT_TRUE(UpdateUntil(watcher, library, [&] { return library.Find("a")->revision == 1; }));
    EXPECT_EQ(library.Find("c")->revision, 0u);
}

TEST_F(ShaderWatcherRebuild, OtherExtensionsAreIgnored) {
    test::TempDir dir;
    ShaderWatcher watcher(0.0);
    ASSERT_TRUE(watcher.WatchDirectory(dir.Path(), {".frag"}));
    test::WriteTextFile(dir / "notes.txt", "x");
    test::WriteTextFile(dir / "marker.frag", "x");
    std::vector<std::string> seen;
    for (int i = 0; i < 500 && seen.empty(); ++i) {
        seen = watcher.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], dir / "marker.frag");
}

TEST_F(ShaderWatcherRebuild, MissingFolderLogsAndStaysOff) {
    ShaderWatcher watcher;
    test::LogCapture log;
    EXPECT_FALSE(watcher.WatchDirectory("/nonexistent/shaders", {".frag"}));
    EXPECT_TRUE(log.Contains("[RHI] Shader watcher: cannot watch '/nonexistent/shaders'"));
    EXPECT_TRUE(watcher.Poll().empty());
}
