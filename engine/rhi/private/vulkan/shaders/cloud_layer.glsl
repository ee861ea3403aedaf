// The cloud layer between heights 18 and 40: its density and the sun's transmittance through
// it. Shared by the sky pass and the meshlet resolve, and mirrored on the CPU by
// renderer/sky/SkyModel.cpp; keep the three in step.
float CloudHash(vec3 p) {
    p = fract(p * 0.1031);
    p = p + (p.x * (p.y + 33.33) + p.y * (p.z + 33.33) + p.z * (p.x + 33.33));
    return fract((p.x + p.y) * p.z);
}

float CloudNoise(vec3 p) {
    vec3 i = floor(p);
    vec3 f = p - i;
    vec3 w = f * f * (3.0 - 2.0 * f);
    float x00 = mix(CloudHash(i + vec3(0, 0, 0)), CloudHash(i + vec3(1, 0, 0)), w.x);
    float x10 = mix(CloudHash(i + vec3(0, 1, 0)), CloudHash(i + vec3(1, 1, 0)), w.x);
    float x01 = mix(CloudHash(i + vec3(0, 0, 1)), CloudHash(i + vec3(1, 0, 1)), w.x);
    float x11 = mix(CloudHash(i + vec3(0, 1, 1)), CloudHash(i + vec3(1, 1, 1)), w.x);
    return mix(mix(x00, x10, w.y), mix(x01, x11, w.y), w.z);
}

float CloudFbm(vec3 p) {
    float sum = 0.0, amplitude = 0.5, total = 0.0;
    for (int octave = 0; octave < 3; ++octave) {
        sum += amplitude * CloudNoise(p);
        total += amplitude;
        amplitude *= 0.5;
        p = p * 2.07;
    }
    return sum / total;
}

float CloudDensity(vec3 p, float c) {
    float base = CloudFbm(p * 0.045);
    float h = (p.y - 18.0) / 22.0;
    float profile = smoothstep(0.0, 0.28, h) * smoothstep(1.0, 0.55, h);
    return clamp((base - (1.0 - c)) * profile * 4.6, 0.0, 1.0);
}

// The share of sunlight that reaches `p` through the layer along `sun` (normalised, towards
// the sun) at coverage c: 1 for a clear sky or a sun at or below the horizon, else the
// extinction of eight samples across the layer with the sky pass's coefficient.
float CloudShadow(vec3 p, vec3 sun, float c) {
    if (c <= 0.0 || sun.y <= 0.01) return 1.0;
    float t0 = max((18.0 - p.y) / sun.y, 0.0);
    float t1 = (40.0 - p.y) / sun.y;
    if (t1 <= t0) return 1.0;
    float dt = (t1 - t0) / 8.0;
    float depth = 0.0;
    for (int k = 0; k < 8; ++k) depth += CloudDensity(p + sun * (t0 + (float(k) + 0.5) * dt), c);
    return exp(-1.9 * depth * dt);
}
