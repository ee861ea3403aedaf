#version 460
// The sky behind the scene: the sky-view table by direction, an optional cloud layer, the
// sun's disk and, after sunset, stars. The procedural terms are mirrored on the CPU by
// renderer/sky/SkyModel.cpp; keep the two in step.
layout(push_constant, std430) uniform PushConstants {
    mat4 inverseVP;
    vec4 sunDirIntensity;  // xyz towards the sun, w its strength
    vec4 cameraPosAndPad;  // xyz the camera, w the cloud coverage
} pc;

layout(set = 0, binding = 0) uniform sampler2D uSkyViewLUT;

layout(location = 0) in vec4 inWorld;
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

const float PI = 3.14159265359;

float Hash3(vec3 p) {
    p = fract(p * 0.3183099 + vec3(0.1, 0.2, 0.3));
    p = 17.0 * p;
    return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}

vec3 Stars(vec3 dir) {
    vec3 cell = floor(dir * 512.0);
    if (Hash3(cell) < 0.995) return vec3(0.0);
    float brightness = 0.6 + 0.4 * Hash3(cell + vec3(7.13, 11.07, 13.37));
    float tint = Hash3(cell + vec3(23.0, 29.0, 31.0));
    return mix(vec3(1.0, 0.85, 0.75), vec3(0.85, 0.9, 1.0), tint) * brightness;
}

#include "cloud_layer.glsl"

float EarthShadow(vec3 dir, vec3 sun) {
    if (sun.y >= 0.0) return 1.0;
    if (asin(clamp(dir.y, -1.0, 1.0)) < -0.05) return 0.0;
    return clamp(1.0 - clamp(-sun.y, 0.0, 1.0) * clamp(-dot(dir, sun), 0.0, 1.0), 0.0, 1.0);
}

vec3 CloudAmbient(vec3 sky, float c, float e) { return sky * (1.0 - 0.95 * clamp(c, 0.0, 1.0)) * clamp(e, 0.0, 1.0); }

vec4 Clouds(vec3 origin, vec3 dir, vec3 sun, float c, vec3 sky, float e) {
    if (dir.y < 0.03) return vec4(0.0);
    float t0 = (18.0 - origin.y) / dir.y;
    float t1 = (40.0 - origin.y) / dir.y;
    if (t1 <= 0.0) return vec4(0.0);
    t0 = max(t0, 0.0);
    float dt = (t1 - t0) / 24.0;
    float T = 1.0;
    vec3 S = vec3(0.0);
    vec3 ambient = CloudAmbient(sky, c, e);
    for (int k = 0; k < 24; ++k) {
        vec3 p = origin + dir * (t0 + (float(k) + 0.5) * dt);
        float d = CloudDensity(p, c);
        if (d > 0.001) {
            float L = 0.0;
            for (int j = 1; j <= 4; ++j) L += CloudDensity(p + sun * (2.2 * float(j)), c);
            vec3 lum = vec3(1.0, 0.95, 0.86) * exp(-1.5 * L) * 1.7 * e + ambient;
            float s = exp(-1.9 * d * dt);
            S += lum * T * (1.0 - s);
            T *= s;
            if (T < 0.02) break;
        }
    }
    return vec4(S, 1.0 - T);
}

void main() {
    vec3 world = inWorld.xyz / inWorld.w;
    vec3 dir = normalize(world - pc.cameraPosAndPad.xyz);
    vec3 sun = length(pc.sunDirIntensity.xyz) > 0.0001 ? normalize(pc.sunDirIntensity.xyz) : vec3(0.0, 1.0, 0.0);
    float strength = max(pc.sunDirIntensity.w, 0.0);
    if (strength == 0.0) strength = 20.0;

    float lon = atan(dir.z, dir.x);
    if (lon < 0.0) lon += 2.0 * PI;
    float lat = asin(clamp(dir.y, -1.0, 1.0));
    vec3 sky = texture(uSkyViewLUT, vec2(lon / (2.0 * PI), (lat + PI * 0.5) / PI)).rgb;

    float a = 0.0;
    float c = pc.cameraPosAndPad.w;
    if (c > 0.0) {
        float e = EarthShadow(dir, sun);
        vec4 clouds = Clouds(pc.cameraPosAndPad.xyz, dir, sun, c, sky, e);
        a = clouds.a;
        sky = mix(sky, clouds.rgb, a);
    }

    float theta = acos(clamp(dot(dir, sun), -1.0, 1.0));
    if (theta < 0.015) sky += vec3(strength * 2.0 * (1.0 - smoothstep(0.012, 0.015, theta)) * (1.0 - a));

    float night = 1.0 - smoothstep(-0.15, 0.1, sun.y);
    if (night > 0.0 && dir.y > 0.0) sky += Stars(dir) * dir.y * night * 4.0;

    outColor = vec4(sky, 1.0);
    outNormal = vec4(0.0);
}
