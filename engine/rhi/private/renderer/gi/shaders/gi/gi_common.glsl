// The probe volume's shared maths; the C++ twins are in gi/GIMath.h and a change here
// is a change there.
#ifndef NYRA_GI_COMMON_GLSL
#define NYRA_GI_COMMON_GLSL

const float kGIPi = 3.14159265358979;
const int kDDGIProbesX = 8, kDDGIProbesY = 4, kDDGIProbesZ = 8;
const int kDDGIProbeCount = 256;
const int kDDGIRays = 64;
const int kDDGIIrradianceRes = 8;
const int kDDGIDepthRes = 16;

vec3 OctDecode(vec2 uv) {
    vec2 e = uv * 2.0 - 1.0;
    vec3 v = vec3(e.x, e.y, 1.0 - abs(e.x) - abs(e.y));
    if (v.z < 0.0) v.xy = (1.0 - abs(v.yx)) * sign(v.xy);
    return normalize(v);
}

vec2 OctEncode(vec3 d) {
    float l1 = abs(d.x) + abs(d.y) + abs(d.z);
    if (!(l1 > 0.0)) return vec2(0.5);
    vec2 p = d.xy / l1;
    if (d.z < 0.0) p = (1.0 - abs(p.yx)) * vec2(p.x >= 0.0 ? 1.0 : -1.0, p.y >= 0.0 ? 1.0 : -1.0);
    return p * 0.5 + 0.5;
}

ivec3 DDGIProbeCoord(int index) { return ivec3(index % 8, (index / 8) % 4, index / 32); }
int DDGIProbeIndex(ivec3 c) { return c.x + 8 * c.y + 32 * c.z; }
ivec2 DDGIProbeTile(int index) {
    ivec3 c = DDGIProbeCoord(index);
    return ivec2(c.x + 8 * c.y, c.z);
}

vec3 SphericalFibonacci(uint i, uint n) {
    float fi = float(i);
    float phi = 2.0 * kGIPi * fract(fi * 0.618034);
    float cosTheta = 1.0 - (2.0 * fi + 1.0) / float(n);
    float sinTheta = sqrt(clamp(1.0 - cosTheta * cosTheta, 0.0, 1.0));
    return vec3(cos(phi) * sinTheta, sin(phi) * sinTheta, cosTheta);
}

// Atlas UV of direction d in a probe's tile (interior resolution res).
vec2 DDGIAtlasUV(int probe, vec3 d, int res, vec2 atlasSize) {
    vec2 texel = vec2(DDGIProbeTile(probe) * (res + 2)) + 1.0 + OctEncode(d) * float(res);
    return texel / atlasSize;
}

// The interior texel a border texel (lx, ly) copies (tile coordinates).
ivec2 DDGIBorderSource(int lx, int ly, int res) {
    int last = res + 1;
    bool edgeX = lx == 0 || lx == last, edgeY = ly == 0 || ly == last;
    if (edgeX && edgeY) return ivec2(lx == 0 ? res : 1, ly == 0 ? res : 1);
    if (edgeX) return ivec2(lx == 0 ? 1 : res, res + 1 - ly);
    return ivec2(res + 1 - lx, ly == 0 ? 1 : res);
}

#endif
