// The CPU records of the ray-traced scene: instance records, material records, texture rules,
// layer test, emissive triangles and the shader-binding-table layout.
#include "rhi/private/renderer/raytracing/RayTracingScene.h"

#include <algorithm>
#include <cstring>

#include <glm/geometric.hpp>

#include "world/Components.h"

namespace nyra::rhi {

// Rewrites the whole record, so nothing from an earlier frame survives in it. BuildTLAS and
// GatherTLASInstance store the matching material record at the same array index.
void WriteTLASInstance(VkAccelerationStructureInstanceKHR& out, const glm::mat4& model, uint32_t slot,
                       uint64_t blasAddress) {
    out = VkAccelerationStructureInstanceKHR{};
    // glm is column-major; the record wants rows.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) out.transform.matrix[row][col] = model[col][row];
    // The custom index is a 24-bit field that shares its word with the mask, hence the cut:
    // 0x1000002 would be stored as 2.
    out.instanceCustomIndex = slot & 0xFFFFFFu;
    out.mask = 0xFF;
    out.instanceShaderBindingTableRecordOffset = 0;
    // Triangles are hit from both sides, even when a ray asks for face culling.
    out.flags = VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR;
    out.accelerationStructureReference = blasAddress;
}

// Settles each texture kind once per frame, before the instances are gathered. A forced kind
// ignores the material's own texture in BuildRTInstanceMaterial, and it stays forced even when no
// built-in texture can be resolved.
RTTextureDefaults ComputeRTTextureDefaults(const std::array<bool, 4>& switches, const std::array<int32_t, 4>& builtIn,
                                           const RTTextureSlotFn& slotOf) {
    RTTextureDefaults d;
    for (size_t k = 0; k < 4; ++k) {
        d.forced[k] = switches[k];
        if (!switches[k] || builtIn[k] < 0) continue;
        const int32_t slot = slotOf ? slotOf(static_cast<uint32_t>(builtIn[k])) : -1;
        // A built-in texture without a slot falls back to slot 0, so a negative slot never reaches
        // the record.
        d.slot[k] = slot >= 0 ? slot : 0;
    }
    return d;
}

// Layers three sources, later ones winning: the texture defaults, the entity's parameters, then
// the overrides. Null params keep the record's initial values, yet still receive default slots and
// overrides.
RTInstanceMaterial BuildRTInstanceMaterial(const MaterialParams* params, const RTTextureDefaults& defaults,
                                           const RTTextureSlotFn& slotOf, const RTMaterialOverrides& o) {
    RTInstanceMaterial m;
    std::array<int32_t, 4> slots = defaults.slot;
    if (params) {
        m.baseColor = glm::vec4(params->baseColor.r, params->baseColor.g, params->baseColor.b, params->clearcoat);
        m.metallic = params->metallic;
        m.roughness = params->roughness;
        m.transmission = params->transmission;
        m.emissive = glm::vec4(params->emissive, params->ior);
        m.extra = glm::vec4(params->thinFilmThickness, params->anisotropy, params->subsurface, params->hair);
        m.extra2 = glm::vec4(params->cloth, params->eye, params->dispersion, 0.0f);
        const uint32_t ids[4] = {params->albedoTexture, params->emissiveTexture, params->normalTexture, params->ormTexture};
        for (size_t k = 0; k < 4; ++k) {
            // The default slot stays when the kind is forced, when the texture id is 0, or when
            // the lookup returns a negative slot.
            if (defaults.forced[k] || ids[k] == 0 || !slotOf) continue;
            const int32_t slot = slotOf(ids[k]);
            if (slot >= 0) slots[k] = slot;
        }
    }
    m.textureSlot = slots[0];
    // Slots travel as floats in spare vector components, which is exact for integers up to 2^24.
    m.extra2.w = static_cast<float>(slots[1]);
    m.extra3 = glm::vec4(static_cast<float>(slots[2]), static_cast<float>(slots[3]), 0.0f, 0.0f);
    // A negative override means "not set", so 0 is a real value: a roughness override of 0 gives a
    // mirror, and -1 keeps the material's roughness.
    if (o.metallic >= 0.0f) m.metallic = o.metallic;
    if (o.roughness >= 0.0f) m.roughness = o.roughness;
    if (o.emissiveOn) m.emissive = glm::vec4(o.emissive, m.emissive.w);
    if (o.transmission >= 0.0f) m.transmission = o.transmission;
    // Zero counts as unset here, unlike the other overrides. This must follow the emissive
    // override, which carries the old w over.
    if (o.ior > 0.0f) m.emissive.w = o.ior;
    if (o.clearcoat >= 0.0f) m.baseColor.w = o.clearcoat;
    if (o.thinFilm >= 0.0f) m.extra.x = o.thinFilm;
    if (o.anisotropy >= 0.0f) m.extra.y = o.anisotropy;
    if (o.subsurface >= 0.0f) m.extra.z = o.subsurface;
    if (o.hair >= 0.0f) m.extra.w = o.hair;
    if (o.cloth >= 0.0f) m.extra2.x = o.cloth;
    if (o.eye >= 0.0f) m.extra2.y = o.eye;
    if (o.dispersion >= 0.0f) m.extra2.z = o.dispersion;
    return m;
}

bool RTLayerVisible(const Layer* layer, uint32_t visibleLayerMask) {
    const uint32_t value = layer ? layer->value : 0u;
    // Tests the range first because shifting a 32-bit value by 32 or more is undefined. With mask
    // 5, layers 0 and 2 show and layer 1 does not; an entity without a layer counts as layer 0.
    return value >= 32 || (visibleLayerMask & (1u << value)) != 0;
}

// Appends world-space triangles until the list is full. Out-of-range indices read the origin and a
// zero UV instead of running past the arrays.
void AppendEmissiveTriangles(const glm::mat4& model, const std::vector<glm::vec3>& positions,
                             const std::vector<uint32_t>& indices, const std::vector<glm::vec2>& texCoords,
                             const glm::vec3& emitted, RTEmissiveList& list) {
    if (indices.size() < 3) return;
    auto position = [&](uint32_t i) {
        const glm::vec3 p = i < positions.size() ? positions[i] : glm::vec3(0.0f);
        return glm::vec3(model * glm::vec4(p, 1.0f));
    };
    auto uv = [&](uint32_t i) { return i < texCoords.size() ? texCoords[i] : glm::vec2(0.0f); };
    for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
        if (list.count >= static_cast<int32_t>(kMaxEmissiveTriangles)) return;
        const uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        const glm::vec3 p0 = position(i0), p1 = position(i1), p2 = position(i2);
        const float area = 0.5f * glm::length(glm::cross(p1 - p0, p2 - p0));
        list.areaSum += area;
        PTEmissiveTri& tri = list.triangles[static_cast<size_t>(list.count++)];
        tri.p0 = glm::vec4(p0, emitted.r);
        tri.p1 = glm::vec4(p1, emitted.g);
        tri.p2 = glm::vec4(p2, emitted.b);
        // Stores the running area, not the triangle's own: areas 0.5 and 1.5 are stored as 0.5 and
        // 2.0. The sums never decrease, so a light can be picked in proportion to its area by
        // searching them.
        tri.areaUv2 = glm::vec4(list.areaSum, uv(i2), 0.0f);
        tri.uv01 = glm::vec4(uv(i0), uv(i1));
    }
}

namespace {
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return alignment ? (value + alignment - 1) / alignment * alignment : value;
}
} // namespace

// Lays the table out as raygen, miss, hit. With handles of 32 bytes, handle alignment 32, base
// alignment 64, two misses and one hit, the stride is 32 and each region takes 64 bytes, so misses
// start at 64, hits at 128, and the total is 192.
RTShaderTableLayout ComputeRTShaderTableLayout(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment,
                                               uint32_t missCount, uint32_t hitCount) {
    RTShaderTableLayout l;
    l.stride = static_cast<uint32_t>(AlignUp(handleSize, handleAlignment));
    l.raygenBytes = AlignUp(l.stride, baseAlignment);
    l.missBytes = AlignUp(static_cast<uint64_t>(missCount) * l.stride, baseAlignment);
    l.hitBytes = AlignUp(static_cast<uint64_t>(hitCount) * l.stride, baseAlignment);
    l.totalBytes = l.raygenBytes + l.missBytes + l.hitBytes;
    return l;
}

} // namespace nyra::rhi
