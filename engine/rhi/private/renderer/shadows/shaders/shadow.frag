#version 460
// Depth only: nothing is written but the depth the rasteriser produces.
void main() {}
