/*
 * Forwards content reads to the virtual file system and returns its result unchanged.
 */
#include "rhi/ContentFiles.h"

#include "core/VirtualFileSystem.h"

namespace nyra::rhi {

std::optional<std::vector<uint8_t>> ReadContentFile(std::string_view path) {
    return core::VirtualFileSystem::Get().ReadFile(path);
}

} // namespace nyra::rhi
