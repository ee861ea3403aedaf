// Run-time GLSL compilation for shader hot reload. glslc is found on the command search path
// (PATH) and started directly (no shell), on scratch files inside a private folder that the
// process creates for itself (mode 0700); its SPIR-V is refused unless it is whole words and
// passes validation.
// Blocking: the calling thread waits until glslc exits. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "rhi/RHITypes.h"

namespace nyra::rhi {

struct ShaderCompileResult {
    std::vector<uint8_t> spirv; // empty when the compilation failed
    ShaderStage stage = ShaderStage::Vertex;
    std::string entryPoint = "main";
    std::string messages;       // what the compiler printed (warnings, or the errors of a failure)
};

// The compiler the engine runs: "glslc" unless set. A name without a slash is looked up on
// PATH; a path with one is run as it stands.
void SetShaderCompilerPath(std::string path);
std::string GetShaderCompilerPath();

// Compiles `source` for `stage` (Fragment for any value that is no stage). `includeDir`, when
// not empty, is searched for #include files. Every failure logs one line in "RHI" and returns
// an empty SPIR-V vector.
ShaderCompileResult CompileGLSL(std::string_view source, ShaderStage stage, const std::string& includeDir = {});

// The base path of the two scratch files of one compilation: the process's private scratch
// folder, then "nyra_shader_<pid>_<counter>". Returns an empty path when the folder could not
// be created.
std::filesystem::path MakeShaderScratchPaths();

// True when `size` bytes of SPIR-V are whole 32-bit words and valid for Vulkan 1.3; otherwise
// false with the reason in `error` (when given).
bool ValidateSpirv(const uint8_t* data, size_t size, std::string* error = nullptr);

} // namespace nyra::rhi
