// The terrain fragment stage, included by its three variants (which define TERRAIN_RVT and
// TERRAIN_FEEDBACK as their pipeline has the virtual-texture set and the feedback target).
// Landscape shading: albedo from the virtual texture when its page is resident, else the
// splat-map blend of the four layer colours, else a height-and-slope rule; lit by the sun,
// the ambient term and the scene's point and spot lights. Pixels whose page is missing ask
// for it through the feedback target.
layout(location = 0) in vec3 fragWorldPos;
layout(location = 1) in vec3 fragNormal;
layout(location = 2) in vec2 fragTexCoord;
layout(location = 3) in vec4 fragTerrainParams;

layout(set = 0, binding = 0) uniform sampler2D splatMap;

layout(set = 1, binding = 0, std140) uniform SceneUBO {
    mat4 viewProjection;
    vec3 cameraPos;
    float _pad0;
    vec3 sunDirection;
    float _pad1;
    vec3 sunColor;
    float sunIntensity;
    vec4 ambientColor;
    int pointLightCount;
    int spotLightCount;
} scene;

struct PointLightData { vec4 positionAndRadius; vec4 colorAndIntensity; vec4 shadowParams; };
struct SpotLightData { vec4 positionAndRange; vec4 directionAndInnerCone; vec4 colorAndIntensity; vec4 outerConeAndPad; };
layout(set = 1, binding = 1, std430) readonly buffer PointLights { PointLightData lights[]; } pointLights;
layout(set = 1, binding = 4, std430) readonly buffer SpotLights { SpotLightData lights[]; } spotLights;

#ifdef TERRAIN_RVT
layout(set = 2, binding = 0) uniform sampler2D rvtAtlas;
layout(set = 2, binding = 1) uniform sampler2D rvtPageTable;
#endif

layout(push_constant, std430) uniform PushConstants {
    mat4 model;
    vec4 terrainParams;
    uint useRVT;
    uint pageTableDim;
    uint atlasGridDim;
    uint _pad;
} pc;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;
#ifdef TERRAIN_FEEDBACK
layout(location = 2) out vec4 outFeedback;
#endif

const vec3 kGrass = vec3(0.15, 0.35, 0.10);
const vec3 kDirt = vec3(0.40, 0.30, 0.15);
const vec3 kRock = vec3(0.45, 0.42, 0.38);
const vec3 kSnow = vec3(0.90, 0.92, 0.95);

vec3 HeightSlopeAlbedo(float h, float slope) {
    if (slope > 0.6) return kRock;
    if (h > 60.0) return kSnow;
    if (h > 30.0) return mix(kGrass, kRock, (h - 30.0) / 30.0);
    return mix(kDirt, kGrass, clamp(h / 30.0, 0.0, 1.0));
}

float Attenuation(float d, float radius) {
    float a = 1.0 / (1.0 + d * d);
    if (radius > 0.0) {
        float f = clamp(1.0 - d / radius, 0.0, 1.0);
        a *= f * f;
    }
    return a;
}

// The virtual texture's mips: mip m has (pageTableDim >> m)^2 pages of kRVTPageSize texels.
const float kRVTPageSize = 128.0;
const int kRVTMipCount = 9;

void main() {
    vec3 N = normalize(fragNormal);
    vec2 uv = fragTexCoord;
    float dim = float(max(pc.pageTableDim, 1u));
    ivec2 page = ivec2(clamp(floor(uv * dim), vec2(0.0), vec2(dim - 1.0)));
    // The mip the pixel needs: the finest whose texels are no smaller than a pixel. The
    // derivatives do not move with TAA's sub-pixel jitter, so neither does the request.
    float texelsPerPixel = max(length(dFdx(uv)), length(dFdy(uv))) * dim * kRVTPageSize;
    int neededMip = clamp(int(floor(log2(max(texelsPerPixel, 1e-6)))), 0, kRVTMipCount - 1);
    float neededDim = max(floor(dim / exp2(float(neededMip))), 1.0);
    ivec2 neededPage = ivec2(clamp(floor(uv * neededDim), vec2(0.0), vec2(neededDim - 1.0)));
    bool resident = false;
    vec3 albedo = vec3(0.0);
    bool haveAlbedo = false;
#ifdef TERRAIN_RVT
    if (pc.useRVT != 0u) {
        // The entry names the finest resident page over this mip-0 page, of whatever mip; it
        // serves the pixel when it is at least as fine as the pixel needs.
        vec4 entry = texelFetch(rvtPageTable, page, 0);
        bool present = entry.a >= 0.5;
        int entryMip = int(entry.b * 255.0 + 0.5);
        resident = present && entryMip <= neededMip;
        if (present) {
            float entryDim = max(floor(dim / exp2(float(entryMip))), 1.0);
            vec2 atlasUV = (entry.rg * 255.0 + fract(uv * entryDim)) / float(max(pc.atlasGridDim, 1u));
            // One level, and inside a branch some pixels of the quad skip: no implicit LOD.
            vec4 rvt = textureLod(rvtAtlas, atlasUV, 0.0);
            if (rvt.a >= 0.5) {
                albedo = rvt.rgb;
                haveAlbedo = true;
            }
        }
    }
#endif
    if (!haveAlbedo) {
        vec4 w = texture(splatMap, uv);
        float sum = w.r + w.g + w.b + w.a;
        if (sum > 0.001) albedo = (w.r * kGrass + w.g * kDirt + w.b * kRock + w.a * kSnow) / sum;
        else albedo = HeightSlopeAlbedo(fragWorldPos.y, 1.0 - N.y);
    }

    vec3 V = normalize(scene.cameraPos - fragWorldPos);
    vec3 L = normalize(scene.sunDirection);
    vec3 H = normalize(L + V);
    vec3 color = albedo * scene.sunColor * scene.sunIntensity * max(dot(N, L), 0.0);
    color += albedo * scene.ambientColor.rgb * scene.ambientColor.a;
    color += scene.sunColor * 0.1 * pow(max(dot(N, H), 0.0), 32.0);
    for (int i = 0; i < scene.pointLightCount; ++i) {
        PointLightData l = pointLights.lights[i];
        vec3 toLight = l.positionAndRadius.xyz - fragWorldPos;
        float d = length(toLight);
        vec3 Lk = toLight / max(d, 1e-6);
        color += albedo * l.colorAndIntensity.rgb * l.colorAndIntensity.a * Attenuation(d, l.positionAndRadius.w) *
                 max(dot(N, Lk), 0.0);
    }
    for (int i = 0; i < scene.spotLightCount; ++i) {
        SpotLightData l = spotLights.lights[i];
        vec3 toLight = l.positionAndRange.xyz - fragWorldPos;
        float d = length(toLight);
        vec3 Lk = toLight / max(d, 1e-6);
        float cone = smoothstep(l.outerConeAndPad.x, l.directionAndInnerCone.w, dot(-Lk, normalize(l.directionAndInnerCone.xyz)));
        color += albedo * l.colorAndIntensity.rgb * l.colorAndIntensity.a * Attenuation(d, l.positionAndRange.w) * cone *
                 max(dot(N, Lk), 0.0);
    }

    outColor = vec4(color, 1.0);
    outNormal = vec4(N * 0.5 + 0.5, 0.8);
#ifdef TERRAIN_FEEDBACK
    // Feedback texel: page x and y at the needed mip, the mip in the high nibble of blue.
    outFeedback = (pc.useRVT != 0u && !resident) ? vec4(vec2(neededPage) / 255.0, float(neededMip * 16) / 255.0, 1.0)
                                                 : vec4(0.0);
#endif
}
