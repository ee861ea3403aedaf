/*
 * Follows a shader edit from the saved file to the pixels on screen. The watcher passes the
 * changed path to the library, which recompiles the entry; the hot pipeline then runs its build
 * callback, and the next frame binds whatever pipeline that left behind. A broken edit has to stop
 * at the compile, so the last good colour keeps being drawn.
 */
#include "rhi/ShaderPipeline.h"

#include "GpuTestFixture.h"
#include "rhi/ShaderLibrary.h"
#include "rhi/ShaderWatcher.h"

using namespace nyra;
using namespace nyra::rhi;

namespace {

// The value is pasted in unchecked, so a word such as "oops" yields source that does not compile.
std::string TintSource(const char* value) {
    return std::string("#version 450\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(") + value +
           "); }\n";
}

class ShaderHotReloadDraw : public test::GpuFixture {};

} // namespace

TEST_F(ShaderHotReloadDraw, RewrittenShaderIsSwappedInWhileFramesRun) {
    ShaderLibrary& library = ShaderLibrary::Get();
    library.Clear();
    test::WriteTextFile(dir / "shaders/tint.frag", TintSource("1.0, 0.0, 0.0, 1.0"));
    const std::string source = dir / "shaders/tint.frag";
    // Registered with compiled code, so the first Build can succeed without a reload.
    const uint64_t key = library.Register("tint.frag", source, ShaderStage::Fragment,
                                          CompileGLSL(TintSource("1.0, 0.0, 0.0, 1.0"), ShaderStage::Fragment).spirv);
    test::TrianglePipeline pipeline;
    HotReloadPipeline hot(library, "tint", {key}, [&](const std::vector<const ShaderLibraryEntry*>& shaders) {
        // Wait for the frames that use the old pipeline before replacing it.
        vkDeviceWaitIdle(gpu.device);
        return pipeline.Create(gpu.device, vertex, shaders[0]->spirv, {});
    });
    ASSERT_TRUE(hot.Build());
    // The hot-reload system calls the watcher's rules with each saved file.
    ShaderWatcher watcher(library);

    auto frame = [&] {
        return Centre(target.Render([&](VkCommandBuffer cmd) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
            vkCmdDraw(cmd, 3, 1, 0, 0);
        }));
    };
    const std::vector<int> red{255, 0, 0, 255}, green{0, 255, 0, 255};
    EXPECT_EQ(frame(), red);

    test::WriteTextFile(source, TintSource("0.0, 1.0, 0.0, 1.0"));
    EXPECT_EQ(watcher.OnFileChanged(source), 1u);
    EXPECT_EQ(frame(), green);
    // The first Build counts as revision 1 and the rebuild after the green edit as 2; the broken
    // edit below must leave it there.
    EXPECT_EQ(hot.Revision(), 2u);

    test::LogCapture log;
    test::WriteTextFile(source, TintSource("0.0, oops, 0.0, 1.0"));
    EXPECT_EQ(watcher.OnFileChanged(source), 0u);
    EXPECT_TRUE(log.Contains("ShaderLibrary: failed to recompile 'tint.frag'"));
    EXPECT_TRUE(log.Contains("[RHI] CompileGLSL: glslc failed (exit code 1): "));
    EXPECT_TRUE(log.Contains("oops"));
    EXPECT_EQ(hot.Revision(), 2u);
    EXPECT_EQ(frame(), green);
    library.Clear();
}
