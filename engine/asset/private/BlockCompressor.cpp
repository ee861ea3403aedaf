/*
 * Turns a chain of RGBA mip levels into 16-byte blocks, each made from 4x4 texels by a
 * caller-supplied encoder. Levels are handled one after another; within a level, block rows are
 * split among jobs when workers are running and encoded inline otherwise. Jobs share the source
 * level and the encoder but write separate ranges of one preallocated buffer. The caller receives
 * either the complete chain or an empty one.
 */
#include "asset/BlockCompressor.h"

#include <algorithm>
#include <new>

#include "core/JobSystem.h"

namespace nyra::asset {

namespace detail {
bool g_FailBlockAllocation = false;
}

// Coordinates past the edge repeat the last row or column: with width 5, block 1 reads column 4
// four times. Both dimensions must be nonzero, or the subtraction wraps.
void LoadBlockTexels(const MipLevel& level, uint32_t bx, uint32_t by, uint8_t rgba[64]) {
    const uint8_t* pixels = level.pixels.data();
    for (uint32_t y = 0; y < 4; ++y) {
        const uint32_t sy = std::min(by * 4 + y, level.height - 1);
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t sx = std::min(bx * 4 + x, level.width - 1);
            const uint8_t* p = pixels + (size_t(sy) * level.width + sx) * 4;
            uint8_t* q = rgba + (y * 4 + x) * 4;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            q[3] = p[3];
        }
    }
}

namespace {

// Each block's offset follows from its position alone, so calls with disjoint row ranges need no
// lock. The encoder must tolerate concurrent calls.
void EncodeRows(const MipLevel& level, const BlockEncodeFn& encode, uint32_t firstRow, uint32_t endRow,
                uint32_t blocksX, uint8_t* out) {
    uint8_t rgba[64];
    for (uint32_t by = firstRow; by < endRow; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx) {
            LoadBlockTexels(level, bx, by, rgba);
            encode(rgba, out + (size_t(by) * blocksX + bx) * 16);
        }
}

} // namespace

BlockEncodeStatus EncodeBlockChain(std::span<const MipLevel> levels, const BlockEncodeFn& encode,
                                   std::vector<BlockLevel>& out) {
    out.clear();
    std::vector<BlockLevel> result;
    core::JobSystem& jobs = core::JobSystem::Get();
    const uint32_t threads = jobs.IsRunning() ? jobs.GetWorkerCount() + 1 : 1;
    try {
        result.reserve(levels.size());
        for (const MipLevel& level : levels) {
            // Widening to size_t before multiplying keeps the size check from wrapping in 32 bits.
            if (level.width == 0 || level.height == 0 || level.pixels.size() < size_t(level.width) * level.height * 4)
                return kBlockEncodeBadLevel;
            const uint32_t blocksX = (level.width + 3) / 4;
            const uint32_t blocksY = (level.height + 3) / 4;
            BlockLevel blocks;
            blocks.width = level.width;
            blocks.height = level.height;
            if (detail::g_FailBlockAllocation) throw std::bad_alloc();
            blocks.blocks.resize(size_t(blocksX) * blocksY * 16);
            uint8_t* data = blocks.blocks.data();
            // A few chunks of rows per thread even out rows of unequal cost.
            const uint32_t chunks = std::min(blocksY, threads == 1 ? 1u : threads * 4);
            if (chunks <= 1) {
                EncodeRows(level, encode, 0, blocksY, blocksX, data);
            } else {
                std::vector<core::JobCounterPtr> pending;
                // Reserving first means push_back cannot reallocate and throw after a submit,
                // which would lose the counter of a running job.
                pending.reserve(chunks);
                // WARNING: the jobs write into `blocks`; every submitted one is waited for before
                // anything can unwind past it.
                try {
                    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
                        // Adjacent chunks share a boundary, so no row is skipped or repeated: 10
                        // rows in 8 chunks start at 0, 1, 2, 3, 5, 6, 7, 8.
                        const uint32_t first = blocksY * chunk / chunks;
                        const uint32_t end = blocksY * (chunk + 1) / chunks;
                        pending.push_back(jobs.Submit([&level, &encode, first, end, blocksX, data] {
                            EncodeRows(level, encode, first, end, blocksX, data);
                        }));
                    }
                } catch (...) {
                    for (const core::JobCounterPtr& counter : pending) jobs.Wait(counter);
                    throw;
                }
                for (const core::JobCounterPtr& counter : pending) jobs.Wait(counter);
            }
            result.push_back(std::move(blocks));
        }
    } catch (const std::bad_alloc&) {
        return kBlockEncodeOutOfMemory;
    }
    // Published only after the last level succeeds.
    out = std::move(result);
    return kBlockEncodeOk;
}

} // namespace nyra::asset
