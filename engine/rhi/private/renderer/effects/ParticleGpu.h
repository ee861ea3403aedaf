// The particle pipeline's device objects: the sprite pipeline and its host-visible vertex
// buffer, one region of it per frame slot. Private to the renderer's sources.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "rhi/RHI.h"
#include "rhi/VFXDraw.h"
#include "rhi/private/renderer/SceneRecords.h"

namespace nyra::rhi {

// NOTE: every DrawVFXSystem call of a frame writes its own range of the frame slot's region,
// so each draw shows its own sprites, and the other slot's region (still read by the frame in
// flight) is never written.
inline constexpr uint32_t kSpriteVerticesPerFrameSlot = 2 * kMaxSpriteVerticesPerCall;

struct ParticleGpu {
    std::unique_ptr<IRHIShader> vertexShader, fragmentShader;
    std::unique_ptr<IRHIPipeline> pipeline;
    std::unique_ptr<IRHIBuffer> vertexBuffer; // kFramesInFlight regions of kSpriteVerticesPerFrameSlot
    std::array<uint32_t, kFramesInFlight> cursor{}; // vertices written into each slot's region this frame
    bool warnedRegionFull = false;
    VFXDrawLists scratch; // reused by every call; cleared first
};

} // namespace nyra::rhi
