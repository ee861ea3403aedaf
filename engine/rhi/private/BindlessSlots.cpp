/*
 * Turns the device's feature flags into a slot capacity once, after which a single counter hands
 * out indices until it meets that capacity.
 */
#include "rhi/private/BindlessSlots.h"

#include <algorithm>

#include "core/Log.h"

namespace nyra::rhi {

bool BindlessSlots::Initialize(const BindlessFeatures& features) {
    // Zeroed before the checks, so after a refusal Allocate finds 0 >= 0 and gives
    // kNoBindlessSlot.
    m_Capacity = 0;
    m_NextSlot = 0;
    if (!features.descriptorIndexing || !features.runtimeDescriptorArray ||
        !features.descriptorBindingPartiallyBound || !features.descriptorBindingSampledImageUpdateAfterBind) {
        LogRendering.Info("Bindless registry disabled — device lacks descriptor indexing features");
        return false;
    }
    // A device reporting 1000 gets 1000 slots, one reporting 1000000 gets 4096.
    const uint32_t capacity = std::min(features.maxPerStageSampledImages, kMaxBindlessSlots);
    if (capacity == 0) {
        LogRendering.Warn("Bindless registry: GPU reports 0 sampled-image slots");
        return false;
    }
    m_Capacity = capacity;
    return true;
}

uint32_t BindlessSlots::Allocate() {
    if (m_NextSlot >= m_Capacity) {
        LogRendering.Warn("BindlessTextureRegistry: out of slots ({} / {})", m_NextSlot, m_Capacity);
        return kNoBindlessSlot;
    }
    return m_NextSlot++;
}

} // namespace nyra::rhi
