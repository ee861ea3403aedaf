// Helpers every ray-traced shader of the renderer shares: the per-pixel hash, the branch-free
// basis about a normal, position reconstruction and the sky-view look-up.
#ifndef NYRA_RT_COMMON_GLSL
#define NYRA_RT_COMMON_GLSL

const float RT_PI = 3.14159265358979;

float RtHash(uint x) {
    x = (x ^ 61u) ^ (x >> 16);
    x = x * 9u;
    x = x ^ (x >> 4);
    x = x * 668265261u;
    x = x ^ (x >> 15);
    return float(x & 0xFFFFFFu) / 16777216.0;
}

uint RtSeed(uvec2 p, uint frame) { return p.x * 1973u + p.y * 9277u + frame * 26699u; }

void RtBasis(vec3 n, out vec3 t, out vec3 b) {
    float s = n.z >= 0.0 ? 1.0 : -1.0;
    float a = -1.0 / (s + n.z);
    float c = n.x * n.y * a;
    t = vec3(1.0 + s * n.x * n.x * a, s * c, -s * n.x);
    b = vec3(c, s + n.y * n.y * a, -n.y);
}

vec3 RtUnproject(mat4 invViewProj, vec2 uv, float depth) {
    vec4 p = invViewProj * vec4(uv * 2.0 - 1.0, depth, 1.0);
    return p.xyz / max(p.w, 1e-6);
}

vec2 RtLatLong(vec3 d) {
    float lon = atan(d.z, d.x);
    if (lon < 0.0) lon += 2.0 * RT_PI;
    float lat = asin(clamp(d.y, -1.0, 1.0));
    return vec2(lon / (2.0 * RT_PI), (lat + RT_PI * 0.5) / RT_PI);
}

#endif
