#version 460
// The visibility pass: 1 + the primitive id the meshlet mesh shader gave the triangle.
#extension GL_EXT_mesh_shader : require
layout(location = 2) perprimitiveEXT flat in uint inPrimitiveId;
layout(location = 0) out uint outVisibility;

void main() { outVisibility = inPrimitiveId + 1u; }
