// The .ico reader on files that Pillow wrote, and on copies damaged in the ways the reader must
// refuse: no images, a directory cut short, an image past the end of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CookFixtures.h"
#include "asset/ExeIcon.h"
#include "core/Files.h"
#include "support/TestSupport.h"

namespace nyra::asset {
namespace {

// Importing PIL is the check itself: the status is 0 only if both this interpreter and the module
// are there. The path is the one PillowIco runs, so another Python on the PATH cannot mislead it.
bool PillowAvailable() { return std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0; }

// An .ico of square images of the given sizes, written by Pillow.
std::vector<uint8_t> PillowIco(const test::TempDir& dir, const std::string& sizes) {
    const std::string path = dir / "pillow.ico";
    std::string output;
    // The sizes are left unquoted so that the shell splits "16 32 48" into three arguments. EXPECT
    // is used because this function returns a value.
    EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + test::Quoted(test::AssetTestDir() + "/tools/make_ico.py") + " " +
                                   test::Quoted(path) + " " + sizes,
                               output),
              0)
        << output;
    // A file that cannot be read becomes an empty vector, which the callers' size checks then stop
    // on.
    return core::ReadWholeFileBytes(path).value_or(std::vector<uint8_t>());
}

// Overwrites two bytes in place, low byte first, as .ico fields are stored. The position is not
// checked, so at + 1 must lie inside the vector.
void PutU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// Reads the fields straight from the file bytes, so the tests can compare the parser with
// something other than itself. Each byte is widened before the shift, which keeps the top byte out
// of the sign bit of an int.
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
}

TEST(IcoFile, ReadsEveryImageOfAPillowIcon) {
    if (!PillowAvailable()) GTEST_SKIP() << "/usr/bin/python3 with PIL (python3-pil) is missing";
    test::TempDir dir;
    const std::vector<uint8_t> bytes = PillowIco(dir, "16 32 48");
    // The header takes 6 bytes and each directory entry 16, so anything of 54 bytes or less has no
    // image data.
    ASSERT_GT(bytes.size(), 6u + 3 * 16);
    IcoFile ico;
    std::string error;
    ASSERT_TRUE(ParseIcoFile(bytes.data(), bytes.size(), "game.ico", ico, error)) << error;
    ASSERT_EQ(ico.images.size(), 3u);
    const uint8_t sides[] = {16, 32, 48};
    for (size_t i = 0; i < 3; ++i) {
        const IcoImage& image = ico.images[i];
        EXPECT_EQ(image.entry.width, sides[i]);
        EXPECT_EQ(image.entry.height, sides[i]);
        EXPECT_EQ(image.entry.bitCount, 32);
        // Entry i starts at 6 + 16 * i, with the image size at +8 and its offset at +12. For i = 1
        // those fields are at bytes 30 and 34.
        EXPECT_EQ(image.entry.imageOffset, GetU32(bytes, 6 + 16 * i + 12));
        // Fatal, because the comparison below walks as many file bytes as the image has.
        ASSERT_EQ(image.bytes.size(), GetU32(bytes, 6 + 16 * i + 8));
        EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), bytes.begin() + image.entry.imageOffset));
    }
}

TEST(IcoFile, RefusesDamagedIconsWithTheirTexts) {
    if (!PillowAvailable()) GTEST_SKIP() << "/usr/bin/python3 with PIL (python3-pil) is missing";
    test::TempDir dir;
    const std::vector<uint8_t> good = PillowIco(dir, "16 32 48");
    ASSERT_GT(good.size(), 100u);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", {}, "not an .ico file: x.ico"});
    // Five bytes, one fewer than the header needs.
    cases.push_back({"header cut short", {good.begin(), good.begin() + 5}, "not an .ico file: x.ico"});
    // Each edit works on a fresh copy, so every case has just its own damage and the good bytes
    // stay as they were.
    auto edited = [&](auto edit) {
        std::vector<uint8_t> bytes = good;
        edit(bytes);
        return bytes;
    };
    cases.push_back({"count 0", edited([](auto& b) { PutU16(b, 4, 0); }), "not an .ico file: x.ico"});
    cases.push_back({"reserved not 0", edited([](auto& b) { PutU16(b, 0, 1); }), "not an .ico file: x.ico"});
    cases.push_back({"a cursor, not an icon", edited([](auto& b) { PutU16(b, 2, 2); }), "not an .ico file: x.ico"});
    // 53 bytes: the count still says 3, but the last entry lacks its final byte.
    cases.push_back({"directory cut short", {good.begin(), good.begin() + 6 + 16 * 3 - 1}, "truncated .ico: x.ico"});
    // 65535 entries would need 6 + 65535 * 16 = 1048566 bytes, far more than the file is expected
    // to have.
    cases.push_back({"count beyond the directory", edited([](auto& b) { PutU16(b, 4, 0xFFFF); }), "truncated .ico: x.ico"});
    // The first two images stay sound; the last one runs one byte past the end.
    cases.push_back({"last image past the end",
                     edited([](auto& b) { PutU32(b, 6 + 32 + 8, uint32_t(b.size()) - GetU32(b, 6 + 32 + 12) + 1); }),
                     "corrupt .ico entry in x.ico"});
    // Added in 32 bits, this offset and a size of 0x100 would give 0xF0, which looks like a
    // position inside the file. The case shows that the end has to be worked out without wrapping.
    cases.push_back({"offset wraps 32 bits", edited([](auto& b) { PutU32(b, 6 + 12, 0xFFFFFFF0u); }),
                     "corrupt .ico entry in x.ico"});
    // Byte 30 is the size field of the second entry.
    cases.push_back({"image of 0 bytes", edited([](auto& b) { PutU32(b, 6 + 16 + 8, 0); }), "corrupt .ico entry in x.ico"});
    for (const Case& c : cases) {
        IcoFile ico;
        std::string error;
        EXPECT_FALSE(ParseIcoFile(c.bytes.data(), c.bytes.size(), "x.ico", ico, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // A refusal must leave no images at all, even where the first ones were sound.
        EXPECT_TRUE(ico.images.empty()) << c.what;
    }
}

TEST(ExeIcon, PlacesTheCheckedIconBesideTheExecutable) {
    if (!PillowAvailable()) GTEST_SKIP() << "/usr/bin/python3 with PIL (python3-pil) is missing";
    test::TempDir dir;
    const std::vector<uint8_t> good = PillowIco(dir, "16 32");
    test::WriteTextFile(dir / "Game", "#!/bin/sh\n");
    const std::string icon = dir / "game.ico";
    // The source is game.ico and the result Game.ico. Where file names differ by case these are
    // two files, so finding the second one shows that it was written.
    ASSERT_TRUE(core::WriteFileAtomic(icon, std::string(good.begin(), good.end())));

    std::string error;
    ASSERT_TRUE(ReplaceExeIcon(dir / "Game", icon, error)) << error;
    // The icon must arrive byte for byte, under the executable's name with .ico added.
    EXPECT_EQ(core::ReadWholeFileBytes(dir / "Game.ico"), good);
    EXPECT_EQ(core::ReadWholeFile(dir / "Game"), "#!/bin/sh\n") << "the executable itself is left as it was";

    // A bad icon leaves no icon file behind; a missing one reads as no icon at all.
    std::vector<uint8_t> bad = good;
    PutU16(bad, 4, 0);
    ASSERT_TRUE(core::WriteFileAtomic(dir / "bad.ico", std::string(bad.begin(), bad.end())));
    // "Other" is a name not used before, so an Other.ico found below could only come from this
    // refused call.
    EXPECT_FALSE(ReplaceExeIcon(dir / "Other", dir / "bad.ico", error));
    EXPECT_EQ(error, "not an .ico file: " + (dir / "bad.ico"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Other.ico"));
    EXPECT_FALSE(ReplaceExeIcon(dir / "Other", dir / "missing.ico", error));
    EXPECT_EQ(error, "not an .ico file: " + (dir / "missing.ico"));
    // The executable's "folder" is a file: the icon cannot be written.
    EXPECT_FALSE(ReplaceExeIcon(dir / "Game/Inner", icon, error));
    // The same error string serves each call, so this also shows that the earlier text was
    // replaced.
    EXPECT_EQ(error, "cannot write the icon file " + (dir / "Game/Inner.ico"));
}

} // namespace
} // namespace nyra::asset
