#version 450
// UI overlay without descriptor indexing: the bound texture's red channel is coverage, so
// images draw as masks tinted by the vertex colour.
layout(set = 0, binding = 0) uniform sampler2D fontAtlas;

layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;

layout(location = 0) out vec4 outColor;

void main() {
    float coverage = texture(fontAtlas, fragTexCoord).r;
    outColor = vec4(pow(max(fragColor.rgb, vec3(0.0)), vec3(2.2)), fragColor.a * coverage);
}
