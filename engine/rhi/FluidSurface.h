// The GPU side of the fluid-surface extraction chain: seven compute pipelines (classify,
// count, the three prefix-scan dispatches, emit, compact) built from SPIR-V files read from a
// shader folder, and the state an extraction keeps between calls. The renderer owns one,
// initialises it at the end of its start-up and shuts it down once its device is idle.
// Main thread only; not copyable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rhi/RHI.h"

namespace nyra::rhi {

inline constexpr size_t kFluidSurfacePassCount = 7;
// The pass files, in pass order (the slot of each shader and pipeline).
extern const std::array<const char*, kFluidSurfacePassCount> kFluidSurfaceShaderFiles;

// `name` inside `directory`: the name alone for an empty directory; no second separator when
// the directory ends in '/' or '\'.
std::string JoinShaderPath(std::string_view directory, std::string_view name);

// Where the renderer reads the seven files: "<executableDir>/shaders" when it holds the first
// of them, else `developerDir` (a developer build's own output folder; empty in a shipped
// build) when that does, else "<executableDir>/shaders". Never a path relative to the working
// directory, where a planted file would become a pipeline.
std::string ChooseFluidShaderDirectory(const std::string& executableDir, const std::string& developerDir);

// The developer folder the renderer passes to ChooseFluidShaderDirectory: "" unless a program
// that lives away from the executable's folder (a test program of the build tree) names the
// build's "shaders" folder before it creates a renderer. Main thread.
void SetFluidShaderDeveloperDirectory(std::string directory);
const std::string& FluidShaderDeveloperDirectory();

struct FluidSurfacePipelines {
    std::array<std::unique_ptr<IRHIShader>, kFluidSurfacePassCount> shaders;
    std::array<std::unique_ptr<IRHIPipeline>, kFluidSurfacePassCount> pipelines;
    bool ready = false; // all seven were created

    FluidSurfacePipelines() = default;
    FluidSurfacePipelines(FluidSurfacePipelines&& other) noexcept { MoveAssign(std::move(other)); }
    FluidSurfacePipelines& operator=(FluidSurfacePipelines&& other) noexcept {
        MoveAssign(std::move(other));
        return *this;
    }
    // Hands every slot over, destroying what this set held in it.
    void MoveAssign(FluidSurfacePipelines&& other) noexcept;
};

// What the extraction keeps on its device: a map of 112-byte records by id (8 buckets at
// creation) and the next id.
struct FluidSurfaceBufferState {
    struct Record {
        std::array<uint8_t, 112> bytes{};
    };
    explicit FluidSurfaceBufferState(IRHIDevice* device);
    IRHIDevice* device = nullptr;
    std::unordered_map<uint32_t, Record> records;
    uint32_t nextId = 1;
};

class FluidSurface {
public:
    FluidSurface() = default;
    ~FluidSurface();
    FluidSurface(const FluidSurface&) = delete;
    FluidSurface& operator=(const FluidSurface&) = delete;

    // (Re)initialises from the seven files of `shaderDirectory`, every pipeline over
    // `setLayouts` (VkDescriptorSetLayout handles, set 0 first). Starts with Shutdown, so a
    // failure (no device, an empty directory, a missing, empty or invalid file, a shader or
    // pipeline the device refuses) leaves the object not initialised. Logs nothing itself.
    bool Initialize(IRHIDevice* device, const std::string& shaderDirectory, const std::vector<NativeHandle>& setLayouts);
    // Releases everything and restores the not-initialised values; harmless when repeated.
    void Shutdown();
    // Records the extraction passes; does nothing while not initialised. No fluid source is
    // wired to it yet, so an initialised object records nothing either.
    void ExtractSurface(IRHICommandBuffer& commandBuffer);

    bool IsInitialized() const { return initialised; }
    const std::string& ShaderDirectory() const { return shaderDirectory; }
    const FluidSurfacePipelines& Pipelines() const { return pipelines; }
    const FluidSurfaceBufferState* BufferState() const { return bufferState.get(); }
    uint64_t ExtractionValue0() const { return extractionValue0; }
    uint64_t ExtractionValue1() const { return extractionValue1; }
    uint32_t ExtractionValue2() const { return extractionValue2; }

    // The internal steps, public for tests: the seven files read in order (stopping at the
    // first that cannot be opened, is empty, short, not whole 32-bit words or not valid
    // SPIR-V), then the pipelines made into `out` only when all seven succeed.
    static bool LoadShaders(IRHIDevice* device, const std::string& directory, FluidSurfacePipelines& out,
                            const std::vector<NativeHandle>& setLayouts);
    static bool CreatePipelines(IRHIDevice* device, const std::array<std::vector<uint8_t>, kFluidSurfacePassCount>& blobs,
                                FluidSurfacePipelines& out, const std::vector<NativeHandle>& setLayouts);
    static bool CreatePipeline(IRHIDevice* device, const std::vector<uint8_t>& blob, const std::vector<NativeHandle>& setLayouts,
                               std::unique_ptr<IRHIShader>& shaderSlot, std::unique_ptr<IRHIPipeline>& pipelineSlot);

private:
    IRHIDevice* device = nullptr;
    std::string shaderDirectory;
    FluidSurfacePipelines pipelines;
    std::unique_ptr<FluidSurfaceBufferState> bufferState;
    bool initialised = false;
    std::unique_ptr<IRHIBuffer> extractionObject;
    uint64_t extractionValue0 = 0;
    uint64_t extractionValue1 = 256;
    uint32_t extractionValue2 = 0;
    std::function<void()> extractionCallback;
};

} // namespace nyra::rhi
