/*
 * Checks that a server identity follows entirely from a 32-byte seed, and that this seed survives
 * being written to a key file as hex text and read back. One counting seed, kept both as text and
 * as bytes, is the expected value of the parsing and loading cases, so a misplaced digit shows as
 * a mismatch. The file cases work in a temporary directory, and those about generating a key also
 * read the captured log. Load-or-generate runs twice on one path to show that the file left by the
 * first call decides the result of the second.
 */
#include "net/ServerIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "TestSupport.h"
#include "core/Files.h"

namespace nyra::net {
namespace {

namespace fs = std::filesystem;

// The bytes 0x00 to 0x1f in order, two digits each. This has to stay the text form of
// CountingSeed, because the cases parse the one and compare with the other.
constexpr const char* kSeedHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::array<uint8_t, 32> CountingSeed() {
    std::array<uint8_t, 32> seed{};
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
    return seed;
}

std::string Upper(std::string text) {
    // std::toupper is undefined for negative values, so the char passes through unsigned char
    // first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct KeyFileCase {
    const char* name;
    std::string contents;
    bool loads;
};

class ServerIdentityKeyFile : public ::testing::TestWithParam<KeyFileCase> {};

TEST_P(ServerIdentityKeyFile, LoadsOnlyAWellFormedFirstLine) {
    nyra::test::TempDir dir;
    nyra::test::WriteTextFile(dir / "server.key", GetParam().contents);
    ServerIdentity identity;
    EXPECT_EQ(identity.Load(dir / "server.key"), GetParam().loads);
    EXPECT_EQ(identity.valid, GetParam().loads);
    if (GetParam().loads) {
        EXPECT_EQ(identity, ServerIdentity::FromSeed(CountingSeed()));
    }
}

// The bad characters keep the length at 64, so only the character can be the reason for the
// refusal: NotHex is 2 + 62 and SpaceInside is 31 + 1 + 32. The two length cases hold valid digits
// only and miss 64 by one on either side.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerIdentityKeyFile,
    ::testing::Values(KeyFileCase{"Plain", std::string(kSeedHex) + "\n", true},
                      KeyFileCase{"NoEndOfLine", kSeedHex, true},
                      KeyFileCase{"TrailingCrAndSpaces", std::string(kSeedHex) + "\r  \r\n", true},
                      KeyFileCase{"UpperCase", Upper(kSeedHex) + "\n", true},
                      KeyFileCase{"LinesAfterTheFirst", std::string(kSeedHex) + "\nanything else\n", true},
                      KeyFileCase{"LeadingSpace", std::string(" ") + kSeedHex + "\n", false},
                      KeyFileCase{"SixtyThreeDigits", std::string(kSeedHex).substr(1) + "\n", false},
                      KeyFileCase{"SixtyFiveDigits", std::string(kSeedHex) + "0\n", false},
                      KeyFileCase{"NotHex", "zz" + std::string(kSeedHex).substr(2) + "\n", false},
                      KeyFileCase{"SpaceInside", std::string(kSeedHex).substr(0, 31) + " " + std::string(kSeedHex).substr(32), false},
                      KeyFileCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerIdentity, MissingFileDoesNotLoad) {
    nyra::test::TempDir dir;
    ServerIdentity identity;
    EXPECT_FALSE(identity.Load(dir / "absent.key"));
    EXPECT_FALSE(identity.valid);
}

TEST(ServerIdentity, SameSeedSameIdentity) {
    const ServerIdentity a = ServerIdentity::FromSeed(CountingSeed());
    const ServerIdentity b = ServerIdentity::FromSeed(CountingSeed());
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.publicKey, a.secretKey);
    // Two generated identities must differ, yet the seed alone must rebuild the whole identity,
    // since it is all that the key file stores.
    const ServerIdentity g1 = ServerIdentity::Generate();
    const ServerIdentity g2 = ServerIdentity::Generate();
    EXPECT_TRUE(g1.valid);
    EXPECT_NE(g1.seed, g2.seed);
    EXPECT_EQ(ServerIdentity::FromSeed(g1.seed), g1);
}

TEST(ServerIdentity, SaveWritesLowerCaseDigitsPrivatelyAndAtomically) {
    nyra::test::TempDir dir;
    const std::string path = dir / "Net/deeper/server_identity.key";
    ServerIdentity identity;
    // The lambda writes the upper-case file before Load receives its path. Starting from upper
    // case shows that Save formats the digits itself instead of copying the text it was loaded
    // from.
    ASSERT_TRUE(identity.Load([&] {
        nyra::test::WriteTextFile(dir / "upper.key", Upper(kSeedHex));
        return dir / "upper.key";
    }()));
    // Neither Net nor Net/deeper exists yet, so Save has to create the missing folders.
    ASSERT_TRUE(identity.Save(path));
    EXPECT_EQ(*nyra::core::ReadWholeFile(path), std::string(kSeedHex) + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) ++files;
    EXPECT_EQ(files, 1u); // no temporary file left beside it
    ServerIdentity again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(again, identity);
}

TEST(ServerIdentity, InvalidIdentityIsNotSaved) {
    nyra::test::TempDir dir;
    EXPECT_FALSE(ServerIdentity{}.Save(dir / "Net/server.key"));
    EXPECT_FALSE(fs::exists(dir / "Net/server.key"));
}

TEST(ServerIdentity, LoadOrGenerateCreatesAndThenKeepsTheKeyFile) {
    nyra::test::LogCapture log;
    nyra::test::TempDir dir;
    const std::string path = dir / kDefaultServerIdentityFile;
    const ServerIdentity first = ServerIdentity::LoadOrGenerate(path);
    ASSERT_TRUE(first.valid);
    EXPECT_TRUE(log.Contains("[Network] Generated server identity -> " + path));
    // Without clearing, the line from the first call would still be there and the check for no
    // "Generated" below would fail.
    log.Clear();
    const ServerIdentity second = ServerIdentity::LoadOrGenerate(path);
    EXPECT_EQ(second, first);
    EXPECT_FALSE(log.Contains("Generated"));
}

TEST(ServerIdentity, UnreadableKeyFileIsMovedAsideNotOverwritten) {
    nyra::test::LogCapture log;
    nyra::test::TempDir dir;
    const std::string path = dir / "server.key";
    nyra::test::WriteTextFile(path, "not a key\n");
    // The .bad name is already taken, so the rename has to go on to .bad.1. Overwriting the older
    // file would lose a key somebody may still want to recover.
    nyra::test::WriteTextFile(path + ".bad", "an older bad file\n");
    const ServerIdentity identity = ServerIdentity::LoadOrGenerate(path);
    ASSERT_TRUE(identity.valid);
    EXPECT_TRUE(log.Contains("[Network] Server identity file " + path + " cannot be read; moved it to " + path +
                             ".bad.1 and generating a new identity"));
    EXPECT_EQ(*nyra::core::ReadWholeFile(path + ".bad.1"), "not a key\n");
    EXPECT_EQ(*nyra::core::ReadWholeFile(path + ".bad"), "an older bad file\n");
    ServerIdentity saved;
    ASSERT_TRUE(saved.Load(path));
    EXPECT_EQ(saved, identity);
}

TEST(ServerIdentity, UnwritableLocationGivesAnEphemeralKey) {
    nyra::test::LogCapture log;
    nyra::test::TempDir dir;
    // A regular file stands where the path needs a directory, which makes the save fail whatever
    // the permissions are, even when the tests run as root.
    nyra::test::WriteTextFile(dir / "file", "x");
    const std::string path = dir / "file/server.key"; // a folder that cannot exist
    const ServerIdentity identity = ServerIdentity::LoadOrGenerate(path);
    EXPECT_TRUE(identity.valid);
    EXPECT_TRUE(log.Contains("[Network] Could not save server identity to " + path + "; key is ephemeral"));
}

struct HexCase {
    const char* name;
    std::string text;
    bool accepted;
};

class ServerKeyHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(ServerKeyHex, AcceptsExactlySixtyFourDigits) {
    std::array<uint8_t, 32> key{};
    // The filler byte differs from the first seed byte (0x00), so a parser that stored digits
    // before it found the error would be noticed.
    key.fill(0xEE);
    EXPECT_EQ(ParseServerKeyHex(GetParam().text, key), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(key, CountingSeed());
    } else {
        EXPECT_EQ(key[0], 0xEE); // untouched
    }
}

// Prefixed and Colons are exactly 64 characters long (2 + 62 and 62 + 2), so they fail on their
// characters. A length check alone would let them through.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerKeyHex,
    ::testing::Values(HexCase{"Lower", kSeedHex, true}, HexCase{"Upper", Upper(kSeedHex), true},
                      HexCase{"SixtyThree", std::string(kSeedHex).substr(1), false},
                      HexCase{"SixtyFive", std::string(kSeedHex) + "a", false},
                      HexCase{"Prefixed", "0x" + std::string(kSeedHex).substr(2), false},
                      HexCase{"NotHex", std::string(kSeedHex).substr(0, 63) + "g", false},
                      HexCase{"Colons", std::string(kSeedHex).substr(0, 62) + "::", false},
                      HexCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BytesToHex, WritesTwoLowerCaseDigitsPerByte) {
    // A null pointer is allowed with a count of zero and gives an empty string.
    EXPECT_EQ(BytesToHex(nullptr, 0), "");
    const uint8_t bytes[8] = {0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x7F, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 8), "0001abcdef107fff");
    EXPECT_EQ(BytesToHex(CountingSeed().data(), 32), kSeedHex);
}

} // namespace
} // namespace nyra::net
