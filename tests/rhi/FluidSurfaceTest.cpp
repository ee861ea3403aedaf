// The fluid surface's loading and lifetime against a recording device: path joining, the
// file checks before any pipeline is made, and the reset values.
#include "rhi/FluidSurface.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace nyra::rhi {
namespace {

namespace fs = std::filesystem;

// The fake keeps none of the code it is made from, so what the device returns says nothing about
// whether a file was valid.
struct FakeShader final : IRHIShader {
    ShaderStage GetStage() const override { return ShaderStage::Compute; }
};
struct FakePipeline final : IRHIPipeline {};

// Makes shaders and compute pipelines and counts them; everything else is refused.
class RecordingDevice final : public IRHIDevice {
public:
    std::unique_ptr<IRHISwapchain> CreateSwapchain(NativeHandle, uint32_t, uint32_t) override { return nullptr; }
    std::unique_ptr<IRHIBuffer> CreateBuffer(uint32_t, uint64_t, const void*) override { return nullptr; }
    // Accepts whatever words it is given. A bad shader file must therefore be turned away before
    // this call, and the counter shows whether it got this far.
    std::unique_ptr<IRHIShader> CreateShader(ShaderStage, const uint32_t*, size_t) override {
        ++shaders;
        return std::make_unique<FakeShader>();
    }
    std::unique_ptr<IRHIPipeline> CreateGraphicsPipeline(const GraphicsPipelineDesc&) override { return nullptr; }
    std::unique_ptr<IRHIPipeline> CreateComputePipeline(const ComputePipelineDesc& desc) override {
        ++pipelines;
        layoutsSeen = desc.descriptorSetLayouts.size();
        // The counter has already gone up, so refusePipelineAt counts from 1: a value of 4 lets
        // three pipelines through and refuses the fourth. The default of -1 never matches.
        if (refusePipelineAt == pipelines) return nullptr;
        return std::make_unique<FakePipeline>();
    }
    std::unique_ptr<IRHICommandBuffer> CreateCommandBuffer() override { return nullptr; }
    std::unique_ptr<IRHIFence> CreateFence(bool) override { return nullptr; }
    void WaitIdle() override {}
    bool Submit(IRHICommandBuffer&, IRHIFence*) override { return false; }
    void* GetNativeInstance() const override { return nullptr; }

    // The counts run on over every Initialize made with the same device, so a test that needs a
    // count from zero needs a new device.
    int shaders = 0, pipelines = 0, refusePipelineAt = -1;
    size_t layoutsSeen = 0;
};

// The handles are never dereferenced by the recording device, which looks only at how many layouts
// it receives. Any two values would do.
const std::vector<NativeHandle> kLayouts = {1, 2};

// A folder holding the seven files the build compiled.
class FluidSurfaceFiles : public ::testing::Test {
protected:
    // Overwriting is allowed because BadFilesMakeNoPipelineAtAll calls this again to repair the
    // folder. Without it the copy would fail on files that are already there.
    void SetUp() override {
        for (const char* name : kFluidSurfaceShaderFiles)
            fs::copy_file(fs::path(NYRA_FLUID_SHADER_BUILD_DIR) / name, fs::path(dir.Path()) / name,
                          fs::copy_options::overwrite_existing);
    }
    // The same state is expected before the first Initialize, after Shutdown and after a failed
    // Initialize. Note that the second extraction value goes back to 256, not to zero.
    static void ExpectReset(const FluidSurface& f) {
        EXPECT_FALSE(f.IsInitialized());
        EXPECT_EQ(f.ExtractionValue0(), 0u);
        EXPECT_EQ(f.ExtractionValue1(), 256u);
        EXPECT_EQ(f.ExtractionValue2(), 0u);
        EXPECT_TRUE(f.ShaderDirectory().empty());
        EXPECT_FALSE(f.Pipelines().ready);
        EXPECT_EQ(f.BufferState(), nullptr);
    }
    test::TempDir dir;
    RecordingDevice device;
};

TEST(FluidSurfacePaths, JoinAddsOneSeparatorWhenNeeded) {
    struct Case {
        const char* directory;
        const char* joined;
    };
    // An empty directory must give the bare name, since a leading separator would turn it into a
    // path from the root. A trailing backslash counts as a separator and is kept as it is.
    const Case cases[] = {{"", "a.spv"}, {"dir", "dir/a.spv"}, {"dir/", "dir/a.spv"}, {"dir\\", "dir\\a.spv"},
                          {"/abs/x", "/abs/x/a.spv"}};
    for (const Case& c : cases) EXPECT_EQ(JoinShaderPath(c.directory, "a.spv"), c.joined) << c.directory;
}

TEST_F(FluidSurfaceFiles, ShaderFolderIsNeverTakenFromTheWorkingDirectory) {
    // A copy planted where a path relative to the working folder would look.
    test::TempDir work, exe, developer;
    const fs::path planted = fs::path(work.Path()) / "engine/rhi/private/vulkan/shaders";
    fs::create_directories(planted);
    fs::copy_file(dir / kFluidSurfaceShaderFiles[0], planted / kFluidSurfaceShaderFiles[0]);
    fs::create_directories(fs::path(developer.Path()));
    fs::copy_file(dir / kFluidSurfaceShaderFiles[0], fs::path(developer.Path()) / kFluidSurfaceShaderFiles[0]);
    // The working directory belongs to the whole process, so the three answers are stored and the
    // old directory is restored before anything is checked.
    const fs::path previous = fs::current_path();
    fs::current_path(work.Path());
    // At this point the executable's folder has no shaders, so the developer folder is chosen.
    // With no developer folder either, the answer is still the executable's shaders folder,
    // although it does not exist yet, and not the planted copy.
    const std::string withoutInstall = ChooseFluidShaderDirectory(exe.Path(), developer.Path());
    const std::string shipped = ChooseFluidShaderDirectory(exe.Path(), "");
    // Only now are shaders put beside the executable, which makes the same call as the first one
    // change its answer.
    fs::create_directories(fs::path(exe.Path()) / "shaders");
    fs::copy_file(dir / kFluidSurfaceShaderFiles[0], fs::path(exe.Path()) / "shaders" / kFluidSurfaceShaderFiles[0]);
    const std::string installed = ChooseFluidShaderDirectory(exe.Path(), developer.Path());
    fs::current_path(previous);
    EXPECT_EQ(withoutInstall, developer.Path());
    EXPECT_EQ(shipped, exe / "shaders");
    EXPECT_EQ(installed, exe / "shaders") << "the executable's folder comes first";
}

TEST_F(FluidSurfaceFiles, LoadsSevenPipelinesOverBothLayouts) {
    FluidSurface fluid;
    ExpectReset(fluid);
    ASSERT_TRUE(fluid.Initialize(&device, dir.Path(), kLayouts));
    EXPECT_TRUE(fluid.IsInitialized());
    EXPECT_TRUE(fluid.Pipelines().ready);
    EXPECT_EQ(device.shaders, 7);
    EXPECT_EQ(device.pipelines, 7);
    EXPECT_EQ(device.layoutsSeen, 2u);
    ASSERT_NE(fluid.BufferState(), nullptr);
    // The buffer state exists only while the surface is initialised, and its ids start at 1.
    EXPECT_EQ(fluid.BufferState()->nextId, 1u);
    EXPECT_EQ(fluid.ShaderDirectory(), dir.Path());
    fluid.Shutdown();
    ExpectReset(fluid);
    // A second Shutdown must be harmless and leave the same reset state.
    fluid.Shutdown();
    ExpectReset(fluid);
}

TEST_F(FluidSurfaceFiles, EmptyDirectoryFailsWithoutReadingTheWorkingFolder) {
    // The seven files sit in the working folder, where a bare file name would find them.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    FluidSurface fluid;
    // JoinShaderPath turns an empty directory into bare file names, which would open here. The
    // empty string must therefore be refused before any path is built, and the shader count of 0
    // shows that nothing was loaded.
    const bool ok = fluid.Initialize(&device, "", kLayouts);
    fs::current_path(previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(device.shaders, 0);
    EXPECT_FALSE(fluid.Initialize(nullptr, dir.Path(), kLayouts));
    ExpectReset(fluid);
}

// Each case loads a good set, spoils one file and loads again with the same surface and device.
// The first load gives the failing one something to discard.
TEST_F(FluidSurfaceFiles, BadFilesMakeNoPipelineAtAll) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;
    };
    // Spoiling the last of the seven is the strict case: code that checked and created file by
    // file would already have made six modules before meeting it.
    const std::string last = dir / kFluidSurfaceShaderFiles[6];
    const std::string first = dir / kFluidSurfaceShaderFiles[0];
    const Case cases[] = {
        {"the last file missing", [&](const std::string&) { fs::remove(last); }},
        {"an empty file", [&](const std::string&) { std::ofstream(last, std::ios::trunc); }},
        {"not whole words", [&](const std::string&) { std::ofstream(first, std::ios::app | std::ios::binary) << 'x'; }},
        {"not valid SPIR-V", [&](const std::string&) {
             // Whole words with the right magic number: only validation tells it apart.
             const uint32_t words[8] = {0x07230203u, 0x00010600u, 0u, 16u, 0u, 0xDEADBEEFu, 0u, 0u};
             std::ofstream(first, std::ios::trunc | std::ios::binary).write(reinterpret_cast<const char*>(words), sizeof words);
         }},
    };
    for (const Case& c : cases) {
        // Called directly, because the fixture runs it once per test while each case leaves a file
        // deleted or damaged for the next.
        SetUp(); // fresh copies
        FluidSurface fluid;
        RecordingDevice fresh;
        ASSERT_TRUE(fluid.Initialize(&fresh, dir.Path(), kLayouts)) << c.what;
        c.spoil(dir.Path());
        // A failing re-initialisation keeps nothing of the first.
        EXPECT_FALSE(fluid.Initialize(&fresh, dir.Path(), kLayouts)) << c.what;
        // All seven come from the good load above, so the failing one must add none.
        EXPECT_EQ(fresh.shaders, 7) << c.what << ": no module is made from a bad set";
        ExpectReset(fluid);
    }
}

TEST_F(FluidSurfaceFiles, ARefusedPipelineReleasesTheWholeSet) {
    // Three pipelines already exist when the fourth is refused. The count must stop at 4, and the
    // three must not remain visible in the surface.
    device.refusePipelineAt = 4;
    FluidSurface fluid;
    EXPECT_FALSE(fluid.Initialize(&device, dir.Path(), kLayouts));
    EXPECT_EQ(device.pipelines, 4);
    ExpectReset(fluid);
}

} // namespace
} // namespace nyra::rhi
