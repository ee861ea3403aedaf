/*
 * Tests when a hot-reload pipeline runs its build callback, using callbacks that only record the
 * call, so no GPU is needed. The library recompiles changed files and the pipeline rebuilds if one
 * of its own shaders is among them. The revision counts successful builds only, so a failed
 * compile, a failed callback or a shader without code leaves it as it was.
 */
#include "rhi/ShaderPipeline.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "rhi/ShaderLibrary.h"

using namespace nyra;
using namespace nyra::rhi;

namespace {

std::string Fragment(const char* value) {
    return std::string("#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(") + value + "); }\n";
}
const char* kVertex = "#version 450\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";

struct PipelineFixture : ::testing::Test {
    test::TempDir dir;
    ShaderLibrary& library = ShaderLibrary::Get();
    uint64_t vs = 0, fs = 0, other = 0;
    void SetUp() override {
        library.Clear();
        test::WriteTextFile(dir / "p.vert", kVertex);
        test::WriteTextFile(dir / "p.frag", Fragment("1.0"));
        test::WriteTextFile(dir / "o.frag", Fragment("0.5"));
        vs = library.Register("p.vert", dir / "p.vert", ShaderStage::Vertex, {});
        fs = library.Register("p.frag", dir / "p.frag", ShaderStage::Fragment, {});
        other = library.Register("o.frag", dir / "o.frag", ShaderStage::Fragment, {});
        // Registration supplied no code, so this reload compiles all three entries and gives each
        // test a buildable starting point.
        ASSERT_EQ(library.Reload().size(), 3u);
    }
    void TearDown() override { library.Clear(); }
};

} // namespace

using HotReloadPipelineRebuild = PipelineFixture;

TEST_F(HotReloadPipelineRebuild, RebuildsWhenItsShaderChanges) {
    std::vector<std::vector<uint8_t>> builtWith;
    HotReloadPipeline pipeline(library, "tint", {vs, fs}, [&](const std::vector<const ShaderLibraryEntry*>& s) {
        EXPECT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0]->stage, ShaderStage::Vertex);
        builtWith.push_back(s[1]->spirv);
        return true;
    });
    ASSERT_TRUE(pipeline.Build());

    test::WriteTextFile(dir / "o.frag", Fragment("0.25"));
    // The filter limits the reload to o.frag, which is registered but not among this pipeline's
    // keys.
    library.Reload([&](const ShaderLibraryEntry& e) { return e.name == "o.frag"; });
    EXPECT_EQ(pipeline.Revision(), 1u); // another entry's reload does not touch it

    test::WriteTextFile(dir / "p.frag", Fragment("0.75"));
    test::LogCapture log;
    library.Reload();
    EXPECT_EQ(pipeline.Revision(), 2u);
    // One entry comes from Build and one from the full reload, so a reload leads to a single
    // rebuild and not one per shader.
    ASSERT_EQ(builtWith.size(), 2u);
    EXPECT_NE(builtWith[0], builtWith[1]);
    EXPECT_TRUE(log.Contains("[RHI] Pipeline 'tint': rebuilt after shader reload"));
}

TEST_F(HotReloadPipelineRebuild, BrokenEditOrFailedBuildKeepsThePreviousPipeline) {
    bool accept = true;
    int builds = 0;
    HotReloadPipeline pipeline(library, "tint", {vs, fs}, [&](const std::vector<const ShaderLibraryEntry*>&) {
        ++builds;
        return accept;
    });
    ASSERT_TRUE(pipeline.Build());

    test::WriteTextFile(dir / "p.frag", Fragment("nonsense"));
    // This unfiltered reload covers p.vert as well, so the build count staying at 1 also requires
    // that an unchanged shader causes no rebuild.
    library.Reload();
    EXPECT_EQ(builds, 1); // the compile failed, so nothing was rebuilt

    // The callback reads this flag by reference, so the next edit compiles but its build is turned
    // down: builds goes to 2 while the revision stays at 1.
    accept = false;
    test::WriteTextFile(dir / "p.frag", Fragment("0.5"));
    test::LogCapture log;
    library.Reload();
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(pipeline.Revision(), 1u);
    EXPECT_TRUE(log.Contains("[RHI] Pipeline 'tint': rebuild failed; keeping the previous pipeline"));
}

TEST_F(HotReloadPipelineRebuild, MissingShaderIsNotBuilt) {
    // The key is derived from a name that was not registered. The callback would accept anything,
    // so a false from Build can only come from the check made before calling it.
    HotReloadPipeline pipeline(library, "ghost", {ShaderLibrary::KeyOf("nope.frag")},
                               [](const std::vector<const ShaderLibraryEntry*>&) { return true; });
    test::LogCapture log;
    EXPECT_FALSE(pipeline.Build());
    EXPECT_TRUE(log.Contains("[RHI] Pipeline 'ghost': a shader has no code; keeping the previous pipeline"));
}
