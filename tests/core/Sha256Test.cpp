/*
 * Hashes known messages, random buffers and split input, and compares lower-case hex digests. The
 * parameterised suite repeats its tests per block function: SetUp puts the parameter in a
 * process-wide setting that later hashes obey, and TearDown puts the setting back to
 * ShaExtensions. Expected values come from fixed strings, from the system's sha256sum run on a
 * temporary file, or from a one-shot hash of the same bytes.
 */
#include "core/Sha256.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PakTestUtil.h"
#include "support/TestSupport.h"

using nyra::core::DigestToHex;
using nyra::core::HashSha256;
using nyra::core::Sha256;

namespace {

std::string Hex(std::string_view text) { return DigestToHex(HashSha256(text.data(), text.size())); }

using nyra::core::detail::Sha256Path;

// Runs the test body on each block function this CPU can run.
class Sha256Paths : public ::testing::TestWithParam<Sha256Path> {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the setting stays untouched and the test body does not
        // run.
        if (!nyra::core::detail::Sha256PathAvailable(GetParam())) GTEST_SKIP() << "the CPU lacks this path";
        nyra::core::detail::g_Sha256MaxPath = GetParam();
    }
    void TearDown() override { nyra::core::detail::g_Sha256MaxPath = Sha256Path::ShaExtensions; }
};

// Reads just the 64 hex digits that sha256sum prints before the file name. A failed popen gives an
// empty string, which can't equal a real digest, so the comparison fails instead of passing
// unnoticed.
std::string SystemSha256(const std::string& path) {
    FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
    if (!pipe) return {};
    char line[128] = {};
    const size_t n = fread(line, 1, 64, pipe);
    pclose(pipe);
    return std::string(line, n);
}

} // namespace

TEST_P(Sha256Paths, MatchesFipsExamples) {
    EXPECT_EQ(Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, so the padding spills into
    // a second block.
    EXPECT_EQ(Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
              "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    EXPECT_EQ(Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every length across the padding edges (55/56 bytes: the length field still fits or not;
// 63/64/65: the block edge), one and two blocks deep, against the system's sha256sum.
TEST_P(Sha256Paths, MatchesSha256sumAcrossBlockEdges) {
    nyra::test::TempDir dir;
    std::mt19937 rng(1234);
    std::vector<size_t> lengths;
    // Gives 50 to 70, 114 to 134 and 178 to 198.
    for (size_t base : {0u, 64u, 128u}) {
        for (size_t len = base + 50; len <= base + 70; ++len) lengths.push_back(len);
    }
    lengths.insert(lengths.end(), {0, 1, 8191, 8192, 8193, 100000});
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> data(len);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        const std::string path = dir / ("buf" + std::to_string(len));
        nyra::test::WriteBytes(path, data);
        EXPECT_EQ(DigestToHex(HashSha256(data.data(), data.size())), SystemSha256(path));
    }
}

TEST_P(Sha256Paths, PiecewiseUpdatesMatchOneShot) {
    std::mt19937 rng(99);
    std::vector<uint8_t> data(5000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    const std::string expected = DigestToHex(HashSha256(data.data(), data.size()));
    for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 1000u}) {
        SCOPED_TRACE(piece);
        Sha256 sha;
        // The last piece is cut to what is left: with pieces of 3, 1666 full ones cover 4998 bytes
        // and the last has 2. Sizes such as 55 and 65 leave part of a block waiting between calls.
        for (size_t at = 0; at < data.size(); at += piece) sha.Update(data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(DigestToHex(sha.Finish()), expected);
    }
}

// GoogleTest needs these names unique and made of letters, digits or underscores.
std::string PathName(const ::testing::TestParamInfo<Sha256Path>& info) {
    switch (info.param) {
    case Sha256Path::Generic: return "Generic";
    case Sha256Path::Bmi2: return "Bmi2";
    case Sha256Path::ShaExtensions: return "ShaExtensions";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256Paths,
                         ::testing::Values(Sha256Path::Generic, Sha256Path::Bmi2, Sha256Path::ShaExtensions), PathName);

TEST(Sha256, HexIsLowerCaseAndSixtyFourCharacters) {
    nyra::core::Sha256Digest digest;
    // F0 to FF, twice over the 32 bytes, so the low halves run through all sixteen digits.
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0xF0 + (i % 16));
    const std::string hex = DigestToHex(digest);
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.substr(0, 8), "f0f1f2f3");
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}
