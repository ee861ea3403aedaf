#version 460
// One pass of the path tracer's edge-aware a-trous denoiser: 5 x 5 taps at the pass's step,
// stopped by the normals and the luminance, optionally guided by a variance estimate and with
// a firefly clamp of the centre. The last pass blends toward the raw accumulation as samples
// pile up.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, rgba16f) uniform readonly image2D ptIn;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D ptOut;
layout(set = 0, binding = 2) uniform sampler2D sceneNormal;
layout(set = 0, binding = 3, rgba16f) uniform readonly image2D ptRaw;

layout(push_constant) uniform PC {
    ivec2 size;
    int stepSize;
    float blend;
    int varianceMode;
    float fireflyK;
    int lastPass;
} pc;

float Luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
// The normal target stores n * 0.5 + 0.5; its alpha is below 0.04 where nothing was drawn.
vec4 NormalAt(ivec2 p) {
    vec4 t = texelFetch(sceneNormal, p, 0);
    return vec4(t.xyz * 2.0 - 1.0, t.a);
}
bool Inside(ivec2 p) { return p.x >= 0 && p.y >= 0 && p.x < pc.size.x && p.y < pc.size.y; }

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (!Inside(p)) return;
    vec4 centreIn = imageLoad(ptIn, p);
    vec4 centreNormal = NormalAt(p);
    if (centreNormal.a < 0.04) {
        imageStore(ptOut, p, vec4(centreIn.rgb, 1.0));
        return;
    }
    bool firstPass = pc.stepSize == 1;
    float centreVariance = (pc.varianceMode == 2 && !firstPass) ? max(centreIn.a, 0.0) : 0.0;
    vec3 centre = centreIn.rgb;

    if (pc.varianceMode == 1 || (pc.varianceMode == 2 && firstPass) || pc.fireflyK > 0.0) {
        float sum = 0.0, sumSq = 0.0, n = 0.0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                ivec2 q = p + ivec2(dx, dy);
                if (!Inside(q) || NormalAt(q).a < 0.04) continue;
                float l = Luma(imageLoad(ptIn, q).rgb);
                sum += l;
                sumSq += l * l;
                n += 1.0;
            }
        float mean = sum / max(n, 1.0);
        float variance = max(sumSq / max(n, 1.0) - mean * mean, 0.0);
        if (pc.fireflyK > 0.0) {
            float limit = mean + pc.fireflyK * sqrt(variance);
            float l = Luma(centre);
            if (l > limit && l > 0.0001) centre *= limit / l;
        }
        if (pc.varianceMode == 1 || (pc.varianceMode == 2 && firstPass)) centreVariance = variance;
    }

    float scale = pc.varianceMode == 0 ? 4.0 : 1.0 / (8.0 * sqrt(centreVariance) + 0.001);
    const float k[5] = float[5](1.0 / 16.0, 1.0 / 4.0, 3.0 / 8.0, 1.0 / 4.0, 1.0 / 16.0);
    vec3 nc = centreNormal.xyz;
    float lc = Luma(centre);
    vec3 sum = vec3(0.0);
    float weightSum = 0.0, varianceSum = 0.0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            ivec2 q = p + ivec2(dx, dy) * pc.stepSize;
            if (!Inside(q)) continue;
            vec4 nq = NormalAt(q);
            if (nq.a < 0.04) continue;
            vec4 tap = (dx == 0 && dy == 0) ? vec4(centre, centreIn.a) : imageLoad(ptIn, q);
            float w = k[dx + 2] * k[dy + 2] * pow(max(dot(nc, nq.xyz), 0.0), 32.0) * exp(-scale * abs(lc - Luma(tap.rgb)));
            sum += w * tap.rgb;
            weightSum += w;
            if (pc.varianceMode == 2 && !firstPass) varianceSum += w * w * max(tap.a, 0.0);
        }
    vec3 filtered = weightSum > 1e-5 ? sum / weightSum : centre;
    vec3 colour = mix(filtered, imageLoad(ptRaw, p).rgb, clamp(pc.blend, 0.0, 1.0));
    float alpha = 1.0;
    if (pc.varianceMode == 2 && pc.lastPass == 0)
        alpha = firstPass ? centreVariance : (weightSum > 1e-5 ? varianceSum / (weightSum * weightSum) : centreVariance);
    imageStore(ptOut, p, vec4(colour, alpha));
}
