/*
 * Converts 4 x 4 texel blocks between RGBA8 and the ETC2 colour and EAC alpha formats, with each
 * 8-byte half handled as one big-endian 64-bit word. Decoding picks a mode from the differential
 * bit and from which colour sum overflows, then paints the texels through the two index planes.
 * Colour encoding passes one running best candidate through the mode searches, and a mode replaces
 * it only with a strictly smaller squared error. The split into two colour groups has to precede
 * the T and H searches, which take their bases from its means. The encoders measure errors on the
 * colours the decoder would produce, so changes to tables, rounding or bit positions must be made
 * on both sides.
 */
#include "asset/Etc2Codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nyra::asset {
namespace {

// ---- The format's tables -------------------------------------------------------------------

// Modifiers of the individual and differential modes: pixel index (msb, lsb) 0..3 gives
// +a, +b, -a, -b.
constexpr int kEtc1Modifiers[8][4] = {{2, 8, -2, -8},     {5, 17, -5, -17},   {9, 29, -9, -29},
                                      {13, 42, -13, -42}, {18, 60, -18, -60}, {24, 80, -24, -80},
                                      {33, 106, -33, -106}, {47, 183, -47, -183}};

// Distances of the T and H modes.
constexpr int kEtc2Distances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// In each row the first four entries are the negative side and index 3 and index 7 are the two
// extremes. EncodeAlpha reads the span of a row from those two places, and it also counts on row
// 13 holding 0 at index 4.
constexpr int kEacModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
};

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// The expanders repeat the top bits in the freed low bits, so 0 stays 0 and the largest code
// becomes exactly 255. Five bits of 12 give 96 | 3 = 99, and 31 gives 248 | 7 = 255.
int Expand4(int v) { return (v << 4) | v; }
int Expand5(int v) { return (v << 3) | (v >> 2); }
int Expand6(int v) { return (v << 2) | (v >> 4); }
int Expand7(int v) { return (v << 1) | (v >> 6); }
// Reads three bits as two's complement: 3 stays 3, 4 becomes -4 and 7 becomes -1. The encoder
// writes the same form with delta & 7.
int Signed3(int v) { return v >= 4 ? v - 8 : v; }

// Byte 0 lands in bits 63..56, so the bit positions used below do not depend on the byte order of
// the machine.
uint64_t ReadBigEndian(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void WriteBigEndian(uint64_t v, uint8_t* p) {
    for (int i = 7; i >= 0; --i) {
        p[i] = uint8_t(v & 0xFF);
        v >>= 8;
    }
}

// The bits come back shifted down to position 0. The width must stay below 64, since the mask is
// made by shifting a 64-bit one by it.
uint64_t Field(uint64_t word, int low, int bits) { return (word >> low) & ((uint64_t(1) << bits) - 1); }

// Texel k of the index planes is column-major: k = x * 4 + y.
int TexelIndex(uint64_t word, int x, int y) {
    // The index is split over two planes, its high bit 16 places above its low bit. Texel (1, 2)
    // has k = 6, so its index is bit 22 times two plus bit 6. IndexBits is the exact inverse.
    const int k = x * 4 + y;
    return int(((word >> (16 + k)) & 1) << 1 | ((word >> k) & 1));
}

// ---- Decoding --------------------------------------------------------------------------------

void WritePaint(uint8_t* rgba, int x, int y, const int colour[3]) {
    uint8_t* out = rgba + (y * 4 + x) * 4;
    out[0] = uint8_t(colour[0]);
    out[1] = uint8_t(colour[1]);
    out[2] = uint8_t(colour[2]);
    // Colour decoding makes the texel opaque, so an alpha block has to be decoded after the colour
    // block and not before it.
    out[3] = 255;
}

// Serves both the individual and the differential mode, which differ only in how the two bases
// were read. The choice of half here must agree with HalfTexels, or the encoder would fit one set
// of texels and the decoder paint another.
void DecodeSubblocks(uint64_t w, const int base1[3], const int base2[3], uint8_t* rgba) {
    const int table1 = int(Field(w, 37, 3)), table2 = int(Field(w, 34, 3));
    const bool flip = Field(w, 32, 1) != 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool second = flip ? y >= 2 : x >= 2;
            const int* base = second ? base2 : base1;
            const int modifier = kEtc1Modifiers[second ? table2 : table1][TexelIndex(w, x, y)];
            const int colour[3] = {Clamp255(base[0] + modifier), Clamp255(base[1] + modifier), Clamp255(base[2] + modifier)};
            WritePaint(rgba, x, y, colour);
        }
}

void DecodePaints(uint64_t w, const int paints[4][3], uint8_t* rgba) {
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) WritePaint(rgba, x, y, paints[TexelIndex(w, x, y)]);
}

void DecodeT(uint64_t w, uint8_t* rgba) {
    // Red of the first base is split around bit 58. That bit and bits 63..61 carry no colour: the
    // encoder sets them so that the red sum overflows, which is how the block was recognised as T.
    const int r1 = int(Field(w, 59, 2) << 2 | Field(w, 56, 2)), g1 = int(Field(w, 52, 4)), b1 = int(Field(w, 48, 4));
    const int r2 = int(Field(w, 44, 4)), g2 = int(Field(w, 40, 4)), b2 = int(Field(w, 36, 4));
    const int d = kEtc2Distances[Field(w, 34, 2) << 1 | Field(w, 32, 1)];
    const int base1[3] = {Expand4(r1), Expand4(g1), Expand4(b1)};
    const int base2[3] = {Expand4(r2), Expand4(g2), Expand4(b2)};
    int paints[4][3];
    for (int c = 0; c < 3; ++c) {
        // Paint 0 is the first base alone, while the other three lie on a line through the second
        // base. TryT builds its paints in the same order, because the stored indices refer to it.
        paints[0][c] = base1[c];
        paints[1][c] = Clamp255(base2[c] + d);
        paints[2][c] = base2[c];
        paints[3][c] = Clamp255(base2[c] - d);
    }
    DecodePaints(w, paints, rgba);
}

void DecodeH(uint64_t w, uint8_t* rgba) {
    const int r1 = int(Field(w, 59, 4));
    const int g1 = int(Field(w, 56, 3) << 1 | Field(w, 52, 1));
    const int b1 = int(Field(w, 51, 1) << 3 | Field(w, 47, 3));
    const int r2 = int(Field(w, 43, 4)), g2 = int(Field(w, 39, 4)), b2 = int(Field(w, 35, 4));
    // The lowest bit of the distance index is not stored but follows from the order of the two
    // bases, compared as 12-bit numbers. Bases 0x222 and 0x111 give 1, the same two swapped give
    // 0, and equal bases give 1.
    const int order = ((r1 << 8) | (g1 << 4) | b1) >= ((r2 << 8) | (g2 << 4) | b2) ? 1 : 0;
    const int d = kEtc2Distances[Field(w, 34, 1) << 2 | Field(w, 32, 1) << 1 | uint64_t(order)];
    const int base1[3] = {Expand4(r1), Expand4(g1), Expand4(b1)};
    const int base2[3] = {Expand4(r2), Expand4(g2), Expand4(b2)};
    int paints[4][3];
    for (int c = 0; c < 3; ++c) {
        paints[0][c] = Clamp255(base1[c] + d);
        paints[1][c] = Clamp255(base1[c] - d);
        paints[2][c] = Clamp255(base2[c] + d);
        paints[3][c] = Clamp255(base2[c] - d);
    }
    DecodePaints(w, paints, rgba);
}

struct PlanarColours {
    int o[3], h[3], v[3]; // 8-bit origin, horizontal and vertical colours
};

// The horizontal and vertical colours belong to x = 4 and y = 4, just outside the block, and the
// added 2 rounds the division by four. With O = 10, H = 50 and V = 10, texel (3, 0) gives (120 +
// 40 + 2) >> 2 = 40. The sum can leave the byte range: O = 255 with H = V = 0 gives -508 at (3,
// 3), so the clamp is needed.
int PlanarValue(const PlanarColours& p, int c, int x, int y) {
    return Clamp255((x * (p.h[c] - p.o[c]) + y * (p.v[c] - p.o[c]) + 4 * p.o[c] + 2) >> 2);
}

void DecodePlanar(uint64_t w, uint8_t* rgba) {
    PlanarColours p;
    p.o[0] = Expand6(int(Field(w, 57, 6)));
    p.o[1] = Expand7(int(Field(w, 56, 1) << 6 | Field(w, 49, 6)));
    // Blue of the origin lies in three pieces. The bits between them, 47..45 and 42, hold no
    // colour and are what the encoder uses to make the blue sum overflow. Green has seven bits in
    // this mode, red and blue six.
    p.o[2] = Expand6(int(Field(w, 48, 1) << 5 | Field(w, 43, 2) << 3 | Field(w, 39, 3)));
    p.h[0] = Expand6(int(Field(w, 34, 5) << 1 | Field(w, 32, 1)));
    p.h[1] = Expand7(int(Field(w, 25, 7)));
    p.h[2] = Expand6(int(Field(w, 19, 6)));
    p.v[0] = Expand6(int(Field(w, 13, 6)));
    p.v[1] = Expand7(int(Field(w, 6, 7)));
    p.v[2] = Expand6(int(Field(w, 0, 6)));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int colour[3] = {PlanarValue(p, 0, x, y), PlanarValue(p, 1, x, y), PlanarValue(p, 2, x, y)};
            WritePaint(rgba, x, y, colour);
        }
}

// ---- Encoding: shared ------------------------------------------------------------------------

using Texels = int[16][4]; // row by row

// A word together with its summed squared RGB error over the 16 texels. The starting error is
// above any real one, so the first mode tried always fills in a valid word.
struct Candidate {
    uint64_t word = 0;
    uint32_t error = UINT32_MAX;
};

// One texel costs at most 3 * 255 * 255 = 195075, so a whole block stays near 3.1 million and the
// 32-bit sums cannot overflow. Alpha has no part in it.
uint32_t ColourError(const int a[3], const int* b) {
    uint32_t e = 0;
    for (int c = 0; c < 3; ++c) {
        const int d = a[c] - b[c];
        e += uint32_t(d * d);
    }
    return e;
}

uint64_t IndexBits(int x, int y, int index) {
    const int k = x * 4 + y;
    return (uint64_t((index >> 1) & 1) << (16 + k)) | (uint64_t(index & 1) << k);
}

// ---- Individual and differential modes -------------------------------------------------------

// The texels of one half: the left and right 2 x 4 halves, or with flip the top and bottom 4 x 2.
void HalfTexels(bool flip, int half, int xs[8], int ys[8]) {
    // Entry i of xs and ys names the same texel as entry i of HalfFit::indices, so the arrays
    // filled here must also be the ones handed to PackHalves. Both halves have exactly eight
    // texels.
    int n = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int which = flip ? (y >= 2) : (x >= 2);
            if (which != half) continue;
            xs[n] = x;
            ys[n] = y;
            ++n;
        }
}

struct HalfFit {
    int table = 0;
    uint32_t error = UINT32_MAX;
    uint8_t indices[8];
};

// The best table and texel indices for one half around an 8-bit base colour.
HalfFit FitHalf(const Texels& px, const int xs[8], const int ys[8], const int base[3]) {
    // Without clamping a modifier m costs D + 2 m S + 3 m^2 per texel (d = base - texel, D the sum
    // of d^2, S the sum of d), so a table is judged by S alone; tables that would clamp some
    // channel are judged texel by texel on the clamped paints.
    int sums[8];
    // D of the formula above, which is shared by all the tables that do not clamp.
    uint32_t offset = 0;
    for (int i = 0; i < 8; ++i) {
        const int* p = px[ys[i] * 4 + xs[i]];
        int s = 0;
        for (int c = 0; c < 3; ++c) {
            const int d = base[c] - p[c];
            s += d;
            offset += uint32_t(d * d);
        }
        sums[i] = s;
    }
    const int low = std::min({base[0], base[1], base[2]});
    const int high = std::max({base[0], base[1], base[2]});
    HalfFit best;
    for (int table = 0; table < 8; ++table) {
        const int* mods = kEtc1Modifiers[table];
        HalfFit fit;
        fit.table = table;
        // mods[1] is the larger modifier, so this test covers all four paints in all three
        // channels. A grey base of 100 passes for the tables whose large modifier is at most 100;
        // those with 106 and 183 would go below 0 and take the slower path.
        if (low - mods[1] >= 0 && high + mods[1] <= 255) {
            // 3 m^2 + 2 m S is least for the m nearest -S / 3: the sign opposite to S, the large
            // modifier once |S| passes 3 (a + b) / 2.
            int64_t total = offset;
            const int split = 3 * (mods[0] + mods[1]);
            for (int i = 0; i < 8; ++i) {
                const int s = sums[i];
                // Indices 2 and 3 are the negative modifiers, used when the base is brighter than
                // the texel. With modifiers 2 and 8 the split is 30: a base 6 too bright in each
                // channel has S = 18, and 36 > 30 picks index 3, which is -8. The texel then costs
                // 108 + 192 - 288 = 12, the same as 3 * 2 * 2.
                const int index = (s > 0 ? 2 : 0) + (2 * std::abs(s) > split ? 1 : 0);
                const int m = mods[index];
                fit.indices[i] = uint8_t(index);
                total += 3 * m * m + 2 * m * s;
            }
            // Single terms may be negative, which is why the total is signed, but the finished
            // total equals a sum of squares and so fits the unsigned error.
            fit.error = uint32_t(total);
        } else {
            int paints[4][3];
            for (int m = 0; m < 4; ++m)
                for (int c = 0; c < 3; ++c) paints[m][c] = Clamp255(base[c] + mods[m]);
            fit.error = 0;
            // Stopping early leaves the later indices unset. That does no harm, because the loop
            // stops early only when the error has already reached the best one, and such a fit is
            // not kept below.
            for (int i = 0; i < 8 && fit.error < best.error; ++i) {
                const int* p = px[ys[i] * 4 + xs[i]];
                uint32_t texelBest = UINT32_MAX;
                for (int m = 0; m < 4; ++m) {
                    const uint32_t e = ColourError(paints[m], p);
                    if (e < texelBest) {
                        texelBest = e;
                        fit.indices[i] = uint8_t(m);
                    }
                }
                fit.error += texelBest;
            }
        }
        if (fit.error < best.error) best = fit;
    }
    return best;
}

// The mean of a half, and the base that fits its chosen modifiers best (the mean of texel minus
// modifier), both in 0..255.
void HalfMean(const Texels& px, const int xs[8], const int ys[8], float mean[3]) {
    for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (int i = 0; i < 8; ++i) sum += float(px[ys[i] * 4 + xs[i]][c]);
        mean[c] = sum / 8.0f;
    }
}

// Holds the table and indices fixed and solves for the base alone. Texel minus modifier can leave
// the byte range, for example 250 + 60, hence the clamp before the result is quantised again.
void RefinedBase(const Texels& px, const int xs[8], const int ys[8], const HalfFit& fit, float base[3]) {
    for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (int i = 0; i < 8; ++i)
            sum += float(px[ys[i] * 4 + xs[i]][c] - kEtc1Modifiers[fit.table][fit.indices[i]]);
        base[c] = std::clamp(sum / 8.0f, 0.0f, 255.0f);
    }
}

// Rounds to the nearest code of a field whose largest code is levels. A value of 100 with 31
// levels gives 12.16, so 12, which expands back to 99.
int Quantise(float value, int levels) { return std::clamp(int(std::lround(value * float(levels) / 255.0f)), 0, levels); }

// Eight texels times three channels times a squared error of 2 * 2, so 96 for one half.
constexpr uint32_t kRefineAbove = 8 * 3 * 4;

struct HalfChoice {
    int q[3];      // quantised base (4 or 5 bits)
    HalfFit fit;
};

// The half's best quantised base among the mean and the refined mean.
HalfChoice BestHalf(const Texels& px, const int xs[8], const int ys[8], int bits) {
    const int levels = (1 << bits) - 1;
    auto expand = [bits](int v) { return bits == 4 ? Expand4(v) : Expand5(v); };
    float mean[3];
    HalfMean(px, xs, ys, mean);
    HalfChoice best;
    best.fit.error = UINT32_MAX;
    float target[3] = {mean[0], mean[1], mean[2]};
    for (int round = 0; round < 2; ++round) {
        HalfChoice choice;
        int base[3];
        for (int c = 0; c < 3; ++c) {
            choice.q[c] = Quantise(target[c], levels);
            base[c] = expand(choice.q[c]);
        }
        choice.fit = FitHalf(px, xs, ys, base);
        // The second round may turn out worse than the first, since quantising can move the
        // refined base away from its target. Only a strict improvement replaces the earlier
        // choice, and the first round always sets it.
        if (choice.fit.error < best.fit.error) best = choice;
        // The base refined for the chosen modifiers is worth a second look only where the mean
        // leaves more than two steps per channel (root mean square).
        if (best.fit.error <= kRefineAbove) break;
        // Built from the best fit so far, whose table and indices give the modifiers to subtract.
        RefinedBase(px, xs, ys, best.fit, target);
    }
    return best;
}

// Fills the table, flip and index bits that both modes share. Bit 33 stays 0, which means
// individual mode; the differential caller sets it and each caller adds its own base colours.
uint64_t PackHalves(bool flip, const HalfFit fits[2], const int xs[2][8], const int ys[2][8]) {
    uint64_t word = uint64_t(fits[0].table) << 37 | uint64_t(fits[1].table) << 34 | uint64_t(flip ? 1 : 0) << 32;
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 8; ++i) word |= IndexBits(xs[h][i], ys[h][i], fits[h].indices[i]);
    return word;
}

void TryEtc1Modes(const Texels& px, Candidate& best) {
    for (int flip = 0; flip < 2; ++flip) {
        int xs[2][8], ys[2][8];
        HalfTexels(flip != 0, 0, xs[0], ys[0]);
        HalfTexels(flip != 0, 1, xs[1], ys[1]);

        // Differential: a 5-bit base and a 3-bit signed offset to the second. When the halves lie
        // too far apart the second base is pulled to the nearest reachable one.
        HalfChoice five[2] = {BestHalf(px, xs[0], ys[0], 5), BestHalf(px, xs[1], ys[1], 5)};
        bool reachable = true;
        for (int c = 0; c < 3; ++c) {
            // The offset is stored in three signed bits, so the range is lopsided: first codes of
            // 10 reach second codes 6 to 13.
            const int delta = five[1].q[c] - five[0].q[c];
            if (delta < -4 || delta > 3) reachable = false;
        }
        if (!reachable) {
            int base[3];
            for (int c = 0; c < 3; ++c) {
                five[1].q[c] = std::clamp(five[1].q[c], five[0].q[c] - 4, five[0].q[c] + 3);
                five[1].q[c] = std::clamp(five[1].q[c], 0, 31);
                base[c] = Expand5(five[1].q[c]);
            }
            // Moving the base makes the old table and indices stale, so this half is fitted again
            // before its error is compared.
            five[1].fit = FitHalf(px, xs[1], ys[1], base);
        }
        const uint32_t differentialError = five[0].fit.error + five[1].fit.error;
        if (differentialError < best.error) {
            const HalfFit fits[2] = {five[0].fit, five[1].fit};
            // Both bases lie in 0..31, so none of the three sums can overflow here. An overflow
            // would make the decoder read the block as T, H or planar.
            uint64_t word = PackHalves(flip != 0, fits, xs, ys) | uint64_t(1) << 33;
            for (int c = 0; c < 3; ++c) {
                const int delta = five[1].q[c] - five[0].q[c];
                // The mask keeps the low three bits of a negative offset: -3 is stored as 5, which
                // Signed3 turns back into -3.
                word |= uint64_t(five[0].q[c]) << (59 - 8 * c) | uint64_t(delta & 7) << (56 - 8 * c);
            }
            best = {word, differentialError};
        }
        // Individual: two 4-bit bases, for halves the differential cannot reach (where both
        // reach, the 5-bit bases are the finer ones).
        if (reachable) continue;
        const HalfChoice four[2] = {BestHalf(px, xs[0], ys[0], 4), BestHalf(px, xs[1], ys[1], 4)};
        const uint32_t individualError = four[0].fit.error + four[1].fit.error;
        // The best candidate may already be the differential one with the pulled base, so the two
        // modes compete here on their real errors.
        if (individualError < best.error) {
            const HalfFit fits[2] = {four[0].fit, four[1].fit};
            uint64_t word = PackHalves(flip != 0, fits, xs, ys);
            word |= uint64_t(four[0].q[0]) << 60 | uint64_t(four[1].q[0]) << 56 | uint64_t(four[0].q[1]) << 52 |
                    uint64_t(four[1].q[1]) << 48 | uint64_t(four[0].q[2]) << 44 | uint64_t(four[1].q[2]) << 40;
            best = {word, individualError};
        }
    }
}

// ---- T and H modes ---------------------------------------------------------------------------

// Two groups of texels split along the block's main colour axis, refined by two rounds of
// nearest-mean assignment. False when the block has one colour.
bool SplitInTwo(const Texels& px, float means[2][3], uint8_t group[16]) {
    float mean[3] = {};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) mean[c] += float(px[i][c]) / 16.0f;
    float cov[3][3] = {};
    for (int i = 0; i < 16; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) cov[a][b] += (float(px[i][a]) - mean[a]) * (float(px[i][b]) - mean[b]);
    // Repeated multiplication by the covariance turns this vector towards the direction of
    // greatest spread. The covariance is left undivided because each step scales the vector back
    // to length one.
    float axis[3] = {1.0f, 1.0f, 1.0f};
    for (int step = 0; step < 5; ++step) {
        float next[3];
        for (int a = 0; a < 3; ++a) next[a] = cov[a][0] * axis[0] + cov[a][1] * axis[1] + cov[a][2] * axis[2];
        const float length = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
        // With a single colour the covariance vanishes, and the division below would have nothing
        // to scale.
        if (length < 1e-6f) return false;
        for (int a = 0; a < 3; ++a) axis[a] = next[a] / length;
    }
    for (int i = 0; i < 16; ++i) {
        float t = 0.0f;
        for (int c = 0; c < 3; ++c) t += (float(px[i][c]) - mean[c]) * axis[c];
        group[i] = t > 0.0f ? 1 : 0;
    }
    for (int round = 0; round < 3; ++round) {
        float sums[2][3] = {};
        int counts[2] = {0, 0};
        for (int i = 0; i < 16; ++i) {
            ++counts[group[i]];
            for (int c = 0; c < 3; ++c) sums[group[i]][c] += float(px[i][c]);
        }
        // An empty group has no mean, and dividing by its count would fail. The caller then leaves
        // out both T and H.
        if (counts[0] == 0 || counts[1] == 0) return false;
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < 3; ++c) means[g][c] = sums[g][c] / float(counts[g]);
        // The last round recomputes the means but assigns nothing more, so the returned means
        // belong to the returned groups.
        if (round == 2) break;
        for (int i = 0; i < 16; ++i) {
            float d[2] = {};
            for (int g = 0; g < 2; ++g)
                for (int c = 0; c < 3; ++c) d[g] += (float(px[i][c]) - means[g][c]) * (float(px[i][c]) - means[g][c]);
            group[i] = d[1] < d[0] ? 1 : 0;
        }
    }
    return true;
}

// Each texel's nearest of four paint colours; the summed error and the word's index bits.
uint32_t PaintIndices(const Texels& px, const int paints[4][3], uint64_t& bits) {
    uint32_t total = 0;
    bits = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int* p = px[y * 4 + x];
            uint32_t best = UINT32_MAX;
            int index = 0;
            for (int k = 0; k < 4; ++k) {
                const uint32_t e = ColourError(paints[k], p);
                // On equal errors the lowest index wins, which can happen when clamping makes two
                // paints the same.
                if (e < best) {
                    best = e;
                    index = k;
                }
            }
            total += best;
            bits |= IndexBits(x, y, index);
        }
    return total;
}

// The free bits of a field pair (4f + low, signed -4s + k) that put their sum outside 0..31:
// below 0 when low + k < 4, above 31 otherwise.
void ForceOverflow(int low, int k, int& f, int& s) {
    // Here s is the sign bit of a three-bit field and so counts as -4. With low = 1 and k = 2 the
    // sum becomes 1 - 4 + 2 = -1; with low = 3 and k = 3 it becomes 28 + 3 + 3 = 34. Both are
    // outside 0..31 for the whole range of low and k, 0 to 3.
    if (low + k < 4) {
        f = 0;
        s = 1;
    } else {
        f = 7;
        s = 0;
    }
}

// The top bit of a 5-bit field (16h + low) that keeps low + 16h + d (d in -4..3) inside 0..31.
int KeepInRange(int low, int delta) { return low + delta < 0 ? 1 : 0; }

// The mode is lopsided, one base giving a single paint and the other three, so both assignments of
// the two groups are tried with each of the eight distances.
void TryT(const Texels& px, const float means[2][3], Candidate& best) {
    for (int single = 0; single < 2; ++single) {
        int q1[3], q2[3], base1[3], base2[3];
        for (int c = 0; c < 3; ++c) {
            q1[c] = Quantise(means[single][c], 15);
            q2[c] = Quantise(means[1 - single][c], 15);
            base1[c] = Expand4(q1[c]);
            base2[c] = Expand4(q2[c]);
        }
        for (int d = 0; d < 8; ++d) {
            const int dist = kEtc2Distances[d];
            int paints[4][3];
            for (int c = 0; c < 3; ++c) {
                paints[0][c] = base1[c];
                paints[1][c] = Clamp255(base2[c] + dist);
                paints[2][c] = base2[c];
                paints[3][c] = Clamp255(base2[c] - dist);
            }
            uint64_t bits = 0;
            const uint32_t error = PaintIndices(px, paints, bits);
            if (error >= best.error) continue;
            // Red 6 is binary 0110 and splits into 1 and 2, on either side of the bit s. The
            // decoder tests red first, so once red overflows, the green and blue fields are free
            // to carry plain colour bits.
            const int r1a = q1[0] >> 2, r1b = q1[0] & 3;
            int f = 0, s = 0;
            ForceOverflow(r1a, r1b, f, s);
            uint64_t word = bits | uint64_t(f) << 61 | uint64_t(r1a) << 59 | uint64_t(s) << 58 | uint64_t(r1b) << 56 |
                            uint64_t(q1[1]) << 52 | uint64_t(q1[2]) << 48 | uint64_t(q2[0]) << 44 |
                            uint64_t(q2[1]) << 40 | uint64_t(q2[2]) << 36 | uint64_t(d >> 1) << 34 | uint64_t(1) << 33 |
                            uint64_t(d & 1) << 32;
            best = {word, error};
        }
    }
}

// Both bases get two paints each, so swapping them changes nothing in the picture and can be used
// to carry a bit of the distance.
void TryH(const Texels& px, const float means[2][3], Candidate& best) {
    int q[2][3], base[2][3];
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 3; ++c) {
            q[g][c] = Quantise(means[g][c], 15);
            base[g][c] = Expand4(q[g][c]);
        }
    for (int d = 0; d < 8; ++d) {
        const int dist = kEtc2Distances[d];
        // The distance's lowest bit is carried by the order of the two bases: the first must
        // compare greater or equal for an odd distance index, less for an even one.
        int first = 0;
        const int packed0 = (q[0][0] << 8) | (q[0][1] << 4) | q[0][2];
        const int packed1 = (q[1][0] << 8) | (q[1][1] << 4) | q[1][2];
        if (packed0 == packed1) {
            // Equal bases compare as greater or equal whichever comes first, so an even distance
            // index cannot be expressed and is passed over.
            if ((d & 1) == 0) continue;
        } else if (((packed0 > packed1) ? 1 : 0) != (d & 1)) {
            // Packed bases 0x111 and 0x222 with distance index 3 need the larger one first, so
            // they are swapped; with index 2 they stay. The swap comes before the paints are
            // built, so the texel indices match the stored order.
            first = 1;
        }
        const int* b1 = base[first];
        const int* b2 = base[1 - first];
        const int* q1 = q[first];
        const int* q2 = q[1 - first];
        int paints[4][3];
        for (int c = 0; c < 3; ++c) {
            paints[0][c] = Clamp255(b1[c] + dist);
            paints[1][c] = Clamp255(b1[c] - dist);
            paints[2][c] = Clamp255(b2[c] + dist);
            paints[3][c] = Clamp255(b2[c] - dist);
        }
        uint64_t bits = 0;
        const uint32_t error = PaintIndices(px, paints, bits);
        if (error >= best.error) continue;
        const int g1a = q1[1] >> 1, g1b = q1[1] & 1, b1a = q1[2] >> 3, b1b = q1[2] & 7;
        // Red must stay in range, or the decoder would take the block for T. With red 1 and g1a =
        // 6, read as -2, the sum would be -1, so the top bit is set and it becomes 15.
        const int r1Top = KeepInRange(q1[0], Signed3(g1a));
        int f = 0, s = 0;
        // Green has to overflow instead. Its free bits are the three above g1b and the sign bit s
        // between b1a and b1b.
        ForceOverflow((g1b << 1) | b1a, b1b >> 1, f, s);
        uint64_t word = bits | uint64_t(r1Top) << 63 | uint64_t(q1[0]) << 59 | uint64_t(g1a) << 56 | uint64_t(f) << 53 |
                        uint64_t(g1b) << 52 | uint64_t(b1a) << 51 | uint64_t(s) << 50 | uint64_t(b1b) << 47 |
                        uint64_t(q2[0]) << 43 | uint64_t(q2[1]) << 39 | uint64_t(q2[2]) << 35 | uint64_t(d >> 2) << 34 |
                        uint64_t(1) << 33 | uint64_t((d >> 1) & 1) << 32;
        best = {word, error};
    }
}

// ---- Planar mode -----------------------------------------------------------------------------

// Least-squares weights of the origin, horizontal and vertical colours: the value at (x, y) is
// O + x (H - O) / 4 + y (V - O) / 4, so each colour is a fixed linear mix of the 16 texels.
struct PlanarSolver {
    // Row 0 is the origin, 1 the horizontal and 2 the vertical colour; the columns are texels row
    // by row, the order of Texels.
    float weights[3][16];
    PlanarSolver() {
        float a[16][3];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int i = y * 4 + x;
                a[i][0] = 1.0f - float(x) / 4.0f - float(y) / 4.0f;
                a[i][1] = float(x) / 4.0f;
                a[i][2] = float(y) / 4.0f;
            }
        // The normal matrix depends only on the texel positions, so one inverse serves all blocks
        // and channels. The three columns of a are independent, which keeps the determinant away
        // from zero. Doubles hold the intermediate steps and only the final weights are floats.
        double m[3][3] = {};
        for (int i = 0; i < 16; ++i)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) m[r][c] += double(a[i][r]) * double(a[i][c]);
        // Inverse of the 3 x 3 normal matrix.
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        double inv[3][3];
        inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
        inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
        inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
        inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
        inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
        inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
        inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
        inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
        inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 16; ++i)
                weights[r][i] = float(inv[r][0] * a[i][0] + inv[r][1] * a[i][1] + inv[r][2] * a[i][2]);
    }
};

const PlanarSolver& Planar() {
    // Built on first use and then shared read-only; the language guarantees that concurrent first
    // calls initialise it once.
    static const PlanarSolver solver;
    return solver;
}

void TryPlanar(const Texels& px, Candidate& best) {
    const PlanarSolver& solver = Planar();
    int q[3][3]; // colour (O, H, V), channel
    PlanarColours colours;
    for (int c = 0; c < 3; ++c) {
        const int levels = c == 1 ? 127 : 63;
        for (int k = 0; k < 3; ++k) {
            float v = 0.0f;
            for (int i = 0; i < 16; ++i) v += solver.weights[k][i] * float(px[i][c]);
            // The least-squares colours may lie outside the byte range because two of them are
            // extrapolated beyond the block, so they are clamped first. Green gets 127 levels and
            // the others 63, as the decoder expects.
            q[k][c] = Quantise(std::clamp(v, 0.0f, 255.0f), levels);
            const int expanded = c == 1 ? Expand7(q[k][c]) : Expand6(q[k][c]);
            (k == 0 ? colours.o : (k == 1 ? colours.h : colours.v))[c] = expanded;
        }
    }
    uint32_t error = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int colour[3] = {PlanarValue(colours, 0, x, y), PlanarValue(colours, 1, x, y),
                                   PlanarValue(colours, 2, x, y)};
            // Measured after quantising and with the decoder's own PlanarValue, so the error can
            // be compared directly with those of the other modes.
            error += ColourError(colour, px[y * 4 + x]);
        }
    if (error >= best.error) return;
    const int ro = q[0][0], go = q[0][1], bo = q[0][2];
    const int rh = q[1][0], gh = q[1][1], bh = q[1][2];
    const int rv = q[2][0], gv = q[2][1], bv = q[2][2];
    // Fields that the decoder reads as the differential colours must not overflow in red and
    // green and must overflow in blue, which is what marks the planar mode.
    const int rTop = KeepInRange(ro >> 2, Signed3(((ro & 3) << 1) | (go >> 6)));
    // The mask drops green's bit 6, which is stored apart at bit 56, inside red's offset. Green 70
    // leaves a low part of 1, and with blue below 32 the offset is -4, so the sum would be -3;
    // setting the top bit makes it 13.
    const int gTop = KeepInRange((go >> 2) & 15, Signed3(((go & 3) << 1) | (bo >> 5)));
    int f = 0, s = 0;
    // Blue 20 gives 2 and 2, whose sum of 4 selects f = 7 and s = 0, and the decoder sees 30 + 2 =
    // 32. Red and green are tested before blue, so all three conditions must hold together.
    ForceOverflow((bo >> 3) & 3, (bo >> 1) & 3, f, s);
    uint64_t word = uint64_t(rTop) << 63 | uint64_t(ro) << 57 | uint64_t(go >> 6) << 56 | uint64_t(gTop) << 55 |
                    uint64_t(go & 63) << 49 | uint64_t(bo >> 5) << 48 | uint64_t(f) << 45 |
                    uint64_t((bo >> 3) & 3) << 43 | uint64_t(s) << 42 | uint64_t(bo & 7) << 39 |
                    uint64_t(rh >> 1) << 34 | uint64_t(1) << 33 | uint64_t(rh & 1) << 32 | uint64_t(gh) << 25 |
                    uint64_t(bh) << 19 | uint64_t(rv) << 13 | uint64_t(gv) << 6 | uint64_t(bv);
    best = {word, error};
}

void LoadTexels(const uint8_t rgba[64], Texels& px) {
    // Widens the bytes to int, so differences can be negative. Colour fitting reads columns 0 to 2
    // and weighs transparent texels like opaque ones; EncodeAlpha reads column 3.
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) px[i][c] = rgba[i * 4 + c];
}

// ---- EAC alpha -------------------------------------------------------------------------------

uint64_t EncodeAlpha(const Texels& px) {
    int lo = 255, hi = 0;
    for (int i = 0; i < 16; ++i) {
        lo = std::min(lo, px[i][3]);
        hi = std::max(hi, px[i][3]);
    }
    // Table 13 holds a modifier of 0 (index 4): one alpha is kept exactly.
    if (lo == hi) {
        uint64_t word = uint64_t(lo) << 56 | uint64_t(1) << 52 | uint64_t(13) << 48;
        // Texel k has its three index bits at 45 - 3k, so texel 0 is in bits 47..45 and texel 15
        // in bits 2..0, in the same column-major order as the colour planes.
        for (int k = 0; k < 16; ++k) word |= uint64_t(4) << (45 - 3 * k);
        return word;
    }
    // The block's mean alone (table 13's zero modifier) bounds the error of any block by its
    // spread; the search below can only improve on it.
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += px[i][3];
    const int mean = (sum + 8) / 16;
    uint32_t bestError = 0;
    uint64_t bestWord = uint64_t(mean) << 56 | uint64_t(1) << 52 | uint64_t(13) << 48;
    for (int k = 0; k < 16; ++k) {
        bestWord |= uint64_t(4) << (45 - 3 * k);
        bestError += uint32_t((px[k][3] - mean) * (px[k][3] - mean));
    }
    for (int table = 0; table < 16 && bestError > 0; ++table) {
        const int* mods = kEacModifiers[table];
        const int modLo = mods[3], modHi = mods[7];
        const int span = modHi - modLo;
        // Estimates the multiplier that stretches the table over the block's alpha range; the loop
        // below also tries its neighbours. It never goes below 1, since 0 would collapse all eight
        // values onto the base.
        const int first = std::clamp((hi - lo) / span, 1, 15);
        for (int multiplier = std::max(1, first - 1); multiplier <= std::min(15, first + 2); ++multiplier) {
            // Places the base so that the table's extremes are centred on the alpha range. For
            // alphas 100 to 158, table 0 spans 29 and multiplier 2 fits; the centre is 129 + 1 =
            // 130, and the ends come out as 130 - 30 = 100 and 130 + 28 = 158.
            const int centre = int(std::lround(float(lo + hi) * 0.5f - float(multiplier) * float(modHi + modLo) * 0.5f));
            for (int base = std::max(0, centre - 1); base <= std::min(255, centre + 1); ++base) {
                int values[8];
                for (int m = 0; m < 8; ++m) values[m] = Clamp255(base + mods[m] * multiplier);
                uint32_t error = 0;
                uint64_t indices = 0;
                // Gives up between rows once the error reaches the best one. The index word is
                // then incomplete, but the same comparison below rejects it.
                for (int y = 0; y < 4 && error < bestError; ++y)
                    for (int x = 0; x < 4; ++x) {
                        const int a = px[y * 4 + x][3];
                        int texelBest = INT32_MAX, index = 0;
                        for (int m = 0; m < 8; ++m) {
                            const int d = (values[m] - a) * (values[m] - a);
                            if (d < texelBest) {
                                texelBest = d;
                                index = m;
                            }
                        }
                        error += uint32_t(texelBest);
                        indices |= uint64_t(index) << (45 - 3 * (x * 4 + y));
                    }
                if (error < bestError) {
                    bestError = error;
                    bestWord = uint64_t(base) << 56 | uint64_t(multiplier) << 52 | uint64_t(table) << 48 | indices;
                }
            }
        }
    }
    return bestWord;
}

} // namespace

void DecodeEtc2ColourBlock(const uint8_t block[8], uint8_t rgba[64]) {
    const uint64_t w = ReadBigEndian(block);
    // With bit 33 clear the word holds two separate 4-bit bases and no sum is tested, so the T, H
    // and planar modes exist only with the bit set.
    if (!Field(w, 33, 1)) {
        const int base1[3] = {Expand4(int(Field(w, 60, 4))), Expand4(int(Field(w, 52, 4))), Expand4(int(Field(w, 44, 4)))};
        const int base2[3] = {Expand4(int(Field(w, 56, 4))), Expand4(int(Field(w, 48, 4))), Expand4(int(Field(w, 40, 4)))};
        DecodeSubblocks(w, base1, base2, rgba);
        return;
    }
    const int r = int(Field(w, 59, 5)), g = int(Field(w, 51, 5)), b = int(Field(w, 43, 5));
    const int dr = Signed3(int(Field(w, 56, 3))), dg = Signed3(int(Field(w, 48, 3))), db = Signed3(int(Field(w, 40, 3)));
    // The tests must run in the order red, green, blue. In a T block the green and blue fields
    // hold arbitrary colour bits that may overflow as well, and only the first overflow names the
    // mode.
    if (r + dr < 0 || r + dr > 31) return DecodeT(w, rgba);
    if (g + dg < 0 || g + dg > 31) return DecodeH(w, rgba);
    if (b + db < 0 || b + db > 31) return DecodePlanar(w, rgba);
    const int base1[3] = {Expand5(r), Expand5(g), Expand5(b)};
    const int base2[3] = {Expand5(r + dr), Expand5(g + dg), Expand5(b + db)};
    DecodeSubblocks(w, base1, base2, rgba);
}

// Writes only the fourth byte of each texel and leaves the colour as it was. A multiplier of 0
// gives all 16 texels the base value.
void DecodeEacAlphaBlock(const uint8_t block[8], uint8_t rgba[64]) {
    const uint64_t w = ReadBigEndian(block);
    const int base = int(Field(w, 56, 8)), multiplier = int(Field(w, 52, 4));
    const int* mods = kEacModifiers[Field(w, 48, 4)];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int index = int(Field(w, 45 - 3 * (x * 4 + y), 3));
            rgba[(y * 4 + x) * 4 + 3] = uint8_t(Clamp255(base + mods[index] * multiplier));
        }
}

void DecodeEtc2RgbaBlock(const uint8_t block[16], uint8_t rgba[64]) {
    // Alpha is stored in the first eight bytes and colour in the last eight, yet colour is decoded
    // first because it sets alpha to 255.
    DecodeEtc2ColourBlock(block + 8, rgba);
    DecodeEacAlphaBlock(block, rgba);
}

void EncodeEtc2ColourBlock(const uint8_t rgba[64], uint8_t block[8], const Etc2EncodeOptions& options) {
    Texels px;
    LoadTexels(rgba, px);
    Candidate best;
    TryEtc1Modes(px, best);
    // An exact match cannot be improved, so the remaining searches are skipped. With etc1ModesOnly
    // set, the block uses just the individual and differential modes.
    if (!options.etc1ModesOnly && best.error > 0) {
        float means[2][3];
        uint8_t group[16];
        if (SplitInTwo(px, means, group)) {
            TryT(px, means, best);
            TryH(px, means, best);
        }
        // Runs even when the split fails, since planar mode needs no colour groups.
        TryPlanar(px, best);
    }
    WriteBigEndian(best.word, block);
}

void EncodeEacAlphaBlock(const uint8_t rgba[64], uint8_t block[8]) {
    Texels px;
    LoadTexels(rgba, px);
    WriteBigEndian(EncodeAlpha(px), block);
}

void EncodeEtc2RgbaBlock(const uint8_t rgba[64], uint8_t block[16], const Etc2EncodeOptions& options) {
    EncodeEacAlphaBlock(rgba, block);
    EncodeEtc2ColourBlock(rgba, block + 8, options);
}

} // namespace nyra::asset
