// BC7: hand-made blocks of every mode decode to the texels worked out from the format's tables;
// Pillow (python3-pil, an independent decoder) reads every mode and our encoder's files exactly
// as our decoder does; the encoder's round trips against the source and against libsquish BC1.
#include "asset/Bc7Codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <squish.h>

#include "CookFixtures.h"
#include "TestSupport.h"
#include "asset/BlockCompressor.h"
#include "asset/CookedTextureWriter.h"
#include "core/Files.h"
#include "core/JobSystem.h"
#include "rhi/TextureLoader.h"

using namespace nyra;

namespace {

// Fields written from bit 0 of byte 0 upwards, as the format lays them out.
struct BlockBits {
    // Starts at zero because Put only ever sets bits and never clears them.
    uint8_t bytes[16] = {};
    // The next bit to write. It reaches 128 when a block is complete, and stays 0 for a block
    // whose bytes are set directly.
    int position = 0;
    // Appends the low count bits of value, lowest first; higher bits are ignored. The byte is
    // position / 8 and the bit within it position % 8, so Put(1, 1).Put(0, 4) leaves 1 in byte 0
    // and the position at 5. The counts of one block must not add up to more than 128.
    BlockBits& Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i, ++position)
            if ((value >> i) & 1) bytes[position >> 3] |= uint8_t(1u << (position & 7));
        return *this;
    }
};

struct Texel {
    // Counts along the rows from the top left, so texel 6 is column 2 of row 1.
    int index;
    std::array<int, 4> rgba;
};

struct HandBlock {
    const char* name;
    BlockBits bits;
    // Only the texels worth checking, not all sixteen.
    std::vector<Texel> texels;
};

// Each block is written in the order of the format: mode, partition or rotation, endpoints channel
// by channel, p-bits, indices. Mode n is n zero bits and then a one, hence Put(1 << n, n + 1). The
// expected colours come from widening the endpoints to 8 bits and blending them as ((64 - w) * e0
// + w * e1 + 32) >> 6, with w looked up by the index.
std::vector<HandBlock> HandBlocks() {
    std::vector<HandBlock> blocks;
    {
        // Mode 0, partition 0: subset 0 black to white, subset 1 flat, subset 2 red to green.
        BlockBits b;
        b.Put(1, 1).Put(0, 4);
        const int r[3][2] = {{0, 15}, {8, 8}, {15, 0}}, g[3][2] = {{0, 15}, {4, 4}, {0, 15}},
                  bl[3][2] = {{0, 15}, {2, 2}, {0, 0}};
        // All six red endpoints come first, then green, then blue. Put only appends, so the
        // nesting of these loops is the layout.
        for (const auto* channel : {r, g, bl})
            for (int s = 0; s < 3; ++s)
                for (int e = 0; e < 2; ++e) b.Put(uint32_t(channel[s][e]), 4);
        // One p-bit per endpoint, added below its four bits. In subset 1 red 8 with p-bit 0
        // becomes 16 of 31, and repeating the top bits gives 16 * 8 + 16 / 4 = 132.
        for (int p : {0, 1, 0, 0, 1, 0}) b.Put(uint32_t(p), 1);
        // Anchors: texel 0, 3 (subset 1) and 15 (subset 2) have two bits.
        const int idx[16] = {0, 7, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 3};
        // An anchor's top index bit is not stored and counts as zero, so its index must lie in the
        // lower half. The total is 1 + 4 + 72 + 6 + 45 = 128 bits.
        for (int i = 0; i < 16; ++i) b.Put(uint32_t(idx[i]), (i == 0 || i == 3 || i == 15) ? 2 : 3);
        // Texel 4 has index 3, weight 27: (27 * 255 + 32) >> 6 = 108. Texel 9 has index 4 in
        // subset 2, where red runs from 255 down to 0 with weight 37, which again gives 108.
        blocks.push_back({"mode 0", b,
                          {{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}, {4, {108, 108, 108, 255}},
                           {2, {132, 66, 33, 255}}, {9, {108, 146, 3, 255}}, {15, {147, 109, 5, 255}}}});
    }
    {
        // Mode 1, partition 13 (texels 8..15 in subset 1, anchor 15), shared p-bits 1 and 0.
        BlockBits b;
        b.Put(2, 2).Put(13, 6);
        const int s0[2] = {0, 63};
        const int s1[3] = {32, 16, 8};
        for (int c = 0; c < 3; ++c) {
            b.Put(uint32_t(s0[0]), 6).Put(uint32_t(s0[1]), 6);
            b.Put(uint32_t(s1[c]), 6).Put(uint32_t(s1[c]), 6);
        }
        // Here one p-bit serves both endpoints of a subset. Subset 0 has p-bit 1, so its black end
        // becomes 1 of 127 and reads as 2 rather than 0.
        b.Put(1, 1).Put(0, 1);
        const int idx[16] = {0, 7, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
        for (int i = 0; i < 16; ++i) b.Put(uint32_t(idx[i]), (i == 0 || i == 15) ? 2 : 3);
        // Subset 1 has equal endpoints, so texels 8 and 15 match although their indices differ.
        // Red 32 with p-bit 0 is 64 of 127, which widens to 129.
        blocks.push_back({"mode 1", b,
                          {{0, {2, 2, 2, 255}}, {1, {255, 255, 255, 255}}, {2, {148, 148, 148, 255}},
                           {15, {129, 64, 32, 255}}, {8, {129, 64, 32, 255}}}});
    }
    {
        // Mode 2, partition 8 (rows 0-1 subset 0, row 2 subset 1, row 3 subset 2; anchors 8, 15).
        BlockBits b;
        b.Put(4, 3).Put(8, 6);
        // This mode has no p-bits, so the five stored bits are the whole endpoint: 31 widens to
        // 255.
        const int r[3][2] = {{0, 31}, {31, 31}, {0, 0}}, g[3][2] = {{0, 31}, {0, 0}, {0, 31}},
                  bl[3][2] = {{0, 31}, {0, 0}, {31, 0}};
        for (const auto* channel : {r, g, bl})
            for (int s = 0; s < 3; ++s)
                for (int e = 0; e < 2; ++e) b.Put(uint32_t(channel[s][e]), 5);
        const int idx[16] = {0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
        for (int i = 0; i < 16; ++i) b.Put(uint32_t(idx[i]), (i == 0 || i == 8 || i == 15) ? 1 : 2);
        // Two-bit indices use the weights 0, 21, 43 and 64. Texel 12 has index 1, so green rises
        // to (21 * 255 + 32) >> 6 = 84 while blue has fallen from 255 to 171.
        blocks.push_back({"mode 2", b,
                          {{0, {0, 0, 0, 255}}, {1, {171, 171, 171, 255}}, {8, {255, 0, 0, 255}},
                           {12, {0, 84, 171, 255}}, {15, {0, 84, 171, 255}}}});
    }
    {
        // Mode 3, partition 0 (columns 2-3 in subset 1, anchor 15), a p-bit per endpoint.
        BlockBits b;
        b.Put(8, 4).Put(0, 6);
        const int s1[3] = {64, 32, 16};
        for (int c = 0; c < 3; ++c) {
            b.Put(0, 7).Put(127, 7);
            b.Put(uint32_t(s1[c]), 7).Put(uint32_t(s1[c]), 7);
        }
        // The p-bits of subset 1 differ, so its equal 7-bit endpoints end up one apart: red runs
        // from 128 to 129.
        for (int p : {0, 1, 0, 1}) b.Put(uint32_t(p), 1);
        const int idx[16] = {0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        for (int i = 0; i < 16; ++i) b.Put(uint32_t(idx[i]), (i == 0 || i == 15) ? 1 : 2);
        // Red of texel 2 blends 128 and 129 with weight 43 and gives 129; texel 15 with weight 21
        // gives 128. A decoder that dropped a p-bit would miss one of them.
        blocks.push_back({"mode 3", b,
                          {{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}, {2, {129, 65, 33, 255}},
                           {15, {128, 64, 32, 255}}}});
    }
    {
        // Mode 4, no rotation, index selection 1: colour takes the 3-bit indices, alpha the 2-bit.
        BlockBits b;
        // The three fields are mode, rotation and index selection. Selection swaps which index set
        // serves colour and which alpha, but the 2-bit set is still stored first.
        b.Put(16, 5).Put(0, 2).Put(1, 1);
        b.Put(31, 5).Put(0, 5).Put(0, 5).Put(31, 5).Put(16, 5).Put(16, 5);
        b.Put(0, 6).Put(63, 6);
        // Both index sets have a single anchor, texel 0, because this mode has no partition.
        for (int i = 0; i < 16; ++i) b.Put(i == 0 ? 1u : (i == 15 ? 3u : 0u), i == 0 ? 1 : 2);
        for (int i = 0; i < 16; ++i) b.Put(i == 0 ? 3u : (i == 15 ? 7u : 0u), i == 0 ? 2 : 3);
        // Texel 0 takes colour index 3 and alpha index 1. Red falls from 255 with weight 27 to
        // 147, and alpha rises from 0 with weight 21 to 84.
        blocks.push_back({"mode 4", b, {{0, {147, 108, 132, 84}}, {15, {0, 255, 132, 255}}, {5, {255, 0, 132, 0}}}});
    }
    {
        // Mode 5, rotation 1: the alpha line lands in red, red in alpha.
        BlockBits b;
        b.Put(32, 6).Put(1, 2);
        b.Put(127, 7).Put(0, 7).Put(64, 7).Put(64, 7).Put(0, 7).Put(127, 7);
        // The separate alpha line is stored at the full 8 bits and is not widened.
        b.Put(10, 8).Put(250, 8);
        const int ci[16] = {0, 0, 0, 0, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const int ai[16] = {1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 16; ++i) b.Put(uint32_t(ci[i]), i == 0 ? 1 : 2);
        for (int i = 0; i < 16; ++i) b.Put(uint32_t(ai[i]), i == 0 ? 1 : 2);
        // Texel 0 blends alpha as (43 * 10 + 21 * 250 + 32) >> 6 = 89 and has red 255. The
        // rotation then swaps the two, so 89 is expected in red and 255 in alpha.
        blocks.push_back({"mode 5", b,
                          {{0, {89, 129, 0, 255}}, {5, {250, 129, 255, 0}}, {6, {10, 129, 171, 84}}}});
    }
    {
        // Mode 6: p-bits 1 and 0.
        BlockBits b;
        b.Put(64, 7);
        b.Put(10, 7).Put(100, 7).Put(0, 7).Put(127, 7).Put(64, 7).Put(64, 7).Put(127, 7).Put(127, 7);
        // The p-bits belong to the endpoints and are shared by all four channels. Alpha 127
        // therefore becomes 255 at the first endpoint and 254 at the second.
        b.Put(1, 1).Put(0, 1);
        const int idx[16] = {0, 15, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 16; ++i) b.Put(uint32_t(idx[i]), i == 0 ? 3 : 4);
        // Four-bit index 8 has weight 34, so red of texel 2 is (30 * 21 + 34 * 200 + 32) >> 6 =
        // 116.
        blocks.push_back({"mode 6", b,
                          {{0, {21, 1, 129, 255}}, {1, {200, 254, 128, 254}}, {2, {116, 135, 128, 254}}}});
    }
    {
        // Mode 7, partition 1 (column 3 in subset 1, anchor 15), RGBA with p-bits.
        BlockBits b;
        b.Put(128, 8).Put(1, 6);
        const int s1[4] = {16, 8, 4, 31};
        for (int c = 0; c < 4; ++c) {
            b.Put(0, 5).Put(31, 5);
            b.Put(uint32_t(s1[c]), 5).Put(uint32_t(s1[c]), 5);
        }
        for (int p : {0, 1, 0, 0}) b.Put(uint32_t(p), 1);
        const int idx[16] = {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        for (int i = 0; i < 16; ++i) b.Put(uint32_t(idx[i]), (i == 0 || i == 15) ? 1 : 2);
        // Five bits and a p-bit make six. In subset 1 red 16 becomes 32 of 63 and widens to 32 * 4
        // + 32 / 16 = 130, and alpha 31 becomes 62 and widens to 251.
        blocks.push_back({"mode 7", b,
                          {{0, {0, 0, 0, 0}}, {1, {84, 84, 84, 84}}, {3, {130, 65, 32, 251}}, {15, {130, 65, 32, 251}}}});
    }
    {
        BlockBits b; // no mode bit at all
        // Byte 0 stays zero, which is what marks the block as having no mode. Bits set further on
        // must not change the result, transparent black.
        b.bytes[5] = 0xFF;
        blocks.push_back({"no mode", b, {{0, {0, 0, 0, 0}}, {15, {0, 0, 0, 0}}}});
    }
    return blocks;
}

// Asks the same interpreter that the decoding below runs, so a Python elsewhere on the path does
// not count.
bool PillowAvailable() { return std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0; }

// Our blocks as a one-level DDS decoded by Pillow; empty when it cannot.
std::vector<uint8_t> PillowDecode(const test::TempDir& dir, uint32_t width, uint32_t height,
                                  const std::vector<uint8_t>& blocks) {
    const std::vector<uint8_t> dds = asset::BuildBc7Dds({{width, height, blocks}});
    test::WriteTextFile(dir / "pil.dds", std::string(dds.begin(), dds.end()));
    std::string output;
    if (test::RunCommand("/usr/bin/python3 " + test::Quoted(test::AssetTestDir() + "/tools/pil_decode.py") + " " +
                             test::Quoted(dir / "pil.dds") + " " + test::Quoted(dir / "pil.rgba"),
                         output) != 0) {
        ADD_FAILURE() << output;
        return {};
    }
    // The script prints the size it read, so a wrong size in the DDS header shows up here even if
    // the byte count happens to agree.
    EXPECT_NE(output.find(std::to_string(width) + " " + std::to_string(height)), std::string::npos) << output;
    return core::ReadWholeFileBytes(dir / "pil.rgba").value_or(std::vector<uint8_t>{});
}

// Our decoder over a whole level of blocks, as an RGBA8 image of width x height.
std::vector<uint8_t> DecodeLevel(uint32_t width, uint32_t height, const std::vector<uint8_t>& blocks,
                                 void (*decode)(const uint8_t*, uint8_t*) = asset::DecodeBC7Block) {
    // The blocks must cover the level with both sides rounded up to four, 16 bytes each, row by
    // row. A 5 x 2 level has two blocks, and the second fills only column 4.
    std::vector<uint8_t> image(size_t(width) * height * 4);
    const uint32_t bw = (width + 3) / 4;
    uint8_t texels[64];
    for (uint32_t by = 0; by < (height + 3) / 4; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            decode(&blocks[(size_t(by) * bw + bx) * 16], texels);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint32_t px = bx * 4 + x, py = by * 4 + y;
                    // Texels beyond the right or lower edge are padding inside the block and have
                    // no place in the image.
                    if (px >= width || py >= height) continue;
                    std::memcpy(&image[(size_t(py) * width + px) * 4], &texels[(y * 4 + x) * 4], 4);
                }
        }
    return image;
}

std::vector<uint8_t> EncodeLevel(const test::RgbaImage& image) {
    std::vector<asset::BlockLevel> out;
    const asset::MipLevel level{image.width, image.height, image.pixels};
    // A non-fatal check, as GoogleTest's fatal ones cannot be used in a function that returns a
    // value. The empty case is therefore handled below.
    EXPECT_EQ(asset::EncodeBlockChain(std::span<const asset::MipLevel>(&level, 1),
                                      [](const uint8_t* rgba, uint8_t* block) { asset::EncodeBC7Block(rgba, block); }, out),
              asset::kBlockEncodeOk);
    return out.empty() ? std::vector<uint8_t>{} : out[0].blocks;
}

// libsquish's BC1 of the same image (its default cluster fit), decoded by libsquish.
std::vector<uint8_t> SquishBc1RoundTrip(const test::RgbaImage& image) {
    std::vector<uint8_t> blocks(size_t(squish::GetStorageRequirements(int(image.width), int(image.height), squish::kDxt1)));
    squish::CompressImage(image.pixels.data(), int(image.width), int(image.height), blocks.data(), squish::kDxt1);
    std::vector<uint8_t> out(image.pixels.size());
    squish::DecompressImage(out.data(), int(image.width), int(image.height), blocks.data(), squish::kDxt1);
    return out;
}

const std::string kTruck = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";
const std::string kBoxTexture = "/usr/share/assimp/models/glTF2/BoxTexcoords-glTF/texture.png";

} // namespace

TEST(Bc7Decoder, HandMadeBlocksOfEveryModeDecodeToTheirTexels) {
    for (const HandBlock& block : HandBlocks()) {
        uint8_t texels[64];
        // A pattern that is not zero, so texels the decoder leaves unwritten cannot pass for the
        // zeros that some blocks expect.
        std::memset(texels, 0xCD, sizeof texels);
        asset::DecodeBC7Block(block.bits.bytes, texels);
        for (const Texel& t : block.texels) {
            const std::array<int, 4> got = {texels[t.index * 4], texels[t.index * 4 + 1], texels[t.index * 4 + 2],
                                            texels[t.index * 4 + 3]};
            EXPECT_EQ(got, t.rgba) << block.name << " texel " << t.index;
        }
        // The block with no mode is set byte by byte and keeps position 0, so the count applies
        // only to those built with Put.
        if (block.bits.position) {
            EXPECT_EQ(block.bits.position, 128) << block.name << " fills its 128 bits";
        }
    }
}

TEST(Bc7Decoder, PillowReadsEveryModeAsWeDo) {
    if (!PillowAvailable()) GTEST_SKIP() << "/usr/bin/python3 with PIL (python3-pil) is missing";
    test::TempDir dir;
    // 64 x 64 texels: 256 random blocks of each mode, hand-made ones first.
    std::mt19937 rng(7);
    for (int mode = 0; mode < 8; ++mode) {
        std::vector<uint8_t> blocks(256 * 16);
        for (uint8_t& b : blocks) b = uint8_t(rng());
        for (size_t i = 0; i < 256; ++i) {
            uint8_t& first = blocks[i * 16];
            // Clears the lowest mode + 1 bits and sets the top one of them, leaving the rest
            // random. For mode 3 the mask is 15, so a byte of 0xB7 becomes 0xB8.
            first = uint8_t((first & ~((2u << mode) - 1)) | (1u << mode));
        }
        // Picks the hand-made block whose lowest set bit is this mode and puts it in the first
        // slot. The block without a mode has a zero first byte and never matches.
        for (const HandBlock& block : HandBlocks())
            if (block.bits.bytes[0] & (1 << mode) && !(block.bits.bytes[0] & ((1 << mode) - 1)))
                std::memcpy(blocks.data(), block.bits.bytes, 16);
        const std::vector<uint8_t> pillow = PillowDecode(dir, 64, 64, blocks);
        const std::vector<uint8_t> ours = DecodeLevel(64, 64, blocks);
        ASSERT_EQ(pillow.size(), ours.size()) << "mode " << mode;
        // Compared as one truth value, so a failure names the mode instead of printing 16384
        // bytes.
        EXPECT_TRUE(pillow == ours) << "mode " << mode;
    }
}

TEST(Bc7Encoder, FlatBlocksComeBackWithinOneAndAlphaZeroOrFullExact) {
    std::mt19937 rng(11);
    std::vector<std::array<uint8_t, 4>> colours = {{0, 0, 0, 0},       {255, 255, 255, 255}, {37, 200, 90, 255},
                                                   {1, 2, 3, 0},       {128, 127, 129, 130}, {254, 1, 255, 255},
                                                   {77, 77, 77, 1},    {200, 100, 50, 254}};
    // Every third colour is opaque. Values in braces are evaluated left to right, so the fixed
    // seed gives the same colours on each run.
    for (int i = 0; i < 200; ++i)
        colours.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(i % 3 == 0 ? 255 : rng())});
    for (const auto& colour : colours) {
        uint8_t texels[64], block[16], back[64];
        for (int i = 0; i < 16; ++i) std::memcpy(texels + i * 4, colour.data(), 4);
        asset::EncodeBC7Block(texels, block);
        asset::DecodeBC7Block(block, back);
        for (int i = 0; i < 64; ++i) {
            EXPECT_LE(std::abs(int(back[i]) - int(texels[i])), 1)
                << "colour " << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]) << "," << int(colour[3]);
            // Every fourth byte is alpha. One step is tolerated elsewhere, but fully clear and
            // fully opaque must stay so, as 254 would no longer be opaque.
            if (i % 4 == 3 && (colour[3] == 0 || colour[3] == 255)) {
                EXPECT_EQ(back[i], colour[3]);
            }
        }
    }
}

TEST(Bc7Encoder, EachModeRoundTripsThroughItsOwnLayout) {
    // Floors under the weakest block of each mode on this image (42.6, 34.6 and 39.3 dB): mode 5
    // has 2-bit indices, mode 1 two lines.
    const test::RgbaImage image = test::GradientImage(64, 64);
    for (int mode : {1, 5, 6}) {
        const double floor = mode == 1 ? 40.0 : (mode == 5 ? 33.0 : 38.0);
        for (uint32_t b = 0; b < 256; ++b) {
            uint8_t texels[64], block[16], back[64];
            // The 64 x 64 image has 16 blocks a row, so block 37 is column 5 of row 2.
            asset::LoadBlockTexels({64, 64, image.pixels}, b % 16, b / 16, texels);
            asset::EncodeBC7BlockMode(texels, block, mode);
            // For mode 5 the mask is 63 and the six bits must read 32. This shows the encoder used
            // the mode asked for, which the error alone would not.
            EXPECT_EQ(block[0] & ((2 << mode) - 1), 1 << mode) << "mode bits";
            asset::DecodeBC7Block(block, back);
            std::vector<uint8_t> a(texels, texels + 64), d(back, back + 64);
            if (mode == 1) {
                // Decoded alpha is 255 in this mode, so the source is made opaque too and only
                // colour error is measured.
                for (size_t i = 3; i < 64; i += 4) a[i] = 255; // mode 1 is opaque
            }
            EXPECT_GT(test::Psnr(d, a, 4), floor) << "mode " << mode << " block " << b;
        }
    }
}

TEST(Bc7Encoder, RealImagesBeatLibsquishBc1ByThreeDecibels) {
    core::JobSystem::Get().Start(0);
    test::TempDir dir;
    struct Case {
        std::string path;
        uint32_t x, y, size;
    };
    const Case cases[] = {{kTruck, 512, 768, 256}, {kTruck, 1300, 200, 128}, {kBoxTexture, 0, 0, 0}};
    for (const Case& c : cases) {
        const std::optional<test::RgbaImage> image = test::LoadImage(c.path, c.x, c.y, c.size);
        // An image that does not load is a failure, but the remaining ones are still tested.
        if (!image) {
            ADD_FAILURE() << c.path << " (assimp-testmodels) did not load";
            continue;
        }
        const std::vector<uint8_t> blocks = EncodeLevel(*image);
        const std::vector<uint8_t> ours = DecodeLevel(image->width, image->height, blocks);
        const double bc7 = test::Psnr(ours, image->pixels, 3);
        // Three channels, as the comparison is about colour only.
        const double bc1 = test::Psnr(SquishBc1RoundTrip(*image), image->pixels, 3);
        // Three decibels more means about half the mean squared error. BC7 spends 16 bytes on a
        // block where BC1 spends 8.
        EXPECT_GE(bc7, bc1 + 3.0) << c.path << " at " << c.x << "," << c.y << ": BC7 " << bc7 << " dB, BC1 " << bc1;
        // Pillow is an extra check here, so the quality comparison still runs on a machine without
        // it.
        if (PillowAvailable()) {
            EXPECT_TRUE(PillowDecode(dir, image->width, image->height, blocks) == ours) << c.path;
        }
    }
    core::JobSystem::Get().Stop();
}

TEST(Bc7Encoder, OddSizedLevelsArePaddedByClampingAndReadNoFurther) {
    // Each level is its own allocation of exactly its texels, so a read past them is caught by
    // the address sanitizer build.
    struct Size {
        uint32_t width, height;
    };
    // The sizes go below one block in either direction or just past one: 3 x 5 needs two blocks
    // down, 9 x 1 needs three across.
    for (const Size s : {Size{1, 1}, Size{3, 5}, Size{5, 2}, Size{2, 7}, Size{9, 1}}) {
        const test::RgbaImage image = test::GradientImage(s.width, s.height);
        const std::vector<uint8_t> blocks = EncodeLevel(image);
        ASSERT_EQ(blocks.size(), size_t((s.width + 3) / 4) * ((s.height + 3) / 4) * 16);
        // The padded block is the block of the clamped texels, so its visible part decodes as
        // the encoder saw it.
        uint8_t texels[64], expected[16];
        // Loads the top left block separately and encodes it alone. The level encoder must give
        // the same 16 bytes, so both have to pad in the same way.
        asset::LoadBlockTexels({s.width, s.height, image.pixels}, 0, 0, texels);
        asset::EncodeBC7Block(texels, expected);
        EXPECT_EQ(std::memcmp(expected, blocks.data(), 16), 0) << s.width << "x" << s.height;
    }
    // A 1 x 1 level is one texel repeated: exact.
    const test::RgbaImage dot = test::FlatImage(1, 1, 9, 99, 199, 42);
    // Checked without tolerance, alpha 42 included.
    EXPECT_EQ(DecodeLevel(1, 1, EncodeLevel(dot)), dot.pixels);
}

TEST(Bc7Encoder, ThreadCountDoesNotChangeTheBlocks) {
    const test::RgbaImage image = test::GradientImage(64, 40);
    // Encoded before the pool is started; the second run below has three workers. Equal bytes mean
    // that neither the thread nor the order in which blocks finish affects the output.
    const std::vector<uint8_t> alone = EncodeLevel(image);
    core::JobSystem::Get().Start(3);
    const std::vector<uint8_t> together = EncodeLevel(image);
    core::JobSystem::Get().Stop();
    EXPECT_EQ(alone, together);
}
