// ETC2 RGBA: hand-made blocks of each colour mode (the differential overflows select T, H and
// planar) and of the EAC alpha tables decode to their texels; etc1tool (an independent ETC1
// decoder) reads our ETC1-held blocks as we do, and an independent Python decoder in this test
// tree reads every mode as we do; the encoder against the source and Android's libETC1.
#include "asset/Etc2Codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>

extern "C" {
#include <android/ETC1/etc1.h>
}

#include "CookFixtures.h"
#include "TestSupport.h"
#include "asset/BlockCompressor.h"
#include "core/Files.h"
#include "core/JobSystem.h"
#include "rhi/TextureLoader.h"

using namespace nyra;

namespace {

// The lowest byte goes to out[7] and the top byte to out[0], so a shift in the tables below is the
// bit position in the block: a field at bit 56 lands in the first byte. The caller must provide 8
// bytes.
void BigEndian(uint64_t word, uint8_t* out) {
    for (int i = 7; i >= 0; --i, word >>= 8) out[i] = uint8_t(word & 0xFF);
}

// The index planes: texel (x, y) is bit x * 4 + y of the low (lsb) and high (msb) halves.
uint64_t Indices(const std::vector<std::array<int, 3>>& texels) {
    // Texels that are not listed keep index 0, as no bit is set for them.
    uint64_t bits = 0;
    for (const auto& t : texels) {
        const int k = t[0] * 4 + t[1];
        // The two bits of one index lie 16 apart. Texel (1, 2) has k = 6, so index 3 sets bits 22
        // and 6; texel (3, 3) has k = 15, so index 2 sets bit 31 alone. Indices must be 0 to 3,
        // since higher bits are masked away unnoticed.
        bits |= uint64_t((t[2] >> 1) & 1) << (16 + k) | uint64_t(t[2] & 1) << k;
    }
    return bits;
}

// One decoded texel that a case pins down. Texels of a block that have no entry here are not
// compared.
struct Expect {
    int x, y;
    std::array<int, 3> rgb;
};

// A whole 64-bit colour block as a number, with bit 63 the first bit of the block, and a few
// texels it must give. The name only labels failures.
struct ColourCase {
    const char* name;
    uint64_t word;
    std::vector<Expect> texels;
};

// The expected values are worked out by hand, not taken from the decoder. Individual: table 0 has
// steps 2 and 8, and indices 0, 1, 2, 3 mean +small, +large, -small, -large. So texel (0, 0) is
// (255, 0, 136) + 2 = (255, 2, 138) after the clamp, and texel (3, 3) on table 7 is (0, 255, 136)
// - 47 = (0, 208, 89). Differential: base 16 widens to 132, and index 1 of table 1 adds 17, giving
// 149; an offset field of 4 is -4 in three-bit two's complement, so green 31 becomes 27, which
// widens to 222.
std::vector<ColourCase> ColourCases() {
    // In T, H and planar some bits carry no colour and exist only to force or prevent an overflow,
    // so changing a base can change the mode. In T, red 10 is split into 2 and 2 around bit 58.
    // Planar texels follow O + (x(H - O) + y(V - O)) / 4, rounded: red at (1, 0) is (4 * 255 - 255
    // + 2) / 4 = 191. At (3, 3) red falls below 0 and green passes 255, so that texel checks both
    // clamps.
    std::vector<ColourCase> cases;
    // Individual: 4-bit bases (255, 0, 136) and (0, 255, 136), tables 0 and 7, halves side by side.
    cases.push_back({"individual",
                     uint64_t(15) << 60 | uint64_t(0) << 56 | uint64_t(0) << 52 | uint64_t(15) << 48 |
                         uint64_t(8) << 44 | uint64_t(8) << 40 | uint64_t(0) << 37 | uint64_t(7) << 34 |
                         Indices({{0, 0, 0}, {1, 2, 3}, {2, 0, 1}, {3, 3, 2}}),
                     {{0, 0, {255, 2, 138}}, {1, 2, {247, 0, 128}}, {2, 0, {183, 255, 255}}, {3, 3, {0, 208, 89}}}});
    // Differential with flip: 5-bit base (16, 31, 0), offsets (+3, -4, 0), tables 1 and 2.
    cases.push_back({"differential",
                     uint64_t(16) << 59 | uint64_t(3) << 56 | uint64_t(31) << 51 | uint64_t(4) << 48 |
                         uint64_t(0) << 43 | uint64_t(0) << 40 | uint64_t(1) << 37 | uint64_t(2) << 34 |
                         uint64_t(1) << 33 | uint64_t(1) << 32 | Indices({{0, 0, 1}, {3, 1, 3}, {0, 2, 0}, {2, 3, 2}}),
                     {{0, 0, {149, 255, 17}}, {3, 1, {115, 238, 0}}, {0, 2, {165, 231, 9}}, {2, 3, {147, 213, 0}}}});
    // T: red 30 + 2 overflows. Base 1 (10, 5, 0), base 2 (0, 8, 15), distance index 5 (32).
    cases.push_back({"T",
                     uint64_t(7) << 61 | uint64_t(2) << 59 | uint64_t(0) << 58 | uint64_t(2) << 56 |
                         uint64_t(5) << 52 | uint64_t(0) << 48 | uint64_t(0) << 44 | uint64_t(8) << 40 |
                         uint64_t(15) << 36 | uint64_t(2) << 34 | uint64_t(1) << 33 | uint64_t(1) << 32 |
                         Indices({{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}),
                     {{0, 0, {170, 85, 0}}, {1, 0, {32, 168, 255}}, {2, 0, {0, 136, 255}}, {3, 0, {0, 104, 223}}}});
    // H: red 12 + 3 fits, green 1 - 4 overflows. Base 1 (12, 6, 9) >= base 2 (3, 3, 3), so the
    // distance index is 0b011 (16).
    cases.push_back({"H",
                     uint64_t(12) << 59 | uint64_t(3) << 56 | uint64_t(0) << 53 | uint64_t(0) << 52 |
                         uint64_t(1) << 51 | uint64_t(1) << 50 | uint64_t(1) << 47 | uint64_t(3) << 43 |
                         uint64_t(3) << 39 | uint64_t(3) << 35 | uint64_t(0) << 34 | uint64_t(1) << 33 |
                         uint64_t(1) << 32 | Indices({{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}}),
                     {{0, 0, {220, 118, 169}}, {0, 1, {188, 86, 137}}, {0, 2, {67, 67, 67}}, {0, 3, {35, 35, 35}}}});
    // Planar: red 15 - 2 and green 0 + 1 fit, blue 0 - 4 overflows. O (63, 0, 32), H (0, 127, 32),
    // V (32, 64, 63).
    cases.push_back({"planar",
                     uint64_t(63) << 57 | uint64_t(0) << 56 | uint64_t(0) << 49 | uint64_t(1) << 48 |
                         uint64_t(0) << 45 | uint64_t(0) << 43 | uint64_t(1) << 42 | uint64_t(0) << 39 |
                         uint64_t(0) << 34 | uint64_t(1) << 33 | uint64_t(0) << 32 | uint64_t(127) << 25 |
                         uint64_t(32) << 19 | uint64_t(32) << 13 | uint64_t(64) << 6 | uint64_t(63),
                     {{0, 0, {255, 0, 130}}, {1, 0, {191, 64, 130}}, {0, 1, {224, 32, 161}}, {3, 3, {0, 255, 224}}}});
    // Two tests use this list: one against the texels above, the other to be sure that the Python
    // decoder meets all five modes.
    return cases;
}

// An EAC alpha block in its parts. Each pair in indexAndAlpha is a texel index from 0 to 7 and the
// alpha it must decode to, which is base + multiplier * table entry, clamped to 0..255.
struct AlphaCase {
    const char* name;
    int base, multiplier, table;
    std::vector<std::array<int, 2>> indexAndAlpha;
};

// Table 0 holds -9 at index 2 - 2 = 0 of its list only after scaling: the first row is 128 + 3 *
// -3 = 119, 128 + 3 * -15 = 83 and 128 + 3 * 14 = 170. In the second row index 5 gives 250 + 15 =
// 265, clamped to 255. With multiplier 0 each index returns the base.
const AlphaCase kAlphaCases[] = {
    {"table 0 times 3", 128, 3, 0, {{0, 119}, {3, 83}, {7, 170}, {4, 134}}},
    {"clamped high", 250, 15, 13, {{7, 255}, {3, 100}, {4, 250}, {5, 255}}},
    {"clamped low", 5, 15, 3, {{3, 0}, {0, 0}, {4, 20}, {7, 185}}},
    {"multiplier 0", 77, 0, 5, {{0, 77}, {3, 77}, {7, 77}}},
};

// Texel k (column-major) takes the k-th listed index, cycling.
std::vector<uint8_t> AlphaBlock(const AlphaCase& c) {
    // Base, multiplier and table fill the top 16 bits, and the sixteen 3-bit indices take the 48
    // bits below.
    uint64_t word = uint64_t(c.base) << 56 | uint64_t(c.multiplier) << 52 | uint64_t(c.table) << 48;
    // Texel 0 sits in bits 47 to 45 and texel 15 in bits 2 to 0. A list of four repeats down each
    // column; the list of three shifts by one from column to column.
    for (int k = 0; k < 16; ++k) word |= uint64_t(c.indexAndAlpha[k % c.indexAndAlpha.size()][0]) << (45 - 3 * k);
    std::vector<uint8_t> block(8);
    BigEndian(word, block.data());
    return block;
}

// Runs one image through the block chain as its only mip level and returns 16 bytes for each
// block. The options are captured by value, so the lambda holds its own copy.
std::vector<uint8_t> EncodeLevel(const test::RgbaImage& image, const asset::Etc2EncodeOptions& options = {}) {
    std::vector<asset::BlockLevel> out;
    const asset::MipLevel level{image.width, image.height, image.pixels};
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. The code therefore goes on after a failure, which is why the return below checks for
    // an empty chain.
    EXPECT_EQ(asset::EncodeBlockChain(
                  std::span<const asset::MipLevel>(&level, 1),
                  [options](const uint8_t* rgba, uint8_t* block) { asset::EncodeEtc2RgbaBlock(rgba, block, options); }, out),
              asset::kBlockEncodeOk);
    return out.empty() ? std::vector<uint8_t>{} : out[0].blocks;
}

// Reverses EncodeLevel with our own decoder, into tightly packed RGBA rows. The blocks must be in
// row order and cover the size rounded up to whole blocks; their number is not checked here. A
// 24x12 image needs 6 * 3 = 18 blocks, or 288 bytes.
std::vector<uint8_t> DecodeLevel(uint32_t width, uint32_t height, const std::vector<uint8_t>& blocks) {
    std::vector<uint8_t> image(size_t(width) * height * 4);
    const uint32_t bw = (width + 3) / 4;
    uint8_t texels[64];
    for (uint32_t by = 0; by < (height + 3) / 4; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            asset::DecodeEtc2RgbaBlock(&blocks[(size_t(by) * bw + bx) * 16], texels);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint32_t px = bx * 4 + x, py = by * 4 + y;
                    // Blocks at the right and bottom edges can reach past the image when a side is
                    // not a multiple of 4. Without this test such texels would spill into the next
                    // row or past the buffer.
                    if (px < width && py < height)
                        std::memcpy(&image[(size_t(py) * width + px) * 4], &texels[(y * 4 + x) * 4], 4);
                }
        }
    return image;
}

// RGB PSNR of Android's ETC1 encoder on the same image, decoded by its own decoder.
double Etc1Psnr(const test::RgbaImage& image) {
    std::vector<uint8_t> rgb(size_t(image.width) * image.height * 3);
    // The ETC1 library is called with 3 bytes a pixel, so alpha is dropped here, and the row
    // stride below is width * 3 with no padding.
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i) std::memcpy(&rgb[i * 3], &image.pixels[i * 4], 3);
    std::vector<uint8_t> blocks(etc1_get_encoded_data_size(image.width, image.height));
    EXPECT_EQ(etc1_encode_image(rgb.data(), image.width, image.height, 3, image.width * 3, blocks.data()), 0);
    std::vector<uint8_t> back(rgb.size());
    EXPECT_EQ(etc1_decode_image(blocks.data(), back.data(), image.width, image.height, 3, image.width * 3), 0);
    // Both images go back to four bytes a pixel, the layout the other Psnr calls in these tests
    // pass. Alpha stays 0 in both, and the channel count of 3 matches the ETC2 measurement, so the
    // two results can be compared.
    std::vector<uint8_t> a(image.pixels.size()), b(image.pixels.size());
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
        std::memcpy(&a[i * 4], &rgb[i * 3], 3);
        std::memcpy(&b[i * 4], &back[i * 3], 3);
    }
    return test::Psnr(b, a, 3);
}

// The shell's own lookup is used, so nothing is run from the tool itself; status 0 means it was
// found on the PATH.
bool Etc1ToolAvailable() { return std::system("command -v etc1tool >/dev/null 2>&1") == 0; }

// The colour halves of a level as a PKM file (ETC1, no mips), as etc1tool reads it.
std::vector<uint8_t> PkmFile(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgbaBlocks) {
    // The header is 16 bytes: the magic and version, two zero bytes for the format, then four
    // big-endian 16-bit numbers. Sides must fit in 16 bits, as higher bits are cut off.
    std::vector<uint8_t> file = {'P', 'K', 'M', ' ', '1', '0', 0, 0};
    // The padded sides come first because they give the number of blocks, and the real sides tell
    // the reader where to crop. A width of 30 would be written as 32 and then 30.
    const uint32_t padded[2] = {(width + 3) & ~3u, (height + 3) & ~3u};
    for (uint32_t v : {padded[0], padded[1], width, height}) {
        file.push_back(uint8_t(v >> 8));
        file.push_back(uint8_t(v & 0xFF));
    }
    for (size_t i = 0; i < rgbaBlocks.size(); i += 16) file.insert(file.end(), &rgbaBlocks[i + 8], &rgbaBlocks[i + 16]);
    return file;
}

// Sample textures from an installed package. A test that cannot load one fails; it is not skipped.
const std::string kTruck = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";
const std::string kBoxTexture = "/usr/share/assimp/models/glTF2/BoxTexcoords-glTF/texture.png";

} // namespace

// Checks the decoder without the encoder, so an error shared by both cannot hide here.
TEST(Etc2Decoder, HandMadeColourBlocksOfEachModeDecodeToTheirTexels) {
    for (const ColourCase& c : ColourCases()) {
        uint8_t block[8], texels[64];
        BigEndian(c.word, block);
        asset::DecodeEtc2ColourBlock(block, texels);
        for (const Expect& e : c.texels) {
            // The decoder writes rows, while the index planes run down columns. Texel (1, 2) is
            // bit 6 in the block but starts at byte (2 * 4 + 1) * 4 = 36 here.
            const uint8_t* t = &texels[(e.y * 4 + e.x) * 4];
            EXPECT_EQ((std::array<int, 3>{t[0], t[1], t[2]}), e.rgb) << c.name << " texel " << e.x << "," << e.y;
            EXPECT_EQ(t[3], 255);
        }
    }
}

// Builds full 16-byte blocks, alpha half first, and checks the alpha of all sixteen texels.
TEST(Etc2Decoder, EacAlphaFollowsItsTableMultiplierAndClamp) {
    for (const AlphaCase& c : kAlphaCases) {
        const std::vector<uint8_t> alpha = AlphaBlock(c);
        // The colour half stays zero; its texels are not looked at.
        uint8_t block[16] = {}, texels[64];
        std::memcpy(block, alpha.data(), 8);
        asset::DecodeEtc2RgbaBlock(block, texels);
        for (int k = 0; k < 16; ++k) {
            // Turns the column-major k into a row-major position: k = 6 is x = 1, y = 2, so its
            // alpha is byte 39. Mixing up x and y would still pass for texels on the diagonal
            // only.
            const int x = k / 4, y = k % 4;
            EXPECT_EQ(texels[(y * 4 + x) * 4 + 3], c.indexAndAlpha[k % c.indexAndAlpha.size()][1]) << c.name << " texel " << k;
        }
    }
}

TEST(Etc2Encoder, HeldToEtc1ModesEtc1toolReadsOurBlocksAsWeDo) {
    if (!Etc1ToolAvailable()) GTEST_SKIP() << "etc1tool (the etc1tool package) is missing";
    test::TempDir dir;
    const std::optional<test::RgbaImage> truck = test::LoadImage(kTruck, 1024, 1024, 64);
    ASSERT_TRUE(truck.has_value());
    // One image is a crop of a real texture, the other is wider than high, so swapped sides would
    // show up.
    for (const test::RgbaImage& image : {*truck, test::GradientImage(24, 12)}) {
        // The flag holds the encoder to the modes an ETC1 decoder knows. T, H and planar rely on
        // overflows that ETC1 gives no meaning to, so the two decoders could not be expected to
        // agree on them.
        const std::vector<uint8_t> blocks = EncodeLevel(image, {true});
        const std::vector<uint8_t> pkm = PkmFile(image.width, image.height, blocks);
        test::WriteTextFile(dir / "a.pkm", std::string(pkm.begin(), pkm.end()));
        std::string output;
        ASSERT_EQ(test::RunCommand("etc1tool " + test::Quoted(dir / "a.pkm") + " --decode -o " + test::Quoted(dir / "a.png"),
                                   output),
                  0)
            << output;
        const auto png = core::ReadWholeFileBytes(dir / "a.png");
        ASSERT_TRUE(png.has_value()) << output;
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> theirs = rhi::DecodeImageRGBA8(*png, w, h);
        // The sizes are settled first, so a later mismatch is about texels and not about shape.
        ASSERT_EQ(w, image.width);
        ASSERT_EQ(h, image.height);
        std::vector<uint8_t> ours = DecodeLevel(image.width, image.height, blocks);
        // The PKM file carries only colour, so our alpha is set to opaque before the two images
        // are compared byte for byte.
        for (size_t i = 3; i < ours.size(); i += 4) ours[i] = 255;
        EXPECT_TRUE(theirs == ours) << image.width << "x" << image.height;
    }
}

TEST(Etc2Encoder, FlatBlocksAndFlatAlphaComeBackClose) {
    // A fixed seed gives the same colours on every run, so the index printed on failure is enough
    // to find the block again.
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) {
        // Every fourth colour, starting with the first, is opaque; the others have a random alpha.
        // The braces evaluate from left to right, so the order of the draws is fixed.
        const uint8_t colour[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(i % 4 ? rng() : 255)};
        uint8_t texels[64], block[16], back[64];
        for (int t = 0; t < 16; ++t) std::memcpy(texels + t * 4, colour, 4);
        asset::EncodeEtc2RgbaBlock(texels, block);
        asset::DecodeEtc2RgbaBlock(block, back);
        for (int t = 0; t < 16; ++t) {
            EXPECT_EQ(back[t * 4 + 3], colour[3]) << "one alpha is kept exactly";
            // Five-bit levels widen to values 8 or 9 apart, such as 0, 8, 16, 24, 33, so the
            // nearest level is at most 4 away.
            for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(int(back[t * 4 + c]) - int(colour[c])), 4) << i;
        }
    }
}

TEST(Etc2Encoder, RealImagesReachAtLeastEtc1Quality) {
    // Start and Stop bracket all the work. Inside the loop only non-fatal checks are used, since a
    // fatal one would return from the test before Stop.
    core::JobSystem::Get().Start(0);
    struct Case {
        std::string path;
        uint32_t x, y, size;
    };
    const Case cases[] = {{kTruck, 512, 768, 256}, {kTruck, 1300, 200, 128}, {kBoxTexture, 0, 0, 0}};
    for (const Case& c : cases) {
        const std::optional<test::RgbaImage> image = test::LoadImage(c.path, c.x, c.y, c.size);
        if (!image) {
            // Reports the missing image and goes on, so the remaining images are still measured
            // and Stop is still reached.
            ADD_FAILURE() << c.path << " (assimp-testmodels) did not load";
            continue;
        }
        const std::vector<uint8_t> ours = DecodeLevel(image->width, image->height, EncodeLevel(*image));
        const double etc2 = test::Psnr(ours, image->pixels, 3);
        const double etc1 = Etc1Psnr(*image);
        // Both encoders are measured against the same source pixels over RGB only, so the limit
        // moves with the image and no fixed dB figure is needed.
        EXPECT_GE(etc2, etc1) << c.path << " at " << c.x << "," << c.y << ": ETC2 " << etc2 << " dB, ETC1 " << etc1;
    }
    core::JobSystem::Get().Stop();
}

TEST(Etc2Encoder, AlphaEdgesStayWithinTheEacBound) {
    // A disc of full alpha on nothing, with a soft rim of one or two texels.
    test::RgbaImage image = test::GradientImage(64, 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const double r = std::hypot(double(x) - 31.5, double(y) - 31.5);
            // Alpha falls by 128 for each texel of radius: 255 at r = 20, 128 at r = 21, 0 at r =
            // 22. The limits are long because lround returns long and clamp needs one type.
            image.pixels[(y * 64 + x) * 4 + 3] = uint8_t(std::clamp(std::lround((22.0 - r) * 128.0), 0L, 255L));
        }
    const std::vector<uint8_t> back = DecodeLevel(64, 64, EncodeLevel(image));
    int worst = 0;
    for (size_t i = 3; i < back.size(); i += 4) worst = std::max(worst, std::abs(int(back[i]) - int(image.pixels[i])));
    // A block whose alpha is only 0 and 255 keeps it exactly.
    for (uint32_t by = 0; by < 16; ++by)
        for (uint32_t bx = 0; bx < 16; ++bx) {
            bool hard = true;
            for (uint32_t t = 0; t < 16; ++t) {
                // Here t counts the block's texels by row: t = 6 is row 1, column 2. The 64 is the
                // image width.
                const uint8_t a = image.pixels[((by * 4 + t / 4) * 64 + bx * 4 + t % 4) * 4 + 3];
                hard = hard && (a == 0 || a == 255);
            }
            if (!hard) continue;
            for (uint32_t t = 0; t < 16; ++t) {
                const size_t i = ((by * 4 + t / 4) * 64 + bx * 4 + t % 4) * 4 + 3;
                // Both ends fit in one block because the clamp absorbs the excess: base 128 with
                // multiplier 15 on table 0 reaches 128 - 225 and 128 + 210, which become 0 and
                // 255.
                EXPECT_EQ(back[i], image.pixels[i]) << "block " << bx << "," << by;
            }
        }
    // The soft rim stays within 16 of its alpha (14 at worst now): under half the step a table
    // has at the multiplier that spans 0..255.
    EXPECT_LE(worst, 16);
}

TEST(Etc2Decoder, AnIndependentDecoderReadsEveryModeAsWeDo) {
    test::TempDir dir;
    // The hand-made blocks, random blocks, and our encoding of a real image, in one level.
    std::vector<uint8_t> blocks;
    for (const ColourCase& c : ColourCases()) {
        blocks.resize(blocks.size() + 16);
        // The size has already grown by one block, so the five colour blocks take alpha cases 1,
        // 2, 3, 0 and 1, and each alpha case appears at least once.
        const std::vector<uint8_t> alpha = AlphaBlock(kAlphaCases[blocks.size() / 16 % 4]);
        std::memcpy(&blocks[blocks.size() - 16], alpha.data(), 8);
        BigEndian(c.word, &blocks[blocks.size() - 8]);
    }
    // Random bytes fill the level up to 8192 bytes, which is 512 blocks or 32 rows of 16. Starting
    // the real image on a whole row keeps the total a whole number of rows.
    std::mt19937 rng(5);
    while (blocks.size() < 16 * 16 * 32) blocks.push_back(uint8_t(rng()));
    const std::optional<test::RgbaImage> truck = test::LoadImage(kTruck, 600, 900, 64);
    ASSERT_TRUE(truck.has_value());
    const std::vector<uint8_t> encoded = EncodeLevel(*truck);
    blocks.insert(blocks.end(), encoded.begin(), encoded.end());
    // A row is 16 blocks. The 64x64 crop adds 4096 bytes, so 12288 / 16 / 16 = 48 rows give a
    // height of 192.
    const uint32_t width = 64, height = uint32_t(blocks.size() / 16 / 16 * 4);

    // The string is built from iterators, so zero bytes in the blocks do not end it early.
    test::WriteTextFile(dir / "blocks.bin", std::string(blocks.begin(), blocks.end()));
    std::string output;
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + test::Quoted(test::AssetTestDir() + "/tools/etc2_decode.py") + " " +
                                   test::Quoted(dir / "blocks.bin") + " " + std::to_string(width) + " " +
                                   std::to_string(height) + " " + test::Quoted(dir / "out.rgba"),
                               output),
              0)
        << output;
    // The script's output has to name each mode.
    for (const char* mode : {"individual=", "differential=", "T=", "H=", "planar="})
        EXPECT_NE(output.find(mode), std::string::npos) << mode << " " << output;
    const auto theirs = core::ReadWholeFileBytes(dir / "out.rgba");
    ASSERT_TRUE(theirs.has_value());
    // Compares colour and alpha of the whole level, including random blocks that our encoder might
    // never write.
    EXPECT_TRUE(*theirs == DecodeLevel(width, height, blocks)) << output;
}

TEST(Etc2Encoder, UsesTheEtc2ModesWhereTheyFitBetter) {
    // Two flat colours far apart (T/H), a smooth ramp (planar) and a texture (ETC1 modes).
    const std::optional<test::RgbaImage> truck = test::LoadImage(kTruck, 200, 1500, 128);
    ASSERT_TRUE(truck.has_value());
    std::vector<uint8_t> etc1Only = EncodeLevel(*truck, {true});
    std::vector<uint8_t> full = EncodeLevel(*truck);
    const std::vector<uint8_t> a = DecodeLevel(128, 128, etc1Only), b = DecodeLevel(128, 128, full);
    // Strictly greater: if the extra modes were never chosen, both images would be equal and this
    // would fail.
    EXPECT_GT(test::Psnr(b, truck->pixels, 3), test::Psnr(a, truck->pixels, 3));
    for (size_t i = 0; i < full.size(); i += 16) {
        // The ETC2 modes are only taken when they lower the block's error.
        uint8_t texels[64], reference[64], back1[64], back2[64];
        asset::DecodeEtc2RgbaBlock(&full[i], back2);
        asset::DecodeEtc2RgbaBlock(&etc1Only[i], back1);
        // At 128 texels wide a row has 32 blocks, so i = 528 is block 33, at bx = 1, by = 1.
        const uint32_t bx = uint32_t(i / 16 % 32), by = uint32_t(i / 16 / 32);
        asset::LoadBlockTexels({128, 128, truck->pixels}, bx, by, texels);
        std::memcpy(reference, texels, 64);
        // Sum of squared RGB differences over the block, without alpha. The largest possible sum,
        // 48 * 255 * 255 = 3121200, fits easily in 32 bits.
        auto error = [&](const uint8_t* d) {
            uint32_t e = 0;
            for (int t = 0; t < 16; ++t)
                for (int c = 0; c < 3; ++c) e += uint32_t((d[t * 4 + c] - reference[t * 4 + c]) * (d[t * 4 + c] - reference[t * 4 + c]));
            return e;
        };
        // Equality is allowed, as a block may be best served by an ETC1 mode in both runs.
        EXPECT_LE(error(back2), error(back1)) << "block " << bx << "," << by;
    }
}
