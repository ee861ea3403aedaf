// Random 4 x 4 RGBA blocks through both encoders and back: the decoded block may not stray
// further from the source than the block's own mean does, plus the quantisation of that mean
// (8 over RGBA for BC7, whose mode 6 holds any 8-bit value within 1; for ETC2 the 4-bit base
// steps and the smallest modifier over RGB, 10.5 per channel and texel, and 2 over alpha).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asset/Bc7Codec.h"
#include "asset/Etc2Codec.h"

namespace {

// The root of the summed squared error over channels [first, first + count) against `other`, or
// against the block's mean when `other` is null.
double RootError(const uint8_t* rgba, const uint8_t* other, int first, int count) {
    double mean[4] = {};
    for (int t = 0; t < 16; ++t)
        for (int c = first; c < first + count; ++c) mean[c] += rgba[t * 4 + c] / 16.0;
    double sum = 0.0;
    for (int t = 0; t < 16; ++t)
        for (int c = first; c < first + count; ++c) {
            const double d = double(rgba[t * 4 + c]) - (other ? double(other[t * 4 + c]) : mean[c]);
            sum += d * d;
        }
    return std::sqrt(sum);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 64) return 0;
    uint8_t rgba[64], block[16], back[64];
    std::memcpy(rgba, data, 64);
    // Some inputs made opaque or flat, which the encoders treat apart.
    if (size > 64 && (data[64] & 1)) for (int t = 0; t < 16; ++t) rgba[t * 4 + 3] = 255;
    if (size > 64 && (data[64] & 2)) for (int t = 1; t < 16; ++t) std::memcpy(rgba + t * 4, rgba, 4);

    nyra::asset::EncodeBC7Block(rgba, block);
    nyra::asset::DecodeBC7Block(block, back);
    if (RootError(rgba, back, 0, 4) > RootError(rgba, nullptr, 0, 4) + 8.0 + 1e-6) std::abort();

    nyra::asset::EncodeEtc2RgbaBlock(rgba, block);
    nyra::asset::DecodeEtc2RgbaBlock(block, back);
    if (RootError(rgba, back, 0, 3) > RootError(rgba, nullptr, 0, 3) + 10.5 * std::sqrt(48.0) + 1e-6) std::abort();
    if (RootError(rgba, back, 3, 1) > RootError(rgba, nullptr, 3, 1) + 2.0 + 1e-6) std::abort();
    return 0;
}
