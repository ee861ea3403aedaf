// ASTC blocks of RGBA8 levels, made by libastcenc: LDR profile, the medium preset (60), the
// perceptual error metric on request. The levels share one encoder context (the last few are kept
// for later calls of the same kind), and each level's blocks are spread over the job system's
// threads (one astcenc thread index each) when the pool runs; otherwise the calling thread encodes
// alone. Any thread; concurrent calls each use their own context.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "asset/CookedTextureWriter.h"
#include "asset/MipChain.h"

namespace nyra::asset {

struct AstcEncodeOptions {
    uint32_t blockX = 6;
    uint32_t blockY = 6;
    bool perceptual = true;
    // 0: one per thread of the running job system (its workers and the caller), else 1.
    unsigned threads = 0;
};

// One block level per level, in order. False with the library's error text in `error` (nothing
// in `out`) when the encoder cannot be set up or a level fails.
bool EncodeAstcChain(std::span<const MipLevel> levels, const AstcEncodeOptions& options, std::vector<BlockLevel>& out,
                     std::string& error);

} // namespace nyra::asset
