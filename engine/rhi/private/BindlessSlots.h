// Slot bookkeeping of the bindless texture array, apart from its Vulkan objects: whether the
// device can have the array at all, how many slots it gets, and which slot comes next.
// Slots are handed out 0, 1, 2, ... and never given back. Main thread only.
#pragma once

#include <cstdint>

namespace nyra::rhi {

inline constexpr uint32_t kMaxBindlessSlots = 4096;
inline constexpr uint32_t kNoBindlessSlot = 0xFFFFFFFFu;

struct BindlessFeatures {
    bool descriptorIndexing = false;
    bool runtimeDescriptorArray = false;
    bool descriptorBindingPartiallyBound = false;
    bool descriptorBindingSampledImageUpdateAfterBind = false;
    uint32_t maxPerStageSampledImages = 0;
};

class BindlessSlots {
public:
    // Decides the capacity: false, after its one log line, when a feature is missing or the
    // device reports no sampled-image slots.
    bool Initialize(const BindlessFeatures& features);

    // The next slot, or kNoBindlessSlot (one Warn line) when all are taken.
    uint32_t Allocate();

    uint32_t Capacity() const { return m_Capacity; }
    uint32_t NextSlot() const { return m_NextSlot; }
    void Reset() { m_Capacity = m_NextSlot = 0; }

private:
    uint32_t m_Capacity = 0;
    uint32_t m_NextSlot = 0;
};

} // namespace nyra::rhi
