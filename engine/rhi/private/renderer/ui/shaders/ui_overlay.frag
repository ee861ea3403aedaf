#version 450
// UI overlay, bindless variant: the font atlas gives coverage, any other slot is a colour
// texture tinted by the vertex colour. Vertex colours are sRGB; blending runs on linear values.
#extension GL_EXT_nonuniform_qualifier : require

layout(set = 0, binding = 0) uniform sampler2D uTextures[];

layout(push_constant) uniform PushConstants {
    vec2 screenSize;
    uint fontAtlasSlot;
    uint preRotation;
    uint encodeSrgb;
} pc;

layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;
layout(location = 2) flat in uint fragTextureSlot;

layout(location = 0) out vec4 outColor;

vec3 ToLinear(vec3 c) { return pow(max(c, vec3(0.0)), vec3(2.2)); }

vec3 EncodeSrgb(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    vec3 low = 12.92 * c;
    vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return mix(high, low, lessThanEqual(c, vec3(0.0031308)));
}

void main() {
    if (fragTextureSlot == pc.fontAtlasSlot) {
        float coverage = texture(uTextures[nonuniformEXT(fragTextureSlot)], fragTexCoord).r;
        outColor = vec4(ToLinear(fragColor.rgb), fragColor.a * coverage);
    } else {
        vec4 s = texture(uTextures[nonuniformEXT(fragTextureSlot)], fragTexCoord);
        outColor = vec4(ToLinear(s.rgb * fragColor.rgb), s.a * fragColor.a);
    }
    if (pc.encodeSrgb != 0u) outColor.rgb = EncodeSrgb(outColor.rgb);
}
