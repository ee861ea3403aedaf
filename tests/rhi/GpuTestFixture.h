// Shared set-up of the GPU tests: a lavapipe device with validation, a 4 x 4 target, the
// full-screen vertex shader, and a check that no validation message was raised.
#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "GpuTestDevice.h"
#include "TestSupport.h"
#include "rhi/ShaderCompiler.h"

namespace nyra::test {

class GpuFixture : public ::testing::Test {
protected:
    virtual bool WantDescriptorIndexing() const { return true; }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(gpu.Create(WantDescriptorIndexing(), &error)) << error;
        ASSERT_TRUE(target.Create(gpu, 4, 4));
        vertex = rhi::CompileGLSL(kFullscreenVertexGlsl, rhi::ShaderStage::Vertex).spirv;
        ASSERT_FALSE(vertex.empty());
        saved = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
    }
    void TearDown() override {
        std::filesystem::current_path(saved);
        for (const std::string& message : gpu.ValidationMessages()) ADD_FAILURE() << "validation: " << message;
    }
    std::vector<uint8_t> Fragment(const std::string& glsl) {
        return rhi::CompileGLSL(glsl, rhi::ShaderStage::Fragment).spirv;
    }
    // The centre pixel of the last render.
    static std::vector<int> Centre(const std::vector<uint8_t>& pixels) {
        const size_t at = (2 * 4 + 2) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }

    TempDir dir;
    std::filesystem::path saved;
    GpuTestDevice gpu;
    OffscreenTarget target;
    std::vector<uint8_t> vertex;
};

} // namespace nyra::test
