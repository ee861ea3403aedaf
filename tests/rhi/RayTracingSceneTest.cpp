// The ray-traced scene's CPU records: instance records, material records with their overrides
// and texture rules, the layer test, the emissive triangle list and the shader-binding-table
// layout.
#include "rhi/private/renderer/raytracing/RayTracingScene.h"

#include <cstddef>
#include <cstring>

#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "world/Components.h"

namespace nyra::rhi {
namespace {

// Checks the plain CPU data that the ray tracing passes hand to the GPU, by calling the builder
// functions directly and comparing whole records; no renderer is created here. Material tests run
// in two stages: texture switches and built-in ids first become default slots, then those
// defaults, the entity's parameters, a slot lookup and the overrides combine into one record.
// Where a record is read by byte position, its size and offsets are pinned too, so moving a field
// fails here. The emissive list is the one output built up by appending, with its count and area
// sum carried in the list itself.
TEST(RTInstanceRecord, HoldsRowsSlotMaskFlagsAndAddress) {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    // glm multiplies on the right, so points are scaled first and then moved. The translation
    // therefore stays 1, 2, 3 instead of becoming 2, 8, 24.
    m = glm::scale(m, glm::vec3(2.0f, 4.0f, 8.0f));
    VkAccelerationStructureInstanceKHR rec{};
    WriteTLASInstance(rec, m, 0x1234567u, 0xABCDEF0123ull);
    static_assert(sizeof(rec) == kTLASInstanceBytes);
    // Vulkan wants three rows of four, while glm stores columns, so the writer has to transpose.
    // Translation lands in the last column and the constant bottom row is dropped.
    const float rows[3][4] = {{2, 0, 0, 1}, {0, 4, 0, 2}, {0, 0, 8, 3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(rec.transform.matrix[r][c], rows[r][c]) << r << "," << c;
    // The custom index keeps 24 bits.
    EXPECT_EQ(rec.instanceCustomIndex, 0x234567u);
    EXPECT_EQ(rec.mask, 0xFFu);
    EXPECT_EQ(rec.instanceShaderBindingTableRecordOffset, 0u);
    // Bit 0 is Vulkan's flag that turns off triangle facing culling for the instance.
    EXPECT_EQ(rec.flags, 1u);
    EXPECT_EQ(rec.accelerationStructureReference, 0xABCDEF0123ull);
    // The transform fills bytes 0 to 47. Two 32-bit words follow, each with 24 low bits and 8 high
    // bits, so on a little-endian machine the high parts, mask and flags, sit in bytes 51 and 55.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
    EXPECT_EQ(bytes[51], 0xFF) << "mask byte";
    EXPECT_EQ(bytes[55], 1) << "flags byte";
}

// Lookup passed to the builders; -1 means no slot, which they must turn into a fallback and not
// store.
int32_t SlotOf(uint32_t id) {
    // Ids 1..9 live in the table with slot 100 + id; id 7 has no bindless slot.
    if (id == 0 || id > 9 || id == 7) return -1;
    return static_cast<int32_t>(100 + id);
}

TEST(RTInstanceMaterial, DefaultsWithoutMaterialParams) {
    const RTInstanceMaterial m = BuildRTInstanceMaterial(nullptr, {}, SlotOf, {});
    EXPECT_EQ(sizeof(RTInstanceMaterial), 96u);
    EXPECT_EQ(offsetof(RTInstanceMaterial, textureSlot), 24u);
    EXPECT_EQ(offsetof(RTInstanceMaterial, emissive), 32u);
    EXPECT_EQ(offsetof(RTInstanceMaterial, extra3), 80u);
    EXPECT_EQ(m.baseColor, glm::vec4(1, 1, 1, 0));
    EXPECT_EQ(m.metallic, 0.0f);
    EXPECT_EQ(m.roughness, 0.5f);
    EXPECT_EQ(m.textureSlot, 0);
    // The w component carries the index of refraction, 1.5 when there are no parameters.
    EXPECT_EQ(m.emissive, glm::vec4(0, 0, 0, 1.5f));
    EXPECT_EQ(m.extra, glm::vec4(0.0f));
    EXPECT_EQ(m.extra2, glm::vec4(0.0f));
    EXPECT_EQ(m.extra3, glm::vec4(0.0f));
}

TEST(RTInstanceMaterial, CopiesParamsThenAppliesOverrides) {
    MaterialParams p;
    p.baseColor = glm::vec4(0.2f, 0.3f, 0.4f, 0.5f);
    p.metallic = 0.7f;
    p.roughness = 0.8f;
    p.transmission = 0.25f;
    p.emissive = glm::vec3(1, 2, 3);
    p.ior = 1.33f;
    p.clearcoat = 0.1f;
    p.thinFilmThickness = 0.2f;
    p.anisotropy = 0.3f;
    p.subsurface = 0.4f;
    p.hair = 0.5f;
    p.cloth = 0.6f;
    p.eye = 0.7f;
    p.dispersion = 0.9f;
    // Inputs differ from one another so that a swapped field shows up. Exact comparison works
    // because the values are copied, not computed.
    const RTInstanceMaterial own = BuildRTInstanceMaterial(&p, {}, SlotOf, {});
    EXPECT_EQ(own.baseColor, glm::vec4(0.2f, 0.3f, 0.4f, 0.1f)) << "alpha is not carried; w is the clearcoat";
    EXPECT_EQ(own.metallic, 0.7f);
    EXPECT_EQ(own.roughness, 0.8f);
    EXPECT_EQ(own.transmission, 0.25f);
    EXPECT_EQ(own.emissive, glm::vec4(1, 2, 3, 1.33f));
    EXPECT_EQ(own.extra, glm::vec4(0.2f, 0.3f, 0.4f, 0.5f));
    EXPECT_EQ(own.extra2, glm::vec4(0.6f, 0.7f, 0.9f, 0.0f));

    struct Case {
        const char* name;
        RTMaterialOverrides o;
        float RTInstanceMaterial::*field; // or null: check below
        float expected;
    };
    RTMaterialOverrides metallicZero;
    // Zero has to count as a set value: a default-constructed override leaves the material's 0.7,
    // as checked above.
    metallicZero.metallic = 0.0f;
    RTMaterialOverrides roughness;
    roughness.roughness = 0.1f;
    RTMaterialOverrides transmission;
    transmission.transmission = 1.0f;
    const Case cases[] = {{"metallic 0 forces 0", metallicZero, &RTInstanceMaterial::metallic, 0.0f},
                          {"roughness", roughness, &RTInstanceMaterial::roughness, 0.1f},
                          {"transmission", transmission, &RTInstanceMaterial::transmission, 1.0f}};
    for (const Case& c : cases) EXPECT_EQ(BuildRTInstanceMaterial(&p, {}, SlotOf, c.o).*c.field, c.expected) << c.name;

    struct IorCase {
        float override;
        float expected;
    };
    // Unlike metallic, an index of refraction of zero or below means no override, so the
    // material's 1.33 stays.
    for (const IorCase c : {IorCase{0.0f, 1.33f}, IorCase{-1.0f, 1.33f}, IorCase{2.4f, 2.4f}}) {
        RTMaterialOverrides o;
        o.ior = c.override;
        EXPECT_EQ(BuildRTInstanceMaterial(&p, {}, SlotOf, o).emissive.w, c.expected) << "r.material.ior " << c.override;
    }
    // The index of refraction is left unset here, so replacing the emissive colour must not
    // disturb the 1.33 that shares its vector.
    RTMaterialOverrides all;
    all.emissiveOn = true;
    all.emissive = glm::vec3(0.0f);
    all.clearcoat = 1.0f;
    all.thinFilm = 2.0f;
    all.anisotropy = 3.0f;
    all.subsurface = 4.0f;
    all.hair = 5.0f;
    all.cloth = 6.0f;
    all.eye = 7.0f;
    all.dispersion = 8.0f;
    const RTInstanceMaterial o = BuildRTInstanceMaterial(&p, {}, SlotOf, all);
    EXPECT_EQ(o.emissive, glm::vec4(0, 0, 0, 1.33f)) << "an emissive override of 0 applies while on";
    EXPECT_EQ(o.baseColor.w, 1.0f);
    EXPECT_EQ(o.extra, glm::vec4(2, 3, 4, 5));
    EXPECT_EQ(o.extra2, glm::vec4(6, 7, 8, 0));
}

TEST(RTInstanceMaterial, TextureRules) {
    MaterialParams p;
    p.albedoTexture = 3;     // slot 103
    p.emissiveTexture = 7;   // in the table, no slot: keeps the default
    p.normalTexture = 42;    // outside the table: keeps the default
    p.ormTexture = 0;        // none
    // Built-in textures: checker id 5 (slot 105), normal map id 6, ORM id 7 (no slot).
    const std::array<int32_t, 4> builtIn{5, 5, 6, 7};

    // With the switches off the defaults are 0 even though ids 5 and 6 do have slots.
    const RTTextureDefaults off = ComputeRTTextureDefaults({false, false, false, false}, builtIn, SlotOf);
    EXPECT_EQ(off.slot, (std::array<int32_t, 4>{0, 0, 0, 0}));
    const RTInstanceMaterial own = BuildRTInstanceMaterial(&p, off, SlotOf, {});
    EXPECT_EQ(own.textureSlot, 103);
    EXPECT_EQ(own.extra2.w, 0.0f);
    EXPECT_EQ(own.extra3.x, 0.0f);
    EXPECT_EQ(own.extra3.y, 0.0f);

    // Every switch on: the built-in texture everywhere, including over the entity's own; a
    // built-in without a slot stays 0.
    const RTTextureDefaults on = ComputeRTTextureDefaults({true, true, true, true}, builtIn, SlotOf);
    EXPECT_EQ(on.slot, (std::array<int32_t, 4>{105, 105, 106, 0}));
    const RTInstanceMaterial forced = BuildRTInstanceMaterial(&p, on, SlotOf, {});
    EXPECT_EQ(forced.textureSlot, 105);
    // The emissive, normal and ORM slots travel as floats in spare vector components; only the
    // albedo slot has an integer field.
    EXPECT_EQ(forced.extra2.w, 105.0f);
    EXPECT_EQ(forced.extra3.x, 106.0f);
    EXPECT_EQ(forced.extra3.y, 0.0f);
    EXPECT_EQ(BuildRTInstanceMaterial(nullptr, on, SlotOf, {}).textureSlot, 105);
}

TEST(RTLayer, MaskBitsAndHighLayers) {
    Layer forty{40}, three{3};
    struct Case {
        const Layer* layer;
        uint32_t mask;
        bool visible;
    };
    // A missing layer behaves as layer 0: visible under mask 1, hidden once bit 0 is cleared.
    // Layer 40 has no bit in a 32-bit mask, and shifting by 40 would be undefined, so it counts as
    // visible even under mask 0.
    const Case cases[] = {{nullptr, 1u, true},       {nullptr, 0xFFFFFFFEu, false}, {&three, 1u << 3, true},
                          {&three, ~(1u << 3), false}, {&forty, 0u, true}};
    for (const Case& c : cases)
        EXPECT_EQ(RTLayerVisible(c.layer, c.mask), c.visible) << (c.layer ? c.layer->value : 0) << " mask " << c.mask;
}

TEST(RTEmissiveList, RunningAreaSumCapAndShortIndexLists) {
    const std::vector<glm::vec3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<glm::vec2> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Doubling both sides turns each half-unit triangle into area 2, which shows that areas are
    // measured after the transform.
    const glm::mat4 twice = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    RTEmissiveList list;
    AppendEmissiveTriangles(twice, quad, {0, 1, 2, 0, 2, 3, 1}, uvs, glm::vec3(4, 5, 6), list);
    ASSERT_EQ(list.count, 2) << "the trailing index forms no triangle";
    EXPECT_FLOAT_EQ(list.areaSum, 4.0f);
    // Second triangle, indices 0, 2, 3. The w components hold the emission 4, 5, 6. In areaUv2, x
    // is the area summed so far, 2 + 2 = 4, and y and z are the third corner's UV.
    const PTEmissiveTri& t = list.triangles[1];
    EXPECT_EQ(t.p0, glm::vec4(0, 0, 0, 4));
    EXPECT_EQ(t.p1, glm::vec4(2, 2, 0, 5));
    EXPECT_EQ(t.p2, glm::vec4(0, 2, 0, 6));
    EXPECT_EQ(t.areaUv2, glm::vec4(4, 0, 1, 0));
    EXPECT_EQ(t.uv01, glm::vec4(0, 0, 1, 1));
    EXPECT_FLOAT_EQ(list.triangles[0].areaUv2.x, 2.0f);

    RTEmissiveList none;
    AppendEmissiveTriangles(twice, quad, {0, 1}, uvs, glm::vec3(1), none);
    EXPECT_EQ(none.count, 0);

    RTEmissiveList full;
    std::vector<uint32_t> many;
    // Each triangle has area 0.5, so the 256 that are kept sum to 128; dropped ones must not add
    // to the sum.
    for (int i = 0; i < 300; ++i) many.insert(many.end(), {0u, 1u, 2u});
    AppendEmissiveTriangles(glm::mat4(1.0f), quad, many, uvs, glm::vec3(1), full);
    EXPECT_EQ(full.count, 256) << "the 257th triangle is dropped";
    EXPECT_FLOAT_EQ(full.areaSum, 128.0f);
}

TEST(RTShaderTable, RegionsFollowHandleSizeAndAlignments) {
    struct Case {
        uint32_t handle, handleAlign, base, miss, hit;
        uint32_t stride;
        uint64_t raygen, missBytes, hitBytes, total;
    };
    // The stride is the handle size rounded up to the handle alignment, and each region is then
    // rounded up to the base alignment. In the last row three misses need 96 bytes, which become
    // 128, and two hits fill 64 exactly, so the total is 64 + 128 + 64 = 256.
    const Case cases[] = {
        {32, 16, 32, 1, 1, 32, 32, 32, 32, 96},    // AO and shadows: three records
        {32, 16, 32, 2, 1, 32, 32, 64, 32, 128},   // reflections: two misses
        {20, 16, 64, 2, 1, 32, 64, 64, 64, 192},   // handle rounded up; regions on 64 bytes
        {32, 32, 64, 3, 2, 32, 64, 128, 64, 256},
    };
    for (const Case& c : cases) {
        const RTShaderTableLayout l = ComputeRTShaderTableLayout(c.handle, c.handleAlign, c.base, c.miss, c.hit);
        EXPECT_EQ(l.stride, c.stride);
        EXPECT_EQ(l.raygenBytes, c.raygen);
        EXPECT_EQ(l.missBytes, c.missBytes);
        EXPECT_EQ(l.hitBytes, c.hitBytes);
        EXPECT_EQ(l.totalBytes, c.total);
    }
}

TEST(RTPushData, SharedShadingLayout) {
    EXPECT_EQ(sizeof(RTPushData), 224u);
    EXPECT_EQ(offsetof(RTPushData, cameraPos), 64u);
    EXPECT_EQ(offsetof(RTPushData, params), 80u);
    EXPECT_EQ(offsetof(RTPushData, sunDirection), 96u);
    EXPECT_EQ(offsetof(RTPushData, reflectionProbeMode), 144u);
    EXPECT_EQ(offsetof(RTPushData, reflectionProbePositions), 160u);
    // Same offset as in RTPushData, so shading code shared by both blocks finds the sun in one
    // place.
    EXPECT_EQ(offsetof(RTVisibilityPushData, sunDirection), 96u);
}

} // namespace
} // namespace nyra::rhi
