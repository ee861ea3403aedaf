#version 460
// Sky radiance by direction (longitude x, latitude y) seen from 100 m above the ground, for
// the pushed sun. Refreshed when the sun turns or its strength changes.
#include "atmosphere_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D outLUT;
layout(set = 0, binding = 1) uniform sampler2D uTransmittanceLUT;
layout(set = 0, binding = 2) uniform sampler2D uMultiscatterLUT;

layout(push_constant, std430) uniform PushData {
    vec4 sunDirIntensity; // xyz towards the sun (unit), w the sun strength
} pc;

void main() {
    ivec2 size = imageSize(outLUT);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    float lon = 2.0 * PI * (float(p.x) + 0.5) / float(size.x);
    float lat = PI * (float(p.y) + 0.5) / float(size.y) - 0.5 * PI;
    vec3 dir = vec3(cos(lat) * cos(lon), sin(lat), cos(lat) * sin(lon));
    vec3 sun = pc.sunDirIntensity.xyz;
    const float h = 100.0;
    float r = kGroundRadius + h;

    float ground = DistanceToGround(h, dir.y);
    float pathLength = ground >= 0.0 ? ground : DistanceToTop(h, dir.y);
    float dt = pathLength / 16.0;
    float cosTheta = dot(dir, sun);
    float phaseR = RayleighPhase(cosTheta), phaseM = MiePhase(cosTheta);
    vec2 depth = vec2(0.0);
    vec3 radiance = vec3(0.0);
    for (int k = 0; k < 16; ++k) {
        float s = (float(k) + 0.5) * dt;
        float height = max(HeightAlong(h, dir.y, s), 0.0);
        vec2 density = Densities(height);
        vec3 pathT = Extinction(depth + density * (0.5 * dt));
        depth += density * dt;
        vec3 P = vec3(0.0, r, 0.0) + dir * s;
        vec2 uv = LutCoord(dot(normalize(P), sun), height);
        vec3 sunT = texture(uTransmittanceLUT, uv).rgb;
        vec3 multi = texture(uMultiscatterLUT, uv).rgb / (4.0 * PI);
        vec3 rayleigh = kRayleighScattering * density.x * (sunT * phaseR + multi);
        vec3 mie = vec3(kMieCoefficient * density.y) * (sunT * phaseM + multi);
        radiance += pathT * (rayleigh + mie) * dt;
    }
    imageStore(outLUT, p, vec4(radiance * max(pc.sunDirIntensity.w, 0.001), 1.0));
}
