/*
 * Checks how the shader library recompiles its entries from their source files. A successful
 * reload replaces the entry's code, raises its revision and passes the changed keys to the
 * listeners; a compile error or an unreadable file leaves the old code in place and is logged. The
 * tests share the one library returned by Get, so the fixture empties it around each of them.
 */
#include "rhi/ShaderLibrary.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace nyra;
using namespace nyra::rhi;

namespace {

// kGood and kOther differ only in a constant, which is enough to give different SPIR-V; kBroken
// uses an undeclared name, so it fails in the compiler and not in the file reading.
const char* kGood = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
const char* kOther = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(0.5); }\n";
const char* kBroken = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(oops); }\n";

// Clearing before as well as after keeps entries left by other suites in the same process from
// changing the counts and log lines expected here.
struct LibraryFixture : ::testing::Test {
    void SetUp() override { ShaderLibrary::Get().Clear(); }
    void TearDown() override { ShaderLibrary::Get().Clear(); }
};

} // namespace

using ShaderLibraryReload = LibraryFixture;

TEST_F(ShaderLibraryReload, EmptyLibraryOnlyLogs) {
    test::LogCapture log;
    // The path belongs to no registered entry, and the call still goes through a full reload, here
    // of 0 shaders.
    ReloadAllShaders("engine/rhi/private/vulkan/shaders/anything.frag");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Line(), "[RHI] ShaderLibrary: reloading all 0 shaders...");
    EXPECT_EQ(lines[1].Line(), "[RHI] ShaderLibrary: reload complete");
    EXPECT_EQ(lines[2].Line(), "[Rendering] Shaders reloaded via hot-reload");
}

TEST_F(ShaderLibraryReload, RecompilesFromTheSourceAndTellsListeners) {
    test::TempDir dir;
    test::WriteTextFile(dir / "tint.frag", kGood);
    ShaderLibrary& library = ShaderLibrary::Get();
    const uint64_t key = library.Register("tint", dir / "tint.frag", ShaderStage::Fragment, {});
    std::vector<uint64_t> heard;
    const uint64_t id = library.AddReloadListener([&](const std::vector<uint64_t>& keys) { heard = keys; });

    test::LogCapture log;
    ReloadAllShaders("");
    const ShaderLibraryEntry* entry = library.Find("tint");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->spirv.empty());
    EXPECT_EQ(entry->revision, 1u);
    EXPECT_EQ(heard, std::vector<uint64_t>{key});
    EXPECT_TRUE(log.Contains("[RHI] ShaderLibrary: reloaded 'tint'"));

    // A copy is needed because the reload changes the entry in place: the same pointer shows the
    // new code and revision afterwards.
    const std::vector<uint8_t> first = entry->spirv;
    test::WriteTextFile(dir / "tint.frag", kOther);
    library.Reload();
    EXPECT_NE(entry->spirv, first);
    EXPECT_EQ(entry->revision, 2u);
    // The listener writes to a local vector by reference, so it must be gone before this test
    // returns.
    library.RemoveReloadListener(id);
}

TEST_F(ShaderLibraryReload, BrokenEditKeepsThePreviousCode) {
    test::TempDir dir;
    test::WriteTextFile(dir / "tint.frag", kGood);
    ShaderLibrary& library = ShaderLibrary::Get();
    library.Register("tint", dir / "tint.frag", ShaderStage::Fragment, {});
    library.Reload();
    const std::vector<uint8_t> good = library.Find("tint")->spirv;

    int calls = 0;
    // Removed at the end: the listener holds this test's stack.
    const uint64_t listener = library.AddReloadListener([&](const std::vector<uint64_t>&) { ++calls; });
    test::WriteTextFile(dir / "tint.frag", kBroken);
    test::LogCapture log;
    // Reload returns the keys it changed; a failed compile adds none, and with nothing changed the
    // listener is not called.
    EXPECT_TRUE(library.Reload().empty());
    EXPECT_EQ(library.Find("tint")->spirv, good);
    EXPECT_EQ(library.Find("tint")->revision, 1u);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.Contains("[RHI] CompileGLSL: glslc failed (exit code 1): "));
    EXPECT_TRUE(log.Contains("oops"));
    EXPECT_TRUE(log.Contains("[RHI] ShaderLibrary: failed to recompile 'tint'"));
    library.RemoveReloadListener(listener);
}

TEST_F(ShaderLibraryReload, MissingSourceIsSkipped) {
    ShaderLibrary& library = ShaderLibrary::Get();
    // These four bytes are no real shader. They only have to survive a reload whose source cannot
    // be read.
    library.Register("gone", "/nonexistent/gone.frag", ShaderStage::Fragment, {1, 2, 3, 4});
    test::LogCapture log;
    library.Reload();
    EXPECT_EQ(library.Find("gone")->spirv, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(log.Contains("[RHI] ShaderLibrary: failed to reload 'gone' from '/nonexistent/gone.frag'"));
}

TEST_F(ShaderLibraryReload, IncludesResolveBesideTheSource) {
    // The include sits in the temporary folder and no include path is given, so the compile
    // succeeds only if the folder of lit.frag is searched.
    test::TempDir dir;
    test::WriteTextFile(dir / "common.glsl", "vec4 Tint() { return vec4(0.25); }\n");
    test::WriteTextFile(dir / "lit.frag", "#version 450\n#extension GL_GOOGLE_include_directive : require\n"
                                          "#include \"common.glsl\"\nlayout(location = 0) out vec4 c;\n"
                                          "void main() { c = Tint(); }\n");
    ShaderLibrary& library = ShaderLibrary::Get();
    library.Register("lit", dir / "lit.frag", ShaderStage::Fragment, {});
    EXPECT_EQ(library.Reload().size(), 1u);
}
