#version 450
// A soft round disc, added onto the HDR scene colour; the normal target is left as it was
// (zero under additive blending).
layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

void main() {
    vec2 c = fragTexCoord * 2.0 - 1.0;
    float d = dot(c, c);
    float alpha = 1.0 - smoothstep(0.5, 1.0, d);
    outColor = vec4(fragColor.rgb, fragColor.a * alpha);
    outNormal = vec4(0.0);
}
