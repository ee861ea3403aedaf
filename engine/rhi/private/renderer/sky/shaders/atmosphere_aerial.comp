#version 460
// Aerial perspective: light scattered in, and the luminance of the transmittance, between the
// camera and 32 distances along each of 32 x 32 screen-aligned rays. Refreshed every frame.
#include "atmosphere_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image3D outLUT;
layout(set = 0, binding = 1) uniform sampler2D uTransmittanceLUT;

layout(push_constant, std430) uniform PushData {
    mat4 invViewProj;
    vec4 cameraWorldPos;
    vec4 sunDirIntensity; // xyz towards the sun (unit), w the sun strength
    vec4 params;          // x the farthest distance in metres, y the density scale
} pc;

// Height of a world point (the planet's centre lies at -kGroundRadius below the origin).
float WorldHeight(vec3 p) {
    float upper = p.y * (2.0 * kGroundRadius + p.y) + p.x * p.x + p.z * p.z;
    float len = sqrt(p.x * p.x + p.z * p.z + (kGroundRadius + p.y) * (kGroundRadius + p.y));
    return upper / (len + kGroundRadius);
}

void main() {
    ivec3 size = imageSize(outLUT);
    ivec3 p = ivec3(gl_GlobalInvocationID);
    if (p.x >= size.x || p.y >= size.y || p.z >= size.z) return;
    vec2 ndc = 2.0 * (vec2(p.xy) + 0.5) / vec2(size.xy) - 1.0;
    vec4 far = pc.invViewProj * vec4(ndc, 1.0, 1.0);
    vec3 camera = pc.cameraWorldPos.xyz;
    vec3 dir = normalize(far.xyz / far.w - camera);
    float pathLength = (float(p.z) + 0.5) / float(size.z) * max(pc.params.x, 1.0);
    if (dir.y < -0.0001 && camera.y > 0.0) pathLength = min(pathLength, camera.y / -dir.y);
    float densityScale = max(pc.params.y, 0.0001);
    vec3 sun = pc.sunDirIntensity.xyz;
    float cosTheta = dot(dir, sun);
    float phaseR = RayleighPhase(cosTheta), phaseM = MiePhase(cosTheta);

    float dt = pathLength / 16.0;
    vec2 depth = vec2(0.0);
    vec3 radiance = vec3(0.0);
    for (int k = 0; k < 16; ++k) {
        vec3 P = camera + dir * ((float(k) + 0.5) * dt);
        float height = clamp(WorldHeight(P), 0.0, kAtmosphereHeight);
        vec2 density = Densities(height) * densityScale;
        vec3 pathT = Extinction(depth + density * (0.5 * dt));
        depth += density * dt;
        vec3 up = normalize(vec3(P.x, kGroundRadius + P.y, P.z));
        vec3 sunT = texture(uTransmittanceLUT, LutCoord(dot(up, sun), height)).rgb;
        vec3 scattering = kRayleighScattering * density.x * phaseR + vec3(kMieCoefficient * density.y * phaseM);
        radiance += pathT * sunT * scattering * dt;
    }
    vec3 transmittance = Extinction(depth);
    imageStore(outLUT, p, vec4(radiance * pc.sunDirIntensity.w, dot(transmittance, vec3(0.299, 0.587, 0.114))));
}
