#version 460
// The probe upsample: each render pixel blends its four nearest probes bilinearly, weighted
// by how close each probe's depth is to its own (a bilateral filter); where every depth weight
// underflows it takes the probe of the nearest depth.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D outUpsampled;
layout(set = 0, binding = 1) uniform sampler2D dfgiProbeIrradiance;
layout(set = 0, binding = 2) uniform sampler2D depthBuffer;

layout(push_constant, std430) uniform PushData {
    vec4 invResolution;
    uvec4 probeDims;
    vec4 params; // sigma, near, far
} pc;

float LinearDepth(float d) {
    float n = pc.params.y, f = pc.params.z;
    return n * f / (f - d * (f - n));
}

void main() {
    ivec2 size = ivec2(round(1.0 / pc.invResolution.xy));
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= size.x || pixel.y >= size.y) return;
    vec2 uv = (vec2(pixel) + 0.5) * pc.invResolution.xy;
    float pixelDepth = LinearDepth(textureLod(depthBuffer, uv, 0.0).r);
    float tile = float(pc.probeDims.z);
    vec2 g = (vec2(pixel) + 0.5) / tile - 0.5;
    vec2 base = floor(g);
    vec2 f = g - base;
    ivec2 maxProbe = ivec2(pc.probeDims.xy) - 1;
    float sigma = max(pc.params.x, 1e-4);
    ivec2 offsets[4] = ivec2[4](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 1));
    float bilinear[4] = float[4]((1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y);
    vec3 sum = vec3(0.0), nearest = vec3(0.0);
    float weights = 0.0, bestError = 3.4e38;
    for (int i = 0; i < 4; ++i) {
        ivec2 p = clamp(ivec2(base) + offsets[i], ivec2(0), maxProbe);
        vec2 centreUV = clamp((vec2(p) + 0.5) * tile * pc.invResolution.xy, vec2(0.0), vec2(1.0));
        float e = abs(pixelDepth - LinearDepth(textureLod(depthBuffer, centreUV, 0.0).r));
        float w = bilinear[i] * exp(-(e * e) / (sigma * sigma));
        vec3 colour = texelFetch(dfgiProbeIrradiance, p, 0).rgb;
        sum += colour * w;
        weights += w;
        if (e < bestError) {
            bestError = e;
            nearest = colour;
        }
    }
    vec3 outColour = weights > 1e-6 ? sum / weights : nearest;
    imageStore(outUpsampled, pixel, vec4(outColour, 1.0));
}
