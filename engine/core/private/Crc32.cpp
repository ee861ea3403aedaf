#include "core/Crc32.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

#include "core/JobSystem.h"

namespace nyra::core {

uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
    if (size == 0) return crc;
    // crc32_z takes a size_t length, so buffers beyond 4 GiB need no splitting here.
    return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

uint32_t Crc32OnWorkers(const void* data, size_t size) {
    // Slices of 256 KiB, claimed in turn by the caller and whichever workers are awake: a
    // worker that starts late finds the slices taken and the caller has done them itself.
    constexpr size_t kSlice = size_t{256} << 10;
    constexpr size_t kMinSize = size_t{1} << 20;
    JobSystem& jobs = JobSystem::Get();
    if (size < kMinSize || !jobs.IsRunning()) return Crc32(data, size);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t slices = (size + kSlice - 1) / kSlice;
    std::vector<uint32_t> crcs(slices);
    jobs.ParallelFor(slices, [&](size_t begin, size_t end) {
        for (size_t s = begin; s < end; ++s) crcs[s] = Crc32(bytes + s * kSlice, std::min(kSlice, size - s * kSlice));
    }, 1);
    return Crc32OfPieces(crcs.data(), slices, kSlice, size);
}

uint32_t Crc32OfPieces(const uint32_t* crcs, size_t count, size_t pieceSize, size_t totalSize) {
    if (count == 0) return 0;
    // Every piece but the last has the same length: its combine operator is made once.
    const uLong op = crc32_combine_gen(static_cast<z_off_t>(pieceSize));
    uint32_t crc = crcs[0];
    for (size_t s = 1; s + 1 < count; ++s) crc = static_cast<uint32_t>(crc32_combine_op(crc, crcs[s], op));
    if (count > 1)
        crc = static_cast<uint32_t>(crc32_combine(crc, crcs[count - 1], static_cast<z_off_t>(totalSize - (count - 1) * pieceSize)));
    return crc;
}

} // namespace nyra::core
