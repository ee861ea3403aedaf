// The atmosphere model every look-up table shares: a planet of radius 6,371 km whose surface
// is world height 0, a 100 km shell of Rayleigh and Mie scatterers, and the helpers that walk
// rays through it. Heights are carried instead of radii wherever a difference of radii is
// taken: 6.4e6 m radii in 32-bit floats lose metres.
#ifndef ATMOSPHERE_COMMON_GLSL
#define ATMOSPHERE_COMMON_GLSL

const float kGroundRadius = 6371000.0;
const float kTopRadius = 6471000.0;
const float kAtmosphereHeight = 100000.0;
const float kRayleighHeight = 7994.0;
const float kMieHeight = 1200.0;
const vec3 kRayleighScattering = vec3(5.5e-6, 1.3e-5, 2.24e-5);
const float kMieCoefficient = 2.1e-5;
const float kMieG = 0.76;
const float PI = 3.14159265358979;

// Distance from height h along zenith cosine mu to the top of the atmosphere.
float DistanceToTop(float h, float mu) {
    float r = kGroundRadius + h;
    float b = r * mu;
    float c = (kAtmosphereHeight - h) * (kTopRadius + r);
    return -b + sqrt(max(b * b + c, 0.0));
}

// Distance from height h along zenith cosine mu to the ground, or -1 when the ray misses it.
float DistanceToGround(float h, float mu) {
    if (mu >= 0.0) return -1.0;
    float r = kGroundRadius + h;
    float b = r * mu;
    float c = h * (kGroundRadius + r);
    float disc = b * b - c;
    if (disc < 0.0) return -1.0;
    return c / (-b + sqrt(disc));
}

// Height above the ground at distance s along the ray from height h with zenith cosine mu.
float HeightAlong(float h, float mu, float s) {
    float r = kGroundRadius + h;
    float q = h * (kGroundRadius + r) + s * (2.0 * r * mu + s);
    return q / (sqrt(r * r + s * (2.0 * r * mu + s)) + kGroundRadius);
}

// Scatterer densities (Rayleigh, Mie) at a height.
vec2 Densities(float h) { return vec2(exp(-h / kRayleighHeight), exp(-h / kMieHeight)); }

// Transmittance for optical depths (Rayleigh, Mie) in density-metres.
vec3 Extinction(vec2 depth) { return exp(-(kRayleighScattering * depth.x + kMieCoefficient * depth.y)); }

// Where a reader looks up a table parameterised by zenith cosine and height.
vec2 LutCoord(float mu, float h) { return vec2(clamp(mu * 0.5 + 0.5, 0.0, 1.0), clamp(h / kAtmosphereHeight, 0.0, 1.0)); }

float RayleighPhase(float cosTheta) { return 3.0 / (16.0 * PI) * (1.0 + cosTheta * cosTheta); }

float MiePhase(float cosTheta) {
    float g2 = kMieG * kMieG;
    return (1.0 - g2) / (4.0 * PI * pow(1.0 + g2 - 2.0 * kMieG * cosTheta, 1.5));
}

#endif
