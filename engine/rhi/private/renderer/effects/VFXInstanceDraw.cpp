// The main loop's walk over the live VFX instances into the renderer. Kept apart from the
// gathers, which tools and the fuzzer use without a renderer.
#include "rhi/VFXDraw.h"

#include "rhi/Renderer.h"
#include "rhi/VFXManager.h"

namespace nyra::rhi {

void DrawVFXInstances(Renderer& renderer, const VFXManager& vfx, const glm::mat4& view, const glm::mat4& viewProjection) {
    if (!renderer.IsFrameInProgress()) return;
    const glm::vec3 right(view[0][0], view[1][0], view[2][0]);
    const glm::vec3 up(view[0][1], view[1][1], view[2][1]);
    for (const VFXManager::InstanceSlot& slot : vfx.Instances()) {
        if (!slot.used || !slot.state || !slot.pools || slot.systemIndex < 0) continue;
        const VFXSystem* system = vfx.GetSystem(static_cast<uint32_t>(slot.systemIndex));
        if (system) renderer.DrawVFXSystem(*system, *slot.pools, viewProjection, right, up, slot.position, slot.state.get());
    }
}

} // namespace nyra::rhi
