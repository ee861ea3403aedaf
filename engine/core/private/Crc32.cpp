#include "core/Crc32.h"

#include <zlib.h>

namespace nyra::core {

uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
    if (size == 0) return crc;
    // crc32_z takes a size_t length, so buffers beyond 4 GiB need no splitting here.
    return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

} // namespace nyra::core
