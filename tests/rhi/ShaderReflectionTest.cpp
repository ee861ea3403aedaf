// The compiled scene and composite shaders, reflected with spirv-cross, must lay out their
// blocks exactly as the C++ records the renderer fills.
#include "rhi/private/renderer/SceneRecords.h"
#include "rhi/Meshlets.h"
#include "rhi/private/renderer/lighting/LightingRecords.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/Files.h"

namespace nyra::rhi {
namespace {

// The build compiles with optimisation, which drops member names, so blocks are found by
// their set and binding (or as the push-constant block) and compared member by member in
// declaration order.
using Offsets = std::vector<size_t>;

// Runs the tool through the shell and gathers its standard output until end of file. The single
// quotes keep a build path with spaces as one argument. Error text is thrown away, so a missing
// tool or a rejected module shows up as empty or unparsable output, which Reflect turns into a
// value that is not an object.
std::string RunReflect(const std::string& spv) {
    // Fixed program, path from the build's own folder: no outside text reaches the command.
    const std::string command = "spirv-cross '" + spv + "' --reflect 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Gives null when the binary is absent and a discarded value when the output is not JSON. Neither
// passes is_object(), so the tests assert that first and a shader that was not built fails there
// with a clear message.
nlohmann::json Reflect(const char* shader) {
    const std::string path = std::string(NYRA_SHADER_BINARY_DIR) + "/" + shader + ".spv";
    if (!core::FileExists(path)) return {};
    // The last argument turns parse exceptions off; malformed or empty text then comes back as a
    // discarded value instead of throwing.
    return nlohmann::json::parse(RunReflect(path), nullptr, false);
}

// Lists the offsets of one struct's direct members in declaration order. An array or a nested
// struct counts as one entry, at its own offset. A type id without an entry under "types" gives an
// empty list, while a listed member without an offset throws.
Offsets TypeOffsets(const nlohmann::json& r, const std::string& typeId) {
    Offsets out;
    if (!r.at("types").contains(typeId)) return out;
    for (const auto& m : r.at("types").at(typeId).at("members")) out.push_back(m.at("offset").get<size_t>());
    return out;
}

// The block bound at (set, binding) in the resource list `kind` ("ubos", "ssbos"); with
// element set, the members of the struct its first member is an array of.
Offsets BlockOffsets(const nlohmann::json& r, const char* kind, int set, int binding, bool element = false) {
    // A resource list the reflection does not contain is treated like a binding that was not
    // found: the result is empty, and a comparison with a record's offsets fails.
    if (!r.contains(kind)) return {};
    for (const auto& res : r.at(kind)) {
        // The default of -1 keeps a resource without a set or binding from matching, since callers
        // pass zero or more.
        if (res.value("set", -1) != set || res.value("binding", -1) != binding) continue;
        const std::string type = res.at("type").get<std::string>();
        if (!element) return TypeOffsets(r, type);
        // The resource's own type is the block, and its member 0 names the element struct, so two
        // lookups are needed. The array has to stay the block's first member: with a counter in
        // front of it, this would look up the counter's type instead.
        return TypeOffsets(r, r.at("types").at(type).at("members").at(0).at("type").get<std::string>());
    }
    return {};
}

// Reads the first entry alone, as a shader entry point can use at most one push-constant block. A
// stage without one gives an empty list rather than an error.
Offsets PushOffsets(const nlohmann::json& r) {
    if (!r.contains("push_constants") || r.at("push_constants").empty()) return {};
    return TypeOffsets(r, r.at("push_constants").at(0).at("type").get<std::string>());
}

// Yields size_t, the element type of Offsets, so the results go into the braced lists below
// without a narrowing conversion.
#define OFS(Record, field) offsetof(Record, field)

TEST(ShaderReflection, SceneBlocksMatchTheRecords) {
    const nlohmann::json frag = Reflect("scene_bindless.frag");
    const nlohmann::json vert = Reflect("scene_bindless.vert");
    // These assertions end the test before the lookups with at() below, which would throw on a
    // reflection without "types".
    ASSERT_TRUE(frag.is_object() && frag.contains("types")) << "spirv-cross could not reflect the scene shader";
    ASSERT_TRUE(vert.is_object() && vert.contains("types"));

    // Padding members are listed too because the reflection reports them like other members. The
    // order is the shader's declaration order, so a field added to the block needs its entry at
    // the same position here, or the entries after it compare against the wrong member.
    const Offsets sceneUbo = {
        OFS(SceneUBO, viewProjection), OFS(SceneUBO, cameraPos), OFS(SceneUBO, _pad0), OFS(SceneUBO, sunDirection),
        OFS(SceneUBO, _pad1), OFS(SceneUBO, sunColor), OFS(SceneUBO, sunIntensity), OFS(SceneUBO, ambientColor),
        OFS(SceneUBO, pointLightCount), OFS(SceneUBO, spotLightCount), OFS(SceneUBO, shadowCascadeCount),
        OFS(SceneUBO, _pad2), OFS(SceneUBO, shadowMatrices), OFS(SceneUBO, cascadeSplits), OFS(SceneUBO, shCoefficients),
        OFS(SceneUBO, iblSpecular), OFS(SceneUBO, reflectionProbeMode), OFS(SceneUBO, reflectionProbePositions),
        OFS(SceneUBO, vsmConfig), OFS(SceneUBO, vsmLevelExtents), OFS(SceneUBO, vsmLevelMatrices),
        OFS(SceneUBO, dfgiIndirect), OFS(SceneUBO, rtReflections), OFS(SceneUBO, rtShadows), OFS(SceneUBO, rtGI),
        OFS(SceneUBO, spotShadowMatrices), OFS(SceneUBO, spotShadowCount), OFS(SceneUBO, _padShadow0),
        OFS(SceneUBO, _padShadow1), OFS(SceneUBO, _padShadow2), OFS(SceneUBO, areaLightCount), OFS(SceneUBO, _padArea0),
        OFS(SceneUBO, _padArea1), OFS(SceneUBO, _padArea2), OFS(SceneUBO, clusterParams), OFS(SceneUBO, clusterDepth),
        OFS(SceneUBO, clusterStochastic), OFS(SceneUBO, meshAmbient)};
    EXPECT_EQ(BlockOffsets(frag, "ubos", 1, 0), sceneUbo);
    EXPECT_EQ(BlockOffsets(vert, "ubos", 1, 0), sceneUbo);

    // With element set, the offsets are those inside one array element, counted from the start of
    // that element and not of the buffer.
    EXPECT_EQ(BlockOffsets(frag, "ssbos", 1, 1, true),
              (Offsets{OFS(PointLightData, positionAndRadius), OFS(PointLightData, colorAndIntensity), OFS(PointLightData, shadowParams)}));
    EXPECT_EQ(BlockOffsets(frag, "ssbos", 1, 4, true),
              (Offsets{OFS(SpotLightData, positionAndRange), OFS(SpotLightData, directionAndInnerCone),
                       OFS(SpotLightData, colorAndIntensity), OFS(SpotLightData, outerConeAndPad)}));
    EXPECT_EQ(BlockOffsets(frag, "ssbos", 1, 5, true),
              (Offsets{OFS(AreaLightData, positionAndShape), OFS(AreaLightData, rightAndWidth), OFS(AreaLightData, upAndHeight),
                       OFS(AreaLightData, forwardAndRadius), OFS(AreaLightData, colorAndIntensity),
                       OFS(AreaLightData, rangeFalloffTwoSided)}));
    EXPECT_EQ(BlockOffsets(frag, "ssbos", 1, 6, true), (Offsets{OFS(ClusterRange, offset), OFS(ClusterRange, count)}));

    EXPECT_EQ(BlockOffsets(vert, "ssbos", 1, 3, true),
              (Offsets{OFS(InstanceData, model), OFS(InstanceData, color), OFS(InstanceData, textureSlot), OFS(InstanceData, metallic),
                       OFS(InstanceData, roughness), OFS(InstanceData, lightmapSlot), OFS(InstanceData, emissive)}));
    // The vertex stage must declare the whole block, member for member; the fragment stage is held
    // to the leading part it declares.
    const Offsets push = {OFS(ScenePushConstants, model), OFS(ScenePushConstants, objectColor), OFS(ScenePushConstants, textureSlot),
                          OFS(ScenePushConstants, metallic), OFS(ScenePushConstants, roughness),
                          OFS(ScenePushConstants, lightmapSlot), OFS(ScenePushConstants, emissive)};
    EXPECT_EQ(PushOffsets(vert), push);
    // The fragment stage may use a prefix of the push block only; what it declares must agree.
    const Offsets fragPush = PushOffsets(frag);
    for (size_t i = 0; i < fragPush.size(); ++i) EXPECT_EQ(fragPush[i], push[i]);
}

// The variants are compared with the scene_bindless shaders instead of the records. The test above
// ties those to the C++ side, so agreement here carries over; read a failure there first.
TEST(ShaderReflection, LiteAndLegacySceneShadersShareTheRecords) {
    const nlohmann::json full = Reflect("scene_bindless.frag");
    const nlohmann::json fullVert = Reflect("scene_bindless.vert");
    ASSERT_TRUE(full.is_object() && full.contains("types"));
    for (const char* name : {"scene_lite.frag", "scene_legacy.frag", "scene_legacy.vert"}) {
        SCOPED_TRACE(name);
        const nlohmann::json r = Reflect(name);
        ASSERT_TRUE(r.is_object() && r.contains("types"));
        EXPECT_EQ(BlockOffsets(r, "ubos", 1, 0), BlockOffsets(full, "ubos", 1, 0));
        const bool fragment = std::string(name).ends_with(".frag");
        // The light lists are compared with the fragment shader and the instance list with the
        // vertex shader, the stages whose element layouts the first test checks.
        const nlohmann::json& peer = fragment ? full : fullVert;
        // Bindings 1 and 4 hold the point and spot light records and binding 3 the instance
        // records. The area light and cluster lists at 5 and 6 are not compared for these
        // variants.
        for (uint32_t binding : fragment ? std::vector<uint32_t>{1, 4} : std::vector<uint32_t>{3})
            EXPECT_EQ(BlockOffsets(r, "ssbos", 1, binding, true), BlockOffsets(peer, "ssbos", 1, binding, true)) << binding;
        // Whatever part of the push block a stage declares sits where the full block has it.
        const Offsets push = PushOffsets(fullVert), mine = PushOffsets(r);
        // The loop below indexes the full block with this stage's member numbers, so a longer list
        // has to stop the test first.
        ASSERT_LE(mine.size(), push.size());
        for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], push[i]);
    }
}

TEST(ShaderReflection, CompositePushBlockMatchesTheRecord) {
    const nlohmann::json frag = Reflect("composite.frag");
    ASSERT_TRUE(frag.is_object() && frag.contains("types"));
    const Offsets pc = PushOffsets(frag);
    // Fatal, because the checks below index up to 44. Adding or removing a member changes this
    // count and shifts the indices after it.
    ASSERT_EQ(pc.size(), 45u);
    // Every scalar field is four bytes after the previous one up to sunScreenPos (index 34).
    for (size_t i = 0; i < 34; ++i) EXPECT_EQ(pc[i], 4 * i);
    // The loop has already fixed these indices at four times their number, so each line ties a
    // record field to a known byte: ssaoBias at 4, colorSaturation at 88, tonemapMode at 112,
    // exposureStops at 124. Two swapped floats would leave the offsets unchanged, which is why
    // fields are also checked by name.
    EXPECT_EQ(pc[1], OFS(CompositePC, ssaoBias));
    EXPECT_EQ(pc[22], OFS(CompositePC, colorSaturation));
    EXPECT_EQ(pc[28], OFS(CompositePC, tonemapMode));
    EXPECT_EQ(pc[30], OFS(CompositePC, ditherStrength));
    EXPECT_EQ(pc[31], OFS(CompositePC, exposureStops));
    // Index 33 sits at byte 132 and ends at 136, the earliest place for this member. From here on,
    // member sizes and alignment can differ, so the offsets come from the record and not from a
    // formula.
    EXPECT_EQ(pc[34], OFS(CompositePC, sunScreenPos));
    EXPECT_EQ(pc[35], OFS(CompositePC, sunOnScreen));
    EXPECT_EQ(pc[40], OFS(CompositePC, renderScale));
    EXPECT_EQ(pc[42], OFS(CompositePC, preRotation));
    EXPECT_EQ(pc[43], OFS(CompositePC, dfgiCameraPos));
    EXPECT_EQ(pc[44], OFS(CompositePC, dfgiInvViewProj));
}

// The sky, shadow and atmosphere shaders' push blocks, stage by stage.
TEST(ShaderReflection, LightingPushBlocksMatchTheRecords) {
    struct Case {
        const char* shader;
        Offsets want;
    };
    const Offsets shadow = {OFS(ShadowPushConstants, mvp), OFS(ShadowPushConstants, _pad)};
    const Offsets sky = {OFS(SkyPushConstants, inverseVP), OFS(SkyPushConstants, sunDirIntensity),
                         OFS(SkyPushConstants, cameraPosAndPad)};
    // Both sky stages are held to the same full list, unlike the scene's fragment stage, which may
    // declare a prefix.
    const Case cases[] = {
        {"lighting/shadow.vert", shadow},
        {"lighting/sky.vert", sky},
        {"lighting/sky.frag", sky},
        {"lighting/atmosphere_skyview.comp", {OFS(SkyViewPushData, sunDirIntensity)}},
        {"lighting/atmosphere_aerial.comp",
         {OFS(AerialPushData, invViewProj), OFS(AerialPushData, cameraWorldPos), OFS(AerialPushData, sunDirIntensity),
          OFS(AerialPushData, params)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shader);
        const nlohmann::json r = Reflect(c.shader);
        ASSERT_TRUE(r.is_object() && r.contains("types")) << "spirv-cross could not reflect " << c.shader;
        EXPECT_EQ(PushOffsets(r), c.want);
    }
    // The shadow fragment stage is empty: it declares no push block.
    const nlohmann::json shadowFragment = Reflect("lighting/shadow.frag");
    // Needed before the next check: PushOffsets also returns an empty list for a null reflection,
    // so a shader that was not built would otherwise pass as one without a push block.
    ASSERT_TRUE(shadowFragment.is_object());
    EXPECT_TRUE(PushOffsets(shadowFragment).empty());
}

// The post chain's push blocks as the passes fill them (TAA 96 bytes, bloom 32, motion
// vectors 128, upscale 16), and the composite's twelve inputs with the image kinds the
// composite input set holds at each binding.
TEST(ShaderReflection, PostPushBlocksAndCompositeInputsMatchTheLayout) {
    struct Case {
        const char* shader;
        Offsets want;
    };
    // These offsets are written out as numbers, so a change to one of the blocks must be repeated
    // here by hand. The last offset plus its member's size gives the block size: 92 + 4 = 96 for
    // TAA, 28 + 4 = 32 for bloom, 64 + 64 = 128 for motion vectors and 12 + 4 = 16 for upscale.
    const Case cases[] = {
        {"post/taa.frag", {0, 64, 72, 76, 80, 84, 88, 92}},
        {"post/bloom.frag", {0, 8, 12, 16, 20, 24, 28}},
        {"post/motion_vectors.frag", {0, 64}},
        {"post/upscale.frag", {0, 4, 8, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shader);
        const nlohmann::json r = Reflect(c.shader);
        ASSERT_TRUE(r.is_object() && r.contains("types")) << "spirv-cross could not reflect " << c.shader;
        EXPECT_EQ(PushOffsets(r), c.want);
    }
    const nlohmann::json frag = Reflect("composite.frag");
    ASSERT_TRUE(frag.is_object() && frag.contains("textures"));
    // Keyed by binding, so the order in which the reflection lists the textures does not matter.
    std::map<int, std::string> kinds;
    for (const auto& t : frag.at("textures")) {
        EXPECT_EQ(t.value("set", -1), 0);
        kinds[t.value("binding", -1)] = t.at("type").get<std::string>();
    }
    // The maps are compared whole: a missing binding, an additional one or a different sampler
    // kind each fails. Binding 10 is an unsigned integer sampler, which a float image view could
    // not serve.
    const std::map<int, std::string> want = {{0, "sampler2D"},  {1, "sampler2D"},      {2, "sampler2D"},
                                             {3, "sampler3D"},  {4, "sampler2D"},      {5, "sampler3D"},
                                             {6, "sampler3D"},  {7, "sampler2D"},      {8, "sampler2D"},
                                             {9, "sampler2DArray"}, {10, "usampler2D"}, {11, "sampler2D"}};
    EXPECT_EQ(kinds, want);
}

// The meshlet shaders' push block, meshlet record and the resolve's instance record.
TEST(ShaderReflection, MeshletBlocksMatchTheRecords) {
    const Offsets push = {OFS(MeshletPushData, mvp),
                          OFS(MeshletPushData, color),
                          OFS(MeshletPushData, cameraModelPos),
                          OFS(MeshletPushData, frustumModelPlanes),
                          OFS(MeshletPushData, meshletTotalCount),
                          OFS(MeshletPushData, colorize),
                          OFS(MeshletPushData, instanceID),
                          OFS(MeshletPushData, _pad2)};
    const Offsets meshlet = {OFS(GPUMeshletDesc, vertexOffset),   OFS(GPUMeshletDesc, vertexCount), OFS(GPUMeshletDesc, triangleOffset),
                             OFS(GPUMeshletDesc, triangleCount), OFS(GPUMeshletDesc, boundingSphere), OFS(GPUMeshletDesc, cone)};
    // Both stages must declare the complete push block and see the same meshlet record at set 0,
    // binding 1.
    for (const char* shader : {"geometry/meshlet.task", "geometry/meshlet.mesh"}) {
        SCOPED_TRACE(shader);
        const nlohmann::json r = Reflect(shader);
        ASSERT_TRUE(r.is_object() && r.contains("types")) << "spirv-cross could not reflect " << shader;
        EXPECT_EQ(PushOffsets(r), push);
        EXPECT_EQ(BlockOffsets(r, "ssbos", 0, 1, true), meshlet);
    }
    const nlohmann::json resolve = Reflect("geometry/meshlet_resolve.frag");
    ASSERT_TRUE(resolve.is_object() && resolve.contains("types"));
    const Offsets instance = {OFS(GPUMeshletInstance, model),     OFS(GPUMeshletInstance, meshID),      OFS(GPUMeshletInstance, metallic),
                              OFS(GPUMeshletInstance, roughness), OFS(GPUMeshletInstance, textureSlot), OFS(GPUMeshletInstance, baseColor),
                              OFS(GPUMeshletInstance, extra),     OFS(GPUMeshletInstance, emissive),    OFS(GPUMeshletInstance, detail),
                              OFS(GPUMeshletInstance, uvTransform), OFS(GPUMeshletInstance, uvTransform2),
                              OFS(GPUMeshletInstance, detail2)};
    EXPECT_EQ(BlockOffsets(resolve, "ssbos", 5, 1, true), instance);
    // The resolve pass finds the meshlet records at set 4 instead of set 0, yet the element layout
    // has to be the one the task and mesh stages use.
    EXPECT_EQ(BlockOffsets(resolve, "ssbos", 4, 1, true), meshlet);
    // Offsets do not show where the last member ends, so a record that grew at its tail would
    // still match above; the sizes pin that down.
    EXPECT_EQ(sizeof(MeshletPushData), 208u);
    EXPECT_EQ(sizeof(GPUMeshletInstance), 192u);
}

} // namespace
} // namespace nyra::rhi
