#version 460
// Transmittance to the top of the atmosphere by zenith cosine (x) and height (y); zero for a
// ray that meets the ground first. Baked once at start-up.
#include "atmosphere_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D outLUT;

void main() {
    ivec2 size = imageSize(outLUT);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    float mu = 2.0 * float(p.x) / float(size.x - 1) - 1.0;
    float h = kAtmosphereHeight * float(p.y) / float(size.y - 1);
    if (DistanceToGround(h, mu) >= 0.0) {
        imageStore(outLUT, p, vec4(0.0, 0.0, 0.0, 1.0));
        return;
    }
    float pathLength = DistanceToTop(h, mu);
    float dx = pathLength / 64.0;
    vec2 depth = vec2(0.0);
    for (int i = 0; i < 64; ++i) {
        float height = HeightAlong(h, mu, (float(i) + 0.5) * dx);
        if (height < 0.0) continue;
        depth += Densities(height) * dx;
    }
    imageStore(outLUT, p, vec4(Extinction(depth), 1.0));
}
