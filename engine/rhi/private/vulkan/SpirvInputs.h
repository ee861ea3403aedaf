// The input locations a SPIR-V entry point reads, taken from its interface variables: a
// pipeline gives its vertex shader only the attributes it reads, so that no layout feeds a
// location nothing consumes. Pure function, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace nyra::rhi::vulkan {

// The sorted locations of the module's Input variables that carry a Location decoration (a
// matrix input takes one location per column, an array of constant length one per element);
// built-ins are not counted. Empty optional when the words are not a SPIR-V module it can walk
// (then the caller keeps every attribute).
std::optional<std::vector<uint32_t>> SpirvInputLocations(const uint32_t* words, size_t wordCount);

} // namespace nyra::rhi::vulkan
