// Traces below render resolution: traced texel q stands for the block of divisor x divisor
// render pixels from q * divisor and reads the surface at the block's centre pixel (clamped
// to the render size). At divisor 1 it is the pixel itself.
ivec2 TracedSurfacePixel(ivec2 q, int divisor, ivec2 renderSize) {
    return min(q * divisor + divisor / 2, renderSize - 1);
}
