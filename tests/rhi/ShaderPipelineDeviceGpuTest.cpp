// Pipelines of the shader library rebuilt on the engine's own device when their GLSL changes.
#include "rhi/ShaderPipeline.h"

#include "GpuTestSupport.h"
#include "rhi/ShaderCompiler.h"
#include "rhi/ShaderLibrary.h"

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::rhi::vulkan;

namespace {

// Needs no vertex buffer: indices 0, 1 and 2 land on (-1,-1), (3,-1) and (-1,3), one triangle that
// covers the whole target.
const char* kVertex = R"(#version 450
void main() {
    vec2 uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";
std::string Fragment(const char* value) {
    return std::string("#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(") + value + "); }\n";
}

class HotReloadPipelineOnDevice : public nyra::rhi::vulkan::test::GpuTest {};

} // namespace

TEST_F(HotReloadPipelineOnDevice, GoodEditReplacesThePipelineAndBrokenEditKeepsIt) {
    nyra::test::TempDir dir;
    ShaderLibrary& library = ShaderLibrary::Get();
    library.Clear();
    nyra::test::WriteTextFile(dir / "fill.vert", kVertex);
    nyra::test::WriteTextFile(dir / "fill.frag", Fragment("1.0"));
    const uint64_t vs = library.Register("fill.vert", dir / "fill.vert", ShaderStage::Vertex, {});
    const uint64_t fs = library.Register("fill.frag", dir / "fill.frag", ShaderStage::Fragment, {});
    // Both entries were registered without code, so this reload must compile them before Build can
    // find anything to use.
    ASSERT_EQ(library.Reload().size(), 2u);
    EXPECT_EQ(library.Find(fs)->shader->GetStage(), ShaderStage::Fragment);

    std::unique_ptr<IRHIPipeline> pipeline;
    // The entries arrive in the order of the keys, so index 0 is the vertex shader and index 1 the
    // fragment shader. Each early return leaves the current pipeline untouched, which is what
    // keeps it usable after a failure.
    HotReloadPipeline hot(library, "fill", {vs, fs}, [&](const std::vector<const ShaderLibraryEntry*>& shaders) {
        std::unique_ptr<IRHIShader> modules[2];
        for (int i = 0; i < 2; ++i) {
            const auto& code = shaders[i]->spirv;
            // The pointer is to 32-bit words, but the size passed is in bytes.
            modules[i] = device->CreateShader(shaders[i]->stage, reinterpret_cast<const uint32_t*>(code.data()), code.size());
            if (!modules[i]) return false;
        }
        GraphicsPipelineDesc desc;
        desc.vertexShader = modules[0].get();
        desc.fragmentShader = modules[1].get();
        desc.cullMode = CullMode::None;
        desc.colorFormats[0] = RHIFormat::RGBA8_UNORM;
        // Built into a local first, so the old pipeline is given up only once its replacement
        // exists.
        auto built = device->CreateGraphicsPipeline(desc);
        if (!built) return false;
        device->WaitIdle(); // no frame may still use the pipeline being replaced
        pipeline = std::move(built);
        return true;
    });
    ASSERT_TRUE(hot.Build());
    const IRHIPipeline* first = pipeline.get();

    nyra::test::WriteTextFile(dir / "fill.frag", Fragment("0.5"));
    library.Reload();
    EXPECT_EQ(hot.Revision(), 2u);
    // Comparing addresses is sound here: the new pipeline was created while the old one was still
    // alive, so it cannot have reused its address. The old pointer is only compared, as its object
    // is gone by now.
    EXPECT_NE(pipeline.get(), first);
    const IRHIPipeline* second = pipeline.get();

    nyra::test::WriteTextFile(dir / "fill.frag", Fragment("broken"));
    library.Reload();
    // Still 2, one for Build and one for the good edit.
    EXPECT_EQ(hot.Revision(), 2u);
    EXPECT_EQ(pipeline.get(), second);
    EXPECT_TRUE(log->Contains("CompileGLSL: glslc failed (exit code 1): "));
    EXPECT_TRUE(log->Contains("broken"));
    pipeline.reset();
    library.Clear();
}
