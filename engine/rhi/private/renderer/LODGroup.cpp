#include "rhi/LODGroup.h"

#include "core/Log.h"

namespace nyra::rhi {

namespace detail {
std::function<LODGroup(Renderer&, uint32_t, const MeshData&, const float*, uint32_t, const float*, float,
                       const std::function<void(MeshData&)>&)>
    g_BuildRuntimeLODGroup;
}

LODGroup BuildRuntimeLODGroup(Renderer& renderer, uint32_t meshSlot, const MeshData& source, const float* ratios,
                              uint32_t count, const float* thresholds, float radius,
                              const std::function<void(MeshData&)>& postProcess) {
    if (detail::g_BuildRuntimeLODGroup)
        return detail::g_BuildRuntimeLODGroup(renderer, meshSlot, source, ratios, count, thresholds, radius, postProcess);
    LODGroup group;
    group.levels[0] = {meshSlot, thresholds ? thresholds[0] : 0.0f};
    group.radius = radius;
    if (count > 0)
        LogRendering.Warn("BuildRuntimeLODGroup: mesh simplification is not in this build; mesh {} keeps its full "
                          "level only ({} reduced level(s) asked)",
                          meshSlot, std::min<uint32_t>(count, kMaxLODLevels - 1));
    return group;
}

} // namespace nyra::rhi
