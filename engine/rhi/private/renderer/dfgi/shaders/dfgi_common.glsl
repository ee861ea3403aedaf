// Shared by the SDF illumination passes: the sky-view lookup in the table's own mapping
// (longitude atan2(z, x) over [0, 2 pi) across u, latitude across v).
#ifndef DFGI_COMMON_GLSL
#define DFGI_COMMON_GLSL

const float DFGI_PI = 3.14159265358979;

vec2 SkyViewUV(vec3 d) {
    float lon = atan(d.z, d.x);
    if (lon < 0.0) lon += 2.0 * DFGI_PI;
    return vec2(lon / (2.0 * DFGI_PI), asin(clamp(d.y, -1.0, 1.0)) / DFGI_PI + 0.5);
}

#endif
