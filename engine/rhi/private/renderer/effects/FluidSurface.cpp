// Loading and lifetime of the fluid-surface pipelines. The files come from disk, so each one
// is checked (whole words, valid SPIR-V) before the device sees it.
#include "rhi/FluidSurface.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "rhi/ShaderCompiler.h"

namespace nyra::rhi {

// The position in this array is the slot number: the same index picks the blob, the shader and the
// pipeline of a pass, so the order must stay in step with any code that addresses a pass by slot.
// Entry 0 also serves as the probe that decides whether a directory holds the shaders.
const std::array<const char*, kFluidSurfacePassCount> kFluidSurfaceShaderFiles = {
    "fluid_surface_classify.comp.spv",   "fluid_surface_count.comp.spv", "fluid_surface_scan_block.comp.spv",
    "fluid_surface_scan.comp.spv",       "fluid_surface_scan_fixup.comp.spv", "fluid_surface_emit.comp.spv",
    "fluid_surface_compact.comp.spv"};

// Adds a separator only where one is needed: "shaders" and "a.spv" give "shaders/a.spv", and
// "shaders/" gives the same. An empty directory yields the bare name, since a leading slash would
// turn it into a path from the root.
std::string JoinShaderPath(std::string_view directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    const char last = directory.back();
    if (last == '/' || last == '\\') return std::string(directory) + std::string(name);
    return std::string(directory) + "/" + std::string(name);
}

// The installed directory wins when it holds the first pass file, then the developer directory
// under the same test. With neither, the installed path is still returned and the load that
// follows fails on it. The error_code overload makes a file system error count as "not there"
// instead of throwing.
std::string ChooseFluidShaderDirectory(const std::string& executableDir, const std::string& developerDir) {
    const std::string installed = JoinShaderPath(executableDir, "shaders");
    std::error_code ec;
    if (std::filesystem::exists(JoinShaderPath(installed, kFluidSurfaceShaderFiles[0]), ec)) return installed;
    if (!developerDir.empty() && std::filesystem::exists(JoinShaderPath(developerDir, kFluidSurfaceShaderFiles[0]), ec))
        return developerDir;
    return installed;
}

namespace {
std::string& DeveloperDirectory() {
    // A function-local static is built on first use, so the setter works even when called during
    // the static initialisation of another source file.
    static std::string directory;
    return directory;
}
} // namespace

void SetFluidShaderDeveloperDirectory(std::string directory) { DeveloperDirectory() = std::move(directory); }

const std::string& FluidShaderDeveloperDirectory() { return DeveloperDirectory(); }

void FluidSurfacePipelines::MoveAssign(FluidSurfacePipelines&& other) noexcept {
    if (this == &other) return;
    for (size_t i = 0; i < kFluidSurfacePassCount; ++i) {
        // The pipeline goes before the shader it was made from.
        pipelines[i] = std::move(other.pipelines[i]);
        shaders[i] = std::move(other.shaders[i]);
    }
    // The flag travels with the objects, so a moved-from set does not claim to hold pipelines.
    ready = other.ready;
    other.ready = false;
}

FluidSurfaceBufferState::FluidSurfaceBufferState(IRHIDevice* d) : device(d) {
    // With a load factor of 1 and at least 8 buckets, eight records fit before the table has to
    // grow.
    records.max_load_factor(1.0f);
    records.rehash(8);
}

FluidSurface::~FluidSurface() { Shutdown(); }

// Starts from a shut-down state, so it can be called again with another device or directory. The
// pipelines are loaded into a local and the members are set only after that succeeds; a failed
// call leaves the object shut down, not half filled.
bool FluidSurface::Initialize(IRHIDevice* d, const std::string& directory, const std::vector<NativeHandle>& setLayouts) {
    Shutdown();
    if (!d || directory.empty()) return false;
    FluidSurfacePipelines loaded;
    if (!LoadShaders(d, directory, loaded, setLayouts)) return false;
    device = d;
    shaderDirectory = directory;
    pipelines = std::move(loaded);
    bufferState = std::make_unique<FluidSurfaceBufferState>(d);
    initialised = true;
    return true;
}

void FluidSurface::Shutdown() {
    extractionObject.reset();
    extractionValue0 = 0;
    extractionValue1 = 256;
    extractionValue2 = 0;
    extractionCallback = nullptr;
    bufferState.reset();
    pipelines = FluidSurfacePipelines{};
    device = nullptr;
    shaderDirectory.clear();
    initialised = false;
}

void FluidSurface::ExtractSurface(IRHICommandBuffer& /*commandBuffer*/) {
    if (!initialised) return;
    // No fluid source feeds the chain yet: nothing to classify, so no pass is recorded.
}

bool FluidSurface::LoadShaders(IRHIDevice* d, const std::string& directory, FluidSurfacePipelines& out,
                               const std::vector<NativeHandle>& setLayouts) {
    std::array<std::vector<uint8_t>, kFluidSurfacePassCount> blobs;
    for (size_t slot = 0; slot < kFluidSurfacePassCount; ++slot) {
        const std::string path = JoinShaderPath(directory, kFluidSurfaceShaderFiles[slot]);
        // Opening at the end makes tellg report the file size; the seek below returns to the start
        // for the read.
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        if (!file) return false;
        const std::streamoff size = file.tellg();
        // tellg gives -1 on failure and an empty file gives 0; both end the load before the size
        // is used for the resize.
        if (size <= 0) return false;
        file.seekg(0);
        blobs[slot].resize(static_cast<size_t>(size));
        if (!file.read(reinterpret_cast<char*>(blobs[slot].data()), size)) return false;
        // NOTE: a file on disk may be anything; the device only ever sees whole, valid modules.
        if (!ValidateSpirv(blobs[slot].data(), blobs[slot].size())) return false;
    }
    return CreatePipelines(d, blobs, out, setLayouts);
}

// All or nothing: the passes are built into a local set, so when one fails, those already made are
// released and out keeps what it had.
bool FluidSurface::CreatePipelines(IRHIDevice* d, const std::array<std::vector<uint8_t>, kFluidSurfacePassCount>& blobs,
                                   FluidSurfacePipelines& out, const std::vector<NativeHandle>& setLayouts) {
    if (!d) return false;
    for (const std::vector<uint8_t>& blob : blobs)
        if (blob.empty()) return false;
    FluidSurfacePipelines made;
    for (size_t slot = 0; slot < kFluidSurfacePassCount; ++slot)
        if (!CreatePipeline(d, blobs[slot], setLayouts, made.shaders[slot], made.pipelines[slot])) return false;
    made.ready = true;
    out = std::move(made);
    return true;
}

bool FluidSurface::CreatePipeline(IRHIDevice* d, const std::vector<uint8_t>& blob, const std::vector<NativeHandle>& setLayouts,
                                  std::unique_ptr<IRHIShader>& shaderSlot, std::unique_ptr<IRHIPipeline>& pipelineSlot) {
    // SPIR-V is a stream of 32-bit words, so a blob of 10 bytes, for example, is refused instead
    // of being cut to two words.
    if (!d || blob.empty() || blob.size() % 4 != 0) return false;
    std::vector<uint32_t> words(blob.size() / 4);
    // The copy gives the words proper uint32_t storage; the size passed to CreateShader below is
    // still in bytes.
    std::memcpy(words.data(), blob.data(), blob.size());
    std::unique_ptr<IRHIShader> shader = d->CreateShader(ShaderStage::Compute, words.data(), blob.size());
    if (!shader) return false;
    ComputePipelineDesc desc;
    desc.shader = shader.get();
    desc.descriptorSetLayouts = setLayouts;
    std::unique_ptr<IRHIPipeline> pipeline = d->CreateComputePipeline(desc);
    if (!pipeline) return false;
    // The slots are written only once both objects exist. The pipeline goes first here too, so a
    // pipeline already in the slot is released before its shader.
    pipelineSlot = std::move(pipeline);
    shaderSlot = std::move(shader);
    return true;
}

} // namespace nyra::rhi
