#version 460
// Multiple scattering by sun zenith cosine (x) and height (y): second-order light gathered
// over 32 directions, with the geometric series of further orders folded in (L2 / (1 - f)).
// Baked once at start-up after the transmittance table.
#include "atmosphere_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D outLUT;
layout(set = 0, binding = 1) uniform sampler2D uTransmittanceLUT;

void main() {
    ivec2 size = imageSize(outLUT);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    float muSun = 2.0 * float(p.x) / float(size.x - 1) - 1.0;
    float h = kAtmosphereHeight * float(p.y) / float(size.y - 1);
    vec3 sun = vec3(sqrt(max(0.0, 1.0 - muSun * muSun)), muSun, 0.0);
    float r = kGroundRadius + h;

    vec3 L2 = vec3(0.0), f = vec3(0.0);
    for (int i = 0; i < 32; ++i) {
        float y = 1.0 - 2.0 * (float(i) + 0.5) / 32.0;
        float radial = sqrt(max(0.0, 1.0 - y * y));
        vec3 dir = vec3(radial * cos(2.3999631 * float(i)), y, radial * sin(2.3999631 * float(i)));
        float ground = DistanceToGround(h, dir.y);
        float pathLength = ground >= 0.0 ? ground : DistanceToTop(h, dir.y);
        float dt = pathLength / 16.0;
        vec2 depth = vec2(0.0);
        for (int k = 0; k < 16; ++k) {
            float s = (float(k) + 0.5) * dt;
            float height = max(HeightAlong(h, dir.y, s), 0.0);
            vec2 density = Densities(height);
            vec3 pathT = Extinction(depth + density * (0.5 * dt));
            depth += density * dt;
            vec3 P = vec3(0.0, r, 0.0) + dir * s;
            float muAtSample = dot(normalize(P), sun);
            vec3 sunT = texture(uTransmittanceLUT, LutCoord(muAtSample, height)).rgb;
            vec3 scattering = kRayleighScattering * density.x + kMieCoefficient * density.y;
            L2 += pathT * scattering * sunT * (dt / (4.0 * PI));
            f += pathT * scattering * dt;
        }
    }
    L2 /= 32.0;
    f /= 32.0;
    imageStore(outLUT, p, vec4(L2 / max(1.0 - f, vec3(0.0001)), 1.0));
}
