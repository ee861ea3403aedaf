/*
 * Packs 4x4 blocks of RGBA8 texels into 16-byte BC7 blocks and unpacks them again. The decoder
 * handles all eight modes from one table of field widths, while the encoder writes only modes 1, 5
 * and 6. Each encoded mode works in two steps: a search returns quantised endpoints, one index per
 * texel and a summed squared error, and a pack function then writes the bits. EncodeBC7Block
 * compares those errors to choose the mode, so they must all be measured in the same units. The
 * only state is a table for one-colour blocks, built on first use and constant afterwards.
 */
#include "asset/Bc7Codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nyra::asset {
namespace {

// ---- The format's tables -------------------------------------------------------------------

struct ModeInfo {
    uint8_t subsets;
    uint8_t partitionBits;
    uint8_t rotationBits;
    uint8_t indexSelectionBits;
    uint8_t colourBits;
    // Zero means the mode stores no alpha, and the decoder then outputs 255.
    uint8_t alphaBits;
    uint8_t endpointPBits; // one p-bit per endpoint
    uint8_t sharedPBits;   // one p-bit per subset
    uint8_t indexBits;
    // Non-zero only in modes 4 and 5, where colour and alpha are interpolated by separate index
    // sets.
    uint8_t index2Bits;
};

// The row number is the mode number. Each row's fields, with the mode prefix and less one bit per
// anchor index, add up to exactly 128 bits. Mode 6, for example: 7 prefix bits, 2 x 4 x 7 = 56
// endpoint bits, 2 p-bits and 63 index bits.
constexpr ModeInfo kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Two-subset partitions: bit i set when texel i belongs to subset 1.
constexpr uint16_t kPartition2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// The row is the partition, the column the texel and the value its subset. Mode 0 reads only four
// partition bits, so it reaches just the first 16 rows.
constexpr uint8_t kPartition3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
};

// The texel of subset 1 (two subsets) whose index loses its top bit.
constexpr uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,
    8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,
    15, 15, 15, 15, 15, 2,  2,  15,
};
// The anchor texels of subsets 1 and 2 (three subsets).
constexpr uint8_t kAnchor3a[64] = {
    3, 3,  15, 15, 8, 3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,  3,  3,  8,  15, 3,  3,
    6, 10, 5,  8,  8, 6,  8,  5,  15, 15, 8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3,
};
constexpr uint8_t kAnchor3b[64] = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8,  3,  15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6,  6,  8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Weights count in 64ths from the first endpoint to the second. All three tables are symmetric:
// entry i and its mirror add up to 64. The pack functions depend on this when they swap endpoints
// and mirror the indices, because the decoded colours then stay identical.
constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const uint8_t* WeightsFor(int bits) { return bits == 2 ? kWeights2 : (bits == 3 ? kWeights3 : kWeights4); }

// The 32 rounds to nearest before the division by 64. Ends 10 and 20 at weight 21 give (430 + 420
// + 32) >> 6 = 13.
int Interpolate(int e0, int e1, int weight) { return ((64 - weight) * e0 + weight * e1 + 32) >> 6; }

// A `bits`-bit value widened to 8 bits by repeating its top bits below it.
int Expand(int value, int bits) {
    // A single repetition fills the low bits only for widths of four or more; the narrowest passed
    // here is five. The 5-bit value 17 becomes 136, and 136 | (136 >> 5) = 140. A width of 8
    // returns the value unchanged.
    value <<= (8 - bits);
    return value | (value >> bits);
}

int SubsetOf(int subsets, int partition, int texel) {
    if (subsets == 1) return 0;
    if (subsets == 2) return (kPartition2[partition] >> texel) & 1;
    return kPartition3[partition][texel];
}

// The format leaves out the top bit of each subset's anchor index, which is taken as zero. The
// decoder and PackMode1 both ask here, so the widths they use agree. Texel 0 is the anchor of
// subset 0 in every partition.
bool IsAnchor(int subsets, int partition, int texel) {
    if (texel == 0) return true;
    if (subsets == 2) return texel == kAnchor2[partition];
    if (subsets == 3) return texel == kAnchor3a[partition] || texel == kAnchor3b[partition];
    return false;
}

// Bits are read and written from bit 0 of byte 0 upwards.
struct BitReader {
    const uint8_t* bytes;
    uint32_t position;
    // Lowest bit first. A count of 0 returns 0 and does not move, which is how the decoder passes
    // over fields that a mode lacks. There is no bounds check; the caller keeps the total within
    // 128 bits.
    int Read(uint32_t count) {
        int value = 0;
        for (uint32_t i = 0; i < count; ++i, ++position)
            value |= ((bytes[position >> 3] >> (position & 7)) & 1) << i;
        return value;
    }
};

struct BitWriter {
    uint8_t* bytes;
    uint32_t position = 0;
    // Only sets bits and does not clear any, so the block must be zeroed before the first write.
    // Bits of the value above `count` are ignored.
    void Write(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++position)
            if ((value >> i) & 1) bytes[position >> 3] |= uint8_t(1u << (position & 7));
    }
};

// ---- Encoder helpers -------------------------------------------------------------------------

using Texels = int[16][4];


// The mean and principal direction of the texels in `members` over `channels` channels; the axis
// is zero when they are all one colour.
void PrincipalAxis(const Texels& px, const int* members, int count, int channels, float mean[4], float axis[4]) {
    // All four entries are cleared, so channels beyond `channels` and the early returns leave
    // zeros rather than unset values.
    for (int c = 0; c < 4; ++c) mean[c] = axis[c] = 0.0f;
    if (count == 0) return;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) mean[c] += float(px[members[i]][c]);
    for (int c = 0; c < channels; ++c) mean[c] /= float(count);
    // Sums of products, not divided by the count: the scale does not matter because the axis is
    // normalised below. Only the upper triangle is accumulated, then mirrored.
    float cov[4][4] = {};
    for (int i = 0; i < count; ++i) {
        float d[4];
        for (int c = 0; c < channels; ++c) d[c] = float(px[members[i]][c]) - mean[c];
        for (int a = 0; a < channels; ++a)
            for (int b = a; b < channels; ++b) cov[a][b] += d[a] * d[b];
    }
    for (int a = 0; a < channels; ++a)
        for (int b = 0; b < a; ++b) cov[a][b] = cov[b][a];
    // Start from the channel that varies most; a few power steps settle on the main axis.
    int start = 0;
    for (int c = 1; c < channels; ++c)
        if (cov[c][c] > cov[start][start]) start = c;
    float v[4] = {};
    // A row of the matrix equals the matrix times that channel's unit vector, so this start
    // already counts as one power step.
    for (int c = 0; c < channels; ++c) v[c] = cov[start][c];
    for (int step = 0; step < 6; ++step) {
        float next[4] = {};
        for (int a = 0; a < channels; ++a)
            for (int b = 0; b < channels; ++b) next[a] += cov[a][b] * v[b];
        float length = 0.0f;
        for (int c = 0; c < channels; ++c) length += next[c] * next[c];
        // Members of one colour give a zero matrix. Returning here avoids dividing by zero and
        // leaves the axis zero, which makes EndpointsAlongAxis return the mean for both ends.
        if (length < 1e-12f) return;
        length = 1.0f / std::sqrt(length);
        for (int c = 0; c < channels; ++c) v[c] = next[c] * length;
    }
    for (int c = 0; c < channels; ++c) axis[c] = v[c];
}

// The ends of the members' spread along the axis.
void EndpointsAlongAxis(const Texels& px, const int* members, int count, int channels, const float mean[4],
                        const float axis[4], float e0[4], float e1[4]) {
    // Zero is the projection of the mean itself. Offsets from the mean sum to zero, so starting
    // here does not widen the range.
    float lo = 0.0f, hi = 0.0f;
    for (int i = 0; i < count; ++i) {
        float t = 0.0f;
        for (int c = 0; c < channels; ++c) t += (float(px[members[i]][c]) - mean[c]) * axis[c];
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    // A point at the extreme of the axis need not be an actual texel and can leave the byte range,
    // hence the clamp per channel. Entries from `channels` onwards are not written.
    for (int c = 0; c < channels; ++c) {
        e0[c] = std::clamp(mean[c] + lo * axis[c], 0.0f, 255.0f);
        e1[c] = std::clamp(mean[c] + hi * axis[c], 0.0f, 255.0f);
    }
}

// For each member, the index of the palette entry nearest to it and the summed squared error.
// The palette is interpolated between two 8-bit endpoints with the given weights; the nearest
// entry is found by projection and confirmed against its neighbours.
uint32_t AssignIndices(const Texels& px, const int* members, int count, int firstChannel, int channels,
                       const int e0[4], const int e1[4], const uint8_t* weights, int levels, uint8_t* indices) {
    // `indices` runs parallel to `members`, not to the texels of the block: entry i belongs to
    // texel members[i]. Callers with a partial list must map it back.
    int palette[16][4];
    for (int k = 0; k < levels; ++k)
        for (int c = 0; c < channels; ++c) palette[k][c] = Interpolate(e0[c], e1[c], weights[k]);
    int dir[4] = {};
    int length2 = 0;
    for (int c = 0; c < channels; ++c) {
        dir[c] = e1[c] - e0[c];
        length2 += dir[c] * dir[c];
    }
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) {
        // Only the texel is offset by firstChannel; endpoints and palette start at entry 0. Mode 5
        // uses this to fit channel 3 on its own.
        const int* p = px[members[i]] + firstChannel;
        int guess = 0;
        // With equal endpoints every palette entry is the same colour, so the guess stays 0 and
        // the division by length2 is skipped.
        if (length2 > 0) {
            int dot = 0;
            for (int c = 0; c < channels; ++c) dot += (p[c] - e0[c]) * dir[c];
            // Position along the endpoint line in the units of the weights. For one channel with
            // ends 0 and 255 and 2-bit weights, a texel of 100 gives t = 25.1; that lies between
            // 21 and 43 and nearer 21, so the guess is 1. Values outside 0 to 64 settle on the
            // first or last entry.
            const float t = float(dot) * 64.0f / float(length2);
            while (guess + 1 < levels && float(weights[guess + 1]) <= t) ++guess;
            if (guess + 1 < levels && t - float(weights[guess]) > float(weights[guess + 1]) - t) ++guess;
        }
        uint32_t best = UINT32_MAX;
        int bestIndex = guess;
        // The projection works on the exact line, but the palette entries are rounded to integers,
        // so a neighbour can turn out slightly closer. In the example above entry 1 is 84 and wins
        // with error 16 x 16 = 256.
        for (int k = std::max(0, guess - 1); k <= std::min(levels - 1, guess + 1); ++k) {
            uint32_t error = 0;
            for (int c = 0; c < channels; ++c) {
                const int d = palette[k][c] - p[c];
                error += uint32_t(d * d);
            }
            // Strictly less, so a tie goes to the lower index.
            if (error < best) {
                best = error;
                bestIndex = k;
            }
        }
        indices[i] = uint8_t(bestIndex);
        total += best;
    }
    return total;
}

// Endpoints that minimise the squared error for fixed indices (least squares, per channel);
// false when the indices give no solution (all the same).
bool LeastSquaresEndpoints(const Texels& px, const int* members, int count, int firstChannel, int channels,
                           const uint8_t* indices, const uint8_t* weights, float e0[4], float e1[4]) {
    // Each texel is modelled as a * e0 + w * e1 with a = 1 - w. These sums are the normal
    // equations of that fit; the 2x2 matrix is shared by all channels and only the right-hand
    // sides differ.
    float aa = 0, ab = 0, bb = 0;
    float ap[4] = {}, bp[4] = {};
    for (int i = 0; i < count; ++i) {
        const float w = float(weights[indices[i]]) / 64.0f;
        const float a = 1.0f - w;
        aa += a * a;
        ab += a * w;
        bb += w * w;
        for (int c = 0; c < channels; ++c) {
            ap[c] += a * float(px[members[i]][firstChannel + c]);
            bp[c] += w * float(px[members[i]][firstChannel + c]);
        }
    }
    const float det = aa * bb - ab * ab;
    // The determinant vanishes when every member has the same weight, since one point on the line
    // cannot fix two ends. With two texels at weights 0 and 64 it is 1, and the solution is the
    // two texels themselves.
    if (std::fabs(det) < 1e-6f) return false;
    for (int c = 0; c < channels; ++c) {
        // The result is neither quantised nor guaranteed to improve the block. Callers pass it to
        // a Try function, which assigns fresh indices and keeps it only when the error drops.
        e0[c] = std::clamp((bb * ap[c] - ab * bp[c]) / det, 0.0f, 255.0f);
        e1[c] = std::clamp((aa * bp[c] - ab * ap[c]) / det, 0.0f, 255.0f);
    }
    return true;
}

// The identity list lets the one-subset modes share the helpers that take a member list; position
// i is then texel i.
constexpr int kAllTexels[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// ---- Mode 6: one subset, RGBA 7 bits and a p-bit per endpoint, 4-bit indices ------------------

struct Mode6Result {
    int q[2][4];   // 7-bit endpoint values
    int p[2];      // p-bits
    uint8_t indices[16];
    // Starts at the maximum, so the first candidate tried replaces it. The other result structs
    // rely on the same start value.
    uint32_t error = UINT32_MAX;
};

// The 7-bit values of one endpoint with p-bit p: the 8-bit value 2q + p nearest to each channel.
void QuantiseMode6(const float e[4], int p, int q[4], int value[4]) {
    for (int c = 0; c < 4; ++c) {
        // The p-bit decides whether the value is even or odd. For 100, p = 0 gives q 50 and value
        // 100, while p = 1 gives q 50 and value 101. 255 is reachable only with p = 1 and 0 only
        // with p = 0; the clamp turns 255 with p = 0 into 254.
        q[c] = std::clamp(int(std::lround((e[c] - float(p)) * 0.5f)), 0, 127);
        value[c] = (q[c] << 1) | p;
    }
}

// One p-bit serves all four channels of an endpoint, so the choice between even and odd needs
// their summed error.
float EndpointError(const float e[4], const int value[4]) {
    float error = 0.0f;
    for (int c = 0; c < 4; ++c) error += (float(value[c]) - e[c]) * (float(value[c]) - e[c]);
    return error;
}

// Evaluates endpoints with both p-bits chosen by the caller (or by endpoint error when -1).
void TryMode6(const Texels& px, const float e0[4], const float e1[4], int p0, int p1, Mode6Result& best) {
    Mode6Result r;
    int v0[4], v1[4];
    const float* ends[2] = {e0, e1};
    int* values[2] = {v0, v1};
    const int forced[2] = {p0, p1};
    for (int e = 0; e < 2; ++e) {
        // Each endpoint is settled separately: a forced p-bit is used as it is, otherwise both are
        // quantised and the closer one wins, with ties going to 0.
        if (forced[e] >= 0) {
            r.p[e] = forced[e];
            QuantiseMode6(ends[e], r.p[e], r.q[e], values[e]);
            continue;
        }
        int qa[4], va[4], qb[4], vb[4];
        QuantiseMode6(ends[e], 0, qa, va);
        QuantiseMode6(ends[e], 1, qb, vb);
        const bool odd = EndpointError(ends[e], vb) < EndpointError(ends[e], va);
        r.p[e] = odd ? 1 : 0;
        std::memcpy(r.q[e], odd ? qb : qa, sizeof qa);
        std::memcpy(values[e], odd ? vb : va, sizeof va);
    }
    // The values 2q + p already have 8 bits, so unlike in the other modes no widening is needed
    // before the palette is built.
    r.error = AssignIndices(px, kAllTexels, 16, 0, 4, v0, v1, kWeights4, 16, r.indices);
    if (r.error < best.error) best = r;
}

// Tries the ends of the principal axis, then the mean, then refines the best candidate by least
// squares. `best` is replaced only by a smaller error, so the order of the tries affects ties
// alone.
Mode6Result EncodeMode6(const Texels& px) {
    // Opaque blocks stay opaque and fully transparent ones transparent: both p-bits must then
    // match the alpha's lowest bit.
    int alphaMin = 255, alphaMax = 0;
    for (int i = 0; i < 16; ++i) {
        alphaMin = std::min(alphaMin, px[i][3]);
        alphaMax = std::max(alphaMax, px[i][3]);
    }
    // Alpha 255 throughout forces p = 1, because 2 x 127 + 1 = 255; alpha 0 throughout forces p =
    // 0. Anything else leaves -1, a free choice.
    const int forcedP = (alphaMin == alphaMax && (alphaMin == 0 || alphaMin == 255)) ? (alphaMin & 1) : -1;

    float mean[4], axis[4], e0[4], e1[4];
    PrincipalAxis(px, kAllTexels, 16, 4, mean, axis);
    EndpointsAlongAxis(px, kAllTexels, 16, 4, mean, axis, e0, e1);
    Mode6Result best;
    TryMode6(px, e0, e1, forcedP, forcedP, best);
    // The block's mean as both endpoints bounds the error of any block by its spread.
    TryMode6(px, mean, mean, forcedP, forcedP < 0 ? -1 : forcedP, best);
    if (forcedP < 0) {
        // Opposite p-bits make the two ends neighbouring values around the mean, such as 100 and
        // 101 for a mean of 100, so a nearly flat block gets a tiny gradient in place of a single
        // colour.
        for (int p0 = 0; p0 < 2; ++p0) TryMode6(px, mean, mean, p0, 1 - p0, best);
    }
    for (int round = 0; round < 2 && best.error > 0; ++round) {
        float l0[4], l1[4];
        // Happens when all texels share one index; there is nothing to refine then.
        if (!LeastSquaresEndpoints(px, kAllTexels, 16, 0, 4, best.indices, kWeights4, l0, l1)) break;
        const uint32_t before = best.error;
        if (forcedP >= 0) {
            TryMode6(px, l0, l1, forcedP, forcedP, best);
        } else {
            TryMode6(px, l0, l1, -1, -1, best);
            // The p-bits nearest to the endpoints are not necessarily the best for the block, so
            // all four pairs are measured as well. Bit 0 of p is the first end's p-bit and bit 1
            // the second's.
            for (int p = 0; p < 4; ++p) TryMode6(px, l0, l1, p & 1, p >> 1, best);
        }
        // Without a gain the indices are unchanged, and another round would solve for the same
        // endpoints again.
        if (best.error >= before) break;
    }
    return best;
}

void PackMode6(const Mode6Result& r, uint8_t block[16]) {
    // Works on copies, since the anchor swap below changes endpoints and indices while the
    // caller's result stays const.
    int q[2][4], p[2];
    uint8_t indices[16];
    std::memcpy(q, r.q, sizeof q);
    std::memcpy(p, r.p, sizeof p);
    std::memcpy(indices, r.indices, sizeof indices);
    // The anchor texel's index has no top bit: swap the ends when it would need one.
    if (indices[0] & 8) {
        std::swap(q[0], q[1]);
        std::swap(p[0], p[1]);
        // Mirroring keeps every colour because the weights are symmetric: index 9 (weight 38)
        // becomes 6 (weight 26) with the ends exchanged. Index 0 also drops below 8, as its
        // three-bit field needs.
        for (uint8_t& index : indices) index = uint8_t(15 - index);
    }
    std::memset(block, 0, 16);
    BitWriter w{block};
    // A mode is stored as that many zero bits followed by a one, so mode 6 takes seven bits.
    w.Write(1u << 6, 7);
    // Channel by channel, both ends together: the same order in which DecodeBC7Block reads them.
    for (int c = 0; c < 4; ++c) {
        w.Write(uint32_t(q[0][c]), 7);
        w.Write(uint32_t(q[1][c]), 7);
    }
    w.Write(uint32_t(p[0]), 1);
    w.Write(uint32_t(p[1]), 1);
    for (int i = 0; i < 16; ++i) w.Write(indices[i], i == 0 ? 3 : 4);
}

// ---- Mode 1: two subsets, RGB 6 bits and a shared p-bit per subset, 3-bit indices -------------

struct Mode1Result {
    int partition = 0;
    int q[2][2][3]; // subset, endpoint, channel: 6-bit values
    int p[2];
    uint8_t indices[16];
    uint32_t error = UINT32_MAX;
};

// The partitions ranked by how well a line fits each subset (the spread left off each subset's
// main axis), best first; only the first `keep` are returned.
void RankPartitions(const Texels& px, int keep, int* out) {
    // Per texel: r, g, b and their six products, so a subset's moments are sums.
    float moments[16][9];
    // The sums over all texels allow subset 0 to be obtained by subtraction, so only the texels of
    // subset 1 are added up per partition.
    float total[9] = {};
    for (int i = 0; i < 16; ++i) {
        const float r = float(px[i][0]), g = float(px[i][1]), b = float(px[i][2]);
        const float m[9] = {r, g, b, r * r, g * g, b * b, r * g, r * b, g * b};
        for (int k = 0; k < 9; ++k) {
            moments[i][k] = m[k];
            total[k] += m[k];
        }
    }
    float scores[64];
    for (int partition = 0; partition < 64; ++partition) {
        float sums[2][9] = {};
        int counts[2] = {0, 0};
        const uint16_t mask = kPartition2[partition];
        for (int i = 0; i < 16; ++i) {
            if (!((mask >> i) & 1)) continue;
            ++counts[1];
            for (int k = 0; k < 9; ++k) sums[1][k] += moments[i][k];
        }
        // Every mask is non-zero with bit 0 clear, so both subsets hold at least one texel and the
        // divisions by n below are defined.
        counts[0] = 16 - counts[1];
        for (int k = 0; k < 9; ++k) sums[0][k] = total[k] - sums[1][k];
        float score = 0.0f;
        for (int s = 0; s < 2; ++s) {
            const float n = float(counts[s]);
            const float* m = sums[s];
            // The covariance comes straight from the moments as sum(x * y) - n * mean(x) *
            // mean(y). For the values 10 and 20 that is 500 - 2 x 225 = 50, the same as 25 + 25
            // around the mean.
            const float mr = m[0] / n, mg = m[1] / n, mb = m[2] / n;
            const float c[3][3] = {{m[3] - n * mr * mr, m[6] - n * mr * mg, m[7] - n * mr * mb},
                                   {m[6] - n * mr * mg, m[4] - n * mg * mg, m[8] - n * mg * mb},
                                   {m[7] - n * mr * mb, m[8] - n * mg * mb, m[5] - n * mb * mb}};
            // The trace is the subset's whole spread. The power steps below estimate the part
            // along its main axis, and what remains is the error that no choice of endpoints on a
            // line can remove.
            const float trace = c[0][0] + c[1][1] + c[2][2];
            float v[3] = {1.0f, 1.0f, 1.0f};
            float lambda = 0.0f;
            for (int step = 0; step < 4; ++step) {
                float next[3];
                for (int a = 0; a < 3; ++a) next[a] = c[a][0] * v[0] + c[a][1] * v[1] + c[a][2] * v[2];
                const float length = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
                // The length serves as a divisor next, so a vanishing vector ends the steps with
                // the last lambda, which is 0 if this is the first step.
                if (length < 1e-9f) break;
                lambda = length;
                for (int a = 0; a < 3; ++a) v[a] = next[a] / length;
            }
            // Rounding can push the estimate slightly above the trace; the clamp stops such a
            // subset from lowering the score.
            score += std::max(0.0f, trace - lambda);
        }
        scores[partition] = score;
    }
    int order[64];
    for (int i = 0; i < 64; ++i) order[i] = i;
    // Only the first `keep` places are put in order, so `keep` must not exceed 64.
    std::partial_sort(order, order + keep, order + 64, [&](int a, int b) { return scores[a] < scores[b]; });
    for (int i = 0; i < keep; ++i) out[i] = order[i];
}

// One subset of mode 1: endpoints of 6 bits with a shared p-bit (7-bit values widened to 8).
struct SubsetFit {
    int q[2][3];
    int p = 0;
    uint32_t error = UINT32_MAX;
    uint8_t indices[16];
};

void TryMode1Subset(const Texels& px, const int* members, int count, const float e0[3], const float e1[3],
                    SubsetFit& best) {
    // Both ends share the p-bit, so it cannot be chosen per endpoint as in mode 6. Both values are
    // tried over the whole subset.
    for (int p = 0; p < 2; ++p) {
        SubsetFit fit;
        fit.p = p;
        int v0[4] = {}, v1[4] = {};
        for (int c = 0; c < 3; ++c) {
            // Scales to 7 bits first, then takes off the p-bit. For 200 with p = 1: 99.6 - 1
            // halves to 49.3, so q is 49, the 7-bit value is 99 and it widens to 199.
            fit.q[0][c] = std::clamp(int(std::lround((e0[c] / 255.0f * 127.0f - float(p)) * 0.5f)), 0, 63);
            fit.q[1][c] = std::clamp(int(std::lround((e1[c] / 255.0f * 127.0f - float(p)) * 0.5f)), 0, 63);
            v0[c] = Expand((fit.q[0][c] << 1) | p, 7);
            v1[c] = Expand((fit.q[1][c] << 1) | p, 7);
        }
        fit.error = AssignIndices(px, members, count, 0, 3, v0, v1, kWeights3, 8, fit.indices);
        if (fit.error < best.error) best = fit;
    }
}

// Fits the axis ends, then makes one least-squares refinement unless the fit is already exact. The
// returned indices follow `members`, not texel numbers.
SubsetFit FitMode1Subset(const Texels& px, const int* members, int count) {
    float mean[4], axis[4], e0[4], e1[4];
    PrincipalAxis(px, members, count, 3, mean, axis);
    EndpointsAlongAxis(px, members, count, 3, mean, axis, e0, e1);
    SubsetFit best;
    TryMode1Subset(px, members, count, e0, e1, best);
    float l0[4], l1[4];
    if (best.error > 0 && LeastSquaresEndpoints(px, members, count, 0, 3, best.indices, kWeights3, l0, l1))
        TryMode1Subset(px, members, count, l0, l1, best);
    return best;
}

Mode1Result EncodeMode1(const Texels& px, int candidates) {
    // Mode 1 has no alpha: every texel decodes opaque.
    uint32_t alphaError = 0;
    // This cost is the same for every partition and so does not affect which one wins, but it
    // keeps the total comparable with modes that store alpha. A single texel with alpha 250 adds
    // 25.
    for (int i = 0; i < 16; ++i) alphaError += uint32_t((255 - px[i][3]) * (255 - px[i][3]));
    int partitions[64];
    RankPartitions(px, candidates, partitions);
    Mode1Result best;
    for (int k = 0; k < candidates; ++k) {
        const int partition = partitions[k];
        int members[2][16], counts[2] = {0, 0};
        for (int i = 0; i < 16; ++i) {
            const int s = (kPartition2[partition] >> i) & 1;
            members[s][counts[s]++] = i;
        }
        Mode1Result r;
        r.partition = partition;
        r.error = alphaError;
        for (int s = 0; s < 2; ++s) {
            const SubsetFit fit = FitMode1Subset(px, members[s], counts[s]);
            std::memcpy(r.q[s], fit.q, sizeof fit.q);
            r.p[s] = fit.p;
            // Carries the indices from list positions back to texel positions, which is how
            // PackMode1 reads them.
            for (int i = 0; i < counts[s]; ++i) r.indices[members[s][i]] = fit.indices[i];
            r.error += fit.error;
        }
        if (r.error < best.error) best = r;
    }
    return best;
}

void PackMode1(const Mode1Result& r, uint8_t block[16]) {
    int q[2][2][3];
    uint8_t indices[16];
    std::memcpy(q, r.q, sizeof q);
    std::memcpy(indices, r.indices, sizeof indices);
    const int anchors[2] = {0, kAnchor2[r.partition]};
    for (int s = 0; s < 2; ++s) {
        // Bit 4 is the top bit of a 3-bit index, and the anchor has no room for it. Each subset is
        // checked on its own because each has its own endpoints and anchor.
        if (!(indices[anchors[s]] & 4)) continue;
        // The p-bit is not swapped: both ends of the subset share it. Below, only this subset's
        // indices are mirrored, for example 6 to 1 (weights 55 and 9).
        std::swap(q[s][0], q[s][1]);
        for (int i = 0; i < 16; ++i)
            if (SubsetOf(2, r.partition, i) == s) indices[i] = uint8_t(7 - indices[i]);
    }
    std::memset(block, 0, 16);
    BitWriter w{block};
    w.Write(1u << 1, 2);
    w.Write(uint32_t(r.partition), 6);
    // Channel, then subset, then endpoint; the nesting must match the decoder's reading order.
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < 2; ++s)
            for (int e = 0; e < 2; ++e) w.Write(uint32_t(q[s][e][c]), 6);
    w.Write(uint32_t(r.p[0]), 1);
    w.Write(uint32_t(r.p[1]), 1);
    // Two anchors of 2 bits and fourteen indices of 3 bits make 46, which fills the block to 128
    // bits.
    for (int i = 0; i < 16; ++i) w.Write(indices[i], IsAnchor(2, r.partition, i) ? 2 : 3);
}

// ---- Mode 5: one subset, RGB 7 bits and alpha 8 bits with their own 2-bit indices, and a
// rotation that lets any one channel take the alpha's place -----------------------------------

struct Mode5Result {
    // 0 leaves the channels alone; 1, 2 and 3 exchange red, green or blue with alpha.
    int rotation = 0;
    int qc[2][3]; // 7-bit colour endpoints
    int qa[2];    // 8-bit alpha endpoints
    uint8_t colourIndices[16];
    uint8_t alphaIndices[16];
    uint32_t error = UINT32_MAX;
};

struct ColourFit {
    int q[2][3];
    uint8_t indices[16];
    uint32_t error = UINT32_MAX;
};

void TryMode5Colour(const Texels& px, const float e0[3], const float e1[3], ColourFit& best) {
    ColourFit fit;
    int v0[4] = {}, v1[4] = {};
    for (int c = 0; c < 3; ++c) {
        // Mode 5 has no p-bits, so the 7-bit value is rounded directly and widened: 200 becomes
        // 100, which decodes as 201.
        fit.q[0][c] = std::clamp(int(std::lround(e0[c] / 255.0f * 127.0f)), 0, 127);
        fit.q[1][c] = std::clamp(int(std::lround(e1[c] / 255.0f * 127.0f)), 0, 127);
        v0[c] = Expand(fit.q[0][c], 7);
        v1[c] = Expand(fit.q[1][c], 7);
    }
    fit.error = AssignIndices(px, kAllTexels, 16, 0, 3, v0, v1, kWeights2, 4, fit.indices);
    if (fit.error < best.error) best = fit;
}

struct AlphaFit {
    int q[2];
    uint8_t indices[16];
    uint32_t error = UINT32_MAX;
};

void TryMode5Alpha(const Texels& px, float a0, float a1, AlphaFit& best) {
    AlphaFit fit;
    fit.q[0] = std::clamp(int(std::lround(a0)), 0, 255);
    fit.q[1] = std::clamp(int(std::lround(a1)), 0, 255);
    // Alpha has the full 8 bits and needs no widening. Only entry 0 is read, because the call
    // below fits a single channel.
    const int v0[4] = {fit.q[0]}, v1[4] = {fit.q[1]};
    fit.error = AssignIndices(px, kAllTexels, 16, 3, 1, v0, v1, kWeights2, 4, fit.indices);
    if (fit.error < best.error) best = fit;
}

Mode5Result EncodeMode5Rotation(const Texels& source, int rotation) {
    Texels px;
    std::memcpy(px, source, sizeof px);
    // Swaps before fitting, so the "alpha" slot holds the chosen channel and gets its own
    // endpoints and indices. The squared error sums over the same four channels whatever their
    // order, so results for different rotations can be compared.
    if (rotation > 0)
        for (int i = 0; i < 16; ++i) std::swap(px[i][rotation - 1], px[i][3]);

    ColourFit colour;
    float mean[4], axis[4], e0[4], e1[4];
    PrincipalAxis(px, kAllTexels, 16, 3, mean, axis);
    EndpointsAlongAxis(px, kAllTexels, 16, 3, mean, axis, e0, e1);
    TryMode5Colour(px, e0, e1, colour);
    float l0[4], l1[4];
    if (colour.error > 0 && LeastSquaresEndpoints(px, kAllTexels, 16, 0, 3, colour.indices, kWeights2, l0, l1))
        TryMode5Colour(px, l0, l1, colour);

    AlphaFit alpha;
    int lo = 255, hi = 0;
    for (int i = 0; i < 16; ++i) {
        lo = std::min(lo, px[i][3]);
        hi = std::max(hi, px[i][3]);
    }
    // With a single channel the line's ends are simply the smallest and largest value, so no axis
    // is needed.
    TryMode5Alpha(px, float(lo), float(hi), alpha);
    if (alpha.error > 0 && LeastSquaresEndpoints(px, kAllTexels, 16, 3, 1, alpha.indices, kWeights2, l0, l1))
        TryMode5Alpha(px, l0[0], l1[0], alpha);

    Mode5Result r;
    r.rotation = rotation;
    std::memcpy(r.qc, colour.q, sizeof colour.q);
    std::memcpy(r.qa, alpha.q, sizeof alpha.q);
    std::memcpy(r.colourIndices, colour.indices, 16);
    std::memcpy(r.alphaIndices, alpha.indices, 16);
    r.error = colour.error + alpha.error;
    return r;
}

Mode5Result EncodeMode5(const Texels& px) {
    Mode5Result best;
    for (int rotation = 0; rotation < 4; ++rotation) {
        Mode5Result r = EncodeMode5Rotation(px, rotation);
        // On equal error the lower rotation is kept.
        if (r.error < best.error) best = r;
    }
    return best;
}

void PackMode5(const Mode5Result& r, uint8_t block[16]) {
    int qc[2][3], qa[2];
    uint8_t ci[16], ai[16];
    std::memcpy(qc, r.qc, sizeof qc);
    std::memcpy(qa, r.qa, sizeof qa);
    std::memcpy(ci, r.colourIndices, 16);
    std::memcpy(ai, r.alphaIndices, 16);
    // Colour and alpha have separate endpoints and indices, so either may be swapped without the
    // other. Bit 2 is the top bit of a 2-bit index, which texel 0 has no room for in both sets.
    if (ci[0] & 2) {
        std::swap(qc[0], qc[1]);
        for (uint8_t& index : ci) index = uint8_t(3 - index);
    }
    if (ai[0] & 2) {
        std::swap(qa[0], qa[1]);
        for (uint8_t& index : ai) index = uint8_t(3 - index);
    }
    std::memset(block, 0, 16);
    BitWriter w{block};
    w.Write(1u << 5, 6);
    w.Write(uint32_t(r.rotation), 2);
    for (int c = 0; c < 3; ++c) {
        w.Write(uint32_t(qc[0][c]), 7);
        w.Write(uint32_t(qc[1][c]), 7);
    }
    w.Write(uint32_t(qa[0]), 8);
    w.Write(uint32_t(qa[1]), 8);
    // Each index set takes 1 + 15 x 2 = 31 bits, all the colour indices before the alpha ones.
    for (int i = 0; i < 16; ++i) w.Write(ci[i], i == 0 ? 1 : 2);
    for (int i = 0; i < 16; ++i) w.Write(ai[i], i == 0 ? 1 : 2);
}

// Mode 5 endpoints whose one-third mix (weight 21) is exactly a given 8-bit value: every value
// has such a pair, so a block of one colour is encoded without loss.
struct SingleColourTable {
    uint8_t q[256][2];
    SingleColourTable() {
        for (int c = 0; c < 256; ++c) {
            int bestError = 256;
            // The condition on bestError ends the outer loop once a pair is exact, as the break
            // does for the inner one.
            for (int q0 = 0; q0 < 128 && bestError > 0; ++q0)
                for (int q1 = 0; q1 < 128; ++q1) {
                    // Weight 21 is entry 1 of the 2-bit weights, so it must agree with the colour
                    // index EncodeFlatMode5 writes. For the value 1 the search stops at q0 = 0 and
                    // q1 = 1, which widens to 2: (21 x 2 + 32) >> 6 = 1.
                    const int error = std::abs(Interpolate(Expand(q0, 7), Expand(q1, 7), 21) - c);
                    if (error < bestError) {
                        bestError = error;
                        q[c][0] = uint8_t(q0);
                        q[c][1] = uint8_t(q1);
                        if (error == 0) break;
                    }
                }
        }
    }
};

const SingleColourTable& SingleColour() {
    // Built by the first caller. C++ makes the initialisation of a local static thread-safe, and
    // the table is only read afterwards.
    static const SingleColourTable table;
    return table;
}

// Reads texel 0 alone, so the caller must have checked that all sixteen are equal.
Mode5Result EncodeFlatMode5(const Texels& px) {
    const SingleColourTable& table = SingleColour();
    Mode5Result r;
    for (int c = 0; c < 3; ++c) {
        r.qc[0][c] = table.q[px[0][c]][0];
        r.qc[1][c] = table.q[px[0][c]][1];
    }
    // Alpha is stored exactly in 8 bits; with equal ends any index yields it.
    r.qa[0] = r.qa[1] = px[0][3];
    // Index 1 selects the weight the table was built for. Its top bit is clear, so PackMode5 does
    // not exchange the ends, which would move the colour to another weight only if the indices
    // stayed put.
    std::memset(r.colourIndices, 1, 16);
    std::memset(r.alphaIndices, 0, 16);
    r.error = 0;
    return r;
}

void LoadTexels(const uint8_t rgba[64], Texels& px) {
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) px[i][c] = rgba[i * 4 + c];
}

// Below this block error (two steps per channel and texel, root mean square) mode 6 is kept as it
// is; above it modes 1 and 5 are tried as well.
constexpr uint32_t kGoodEnoughError = 256;

} // namespace

void DecodeBC7Block(const uint8_t block[16], uint8_t rgba[64]) {
    // The mode is the number of zero bits below the lowest set bit of the first byte; 0x40 gives
    // mode 6.
    int mode = 0;
    while (mode < 8 && !(block[0] & (1 << mode))) ++mode;
    // A first byte of zero names no mode; the block decodes to zero in every channel, alpha
    // included.
    if (mode == 8) {
        std::memset(rgba, 0, 64);
        return;
    }
    const ModeInfo& m = kModes[mode];
    // Starts just past the mode prefix. From here on the order of the reads is the block's layout,
    // so no read may be moved or left out, even where its width is 0.
    BitReader r{block, uint32_t(mode + 1)};
    const int partition = r.Read(m.partitionBits);
    const int rotation = r.Read(m.rotationBits);
    const int indexSelection = r.Read(m.indexSelectionBits);

    int endpoints[3][2][4] = {};
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e) endpoints[s][e][c] = r.Read(m.colourBits);
    if (m.alphaBits)
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e) endpoints[s][e][3] = r.Read(m.alphaBits);
    int colourBits = m.colourBits, alphaBits = m.alphaBits;
    if (m.endpointPBits || m.sharedPBits) {
        for (int s = 0; s < m.subsets; ++s) {
            // A shared p-bit is read once, before the loop over the ends; otherwise each end reads
            // its own.
            int shared = m.sharedPBits ? r.Read(1) : 0;
            for (int e = 0; e < 2; ++e) {
                const int p = m.sharedPBits ? shared : r.Read(1);
                // The p-bit becomes the new lowest bit of every channel, which is why the widths
                // grow by one below. In modes without alpha the shifted alpha is discarded and
                // replaced by 255.
                for (int c = 0; c < 4; ++c) endpoints[s][e][c] = (endpoints[s][e][c] << 1) | p;
            }
        }
        ++colourBits;
        if (alphaBits) ++alphaBits;
    }
    for (int s = 0; s < m.subsets; ++s)
        for (int e = 0; e < 2; ++e) {
            for (int c = 0; c < 3; ++c) endpoints[s][e][c] = Expand(endpoints[s][e][c], colourBits);
            endpoints[s][e][3] = alphaBits ? Expand(endpoints[s][e][3], alphaBits) : 255;
        }

    int indices[16], indices2[16] = {};
    for (int i = 0; i < 16; ++i) indices[i] = r.Read(m.indexBits - (IsAnchor(m.subsets, partition, i) ? 1 : 0));
    // The modes with a second index set have one subset, so texel 0 is its only anchor.
    if (m.index2Bits)
        for (int i = 0; i < 16; ++i) indices2[i] = r.Read(m.index2Bits - (i == 0 ? 1 : 0));

    for (int i = 0; i < 16; ++i) {
        const int s = SubsetOf(m.subsets, partition, i);
        int colourWeight, alphaWeight;
        if (!m.index2Bits) {
            colourWeight = alphaWeight = WeightsFor(m.indexBits)[indices[i]];
        } else if (!indexSelection) {
            colourWeight = WeightsFor(m.indexBits)[indices[i]];
            alphaWeight = WeightsFor(m.index2Bits)[indices2[i]];
        } else {
            // The selection bit, present in mode 4 only, exchanges the roles: colour takes the
            // 3-bit indices and alpha the 2-bit ones.
            colourWeight = WeightsFor(m.index2Bits)[indices2[i]];
            alphaWeight = WeightsFor(m.indexBits)[indices[i]];
        }
        uint8_t* out = rgba + i * 4;
        for (int c = 0; c < 3; ++c) out[c] = uint8_t(Interpolate(endpoints[s][0][c], endpoints[s][1][c], colourWeight));
        out[3] = uint8_t(Interpolate(endpoints[s][0][3], endpoints[s][1][3], alphaWeight));
        // Undoes the encoder's channel swap. It has to come after the interpolation, because until
        // then the slots use the colour and alpha weights of the rotated layout.
        if (rotation > 0) std::swap(out[rotation - 1], out[3]);
    }
}

void EncodeBC7BlockMode(const uint8_t rgba[64], uint8_t block[16], int mode) {
    Texels px;
    LoadTexels(rgba, px);
    // Searches all 64 partitions here, where EncodeBC7Block tries four. Any mode number other than
    // 1 or 5 falls through to mode 6.
    if (mode == 1) PackMode1(EncodeMode1(px, 64), block);
    else if (mode == 5) PackMode5(EncodeMode5(px), block);
    else PackMode6(EncodeMode6(px), block);
}

void EncodeBC7Block(const uint8_t rgba[64], uint8_t block[16]) {
    Texels px;
    LoadTexels(rgba, px);
    // Compares the block with itself shifted by one texel: when 60 bytes match, each texel equals
    // the next and so all sixteen are equal.
    if (std::memcmp(rgba, rgba + 4, 60) == 0) { // one colour
        PackMode5(EncodeFlatMode5(px), block);
        return;
    }
    const Mode6Result six = EncodeMode6(px);
    // Most of the cost lies in the further searches, so a good mode 6 result ends the work here.
    if (six.error <= kGoodEnoughError) {
        PackMode6(six, block);
        return;
    }
    bool opaque = true;
    for (int i = 0; i < 16; ++i) opaque = opaque && px[i][3] == 255;
    const Mode5Result five = EncodeMode5(px);
    // If mode 1 is not tried, its error stays at the maximum and it cannot win the comparison
    // below.
    Mode1Result one;
    if (opaque) one = EncodeMode1(px, 4);
    // Mode 6 wins ties against both others, and mode 1 wins a tie against mode 5.
    if (one.error < six.error && one.error <= five.error) PackMode1(one, block);
    else if (five.error < six.error) PackMode5(five, block);
    else PackMode6(six, block);
}

} // namespace nyra::asset
