// CRC-32 as zlib and PNG compute it (reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF), computed by zlib itself. Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nyra::core {

// The CRC-32 of `size` bytes; pass the previous result as `crc` to continue a running CRC
// (0 to start). Crc32(nullptr, 0) is 0; a size of 0 returns `crc` unchanged.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

// The same CRC-32 of `size` bytes (started from 0), computed in slices on the process-wide
// job system: the calling thread takes the first slice, the pool's workers the others, and
// zlib joins the slices' CRCs. Buffers under 1 MiB, and any buffer while the pool is stopped,
// are computed on the calling thread alone. Any thread, job bodies included.
uint32_t Crc32OnWorkers(const void* data, size_t size);

// The CRC-32 of `totalSize` bytes from the CRCs of its consecutive pieces, each started from 0:
// every piece `pieceSize` bytes long but the last, which holds the rest. `count` is
// ceil(totalSize / pieceSize); 0 pieces give 0. One zlib combine per piece, no pass over the bytes.
uint32_t Crc32OfPieces(const uint32_t* crcs, size_t count, size_t pieceSize, size_t totalSize);

} // namespace nyra::core
