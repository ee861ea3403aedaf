/*
 * Exercises the pak writer by writing small archives into temporary folders and checking them from
 * outside: as raw bytes, through a Python reader, through the engine's mount and virtual file
 * system, and through the signature check. The helpers turn text and seeded noise into content and
 * move whole files between disk and memory. Together the tests pin down a layout of a 32-byte
 * header, entry data, an index and, for signed paks, a 32-byte trailer. Settings and content go
 * into the writer before Write, which returns false on failure and logs the reason.
 */
#include "asset/PakWriter.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <lz4.h>
#include <nlohmann/json.hpp>

#include "core/Crc32.h"
#include "core/Files.h"
#include "core/PakMount.h"
#include "core/PakTestUtil.h"
#include "core/VirtualFileSystem.h"
#include "support/TestSupport.h"

using nyra::asset::PakSignatureStatus;
using nyra::asset::PakWriter;
using nyra::asset::VerifyPakSignature;
using namespace nyra::test;

namespace {

std::vector<uint8_t> ToBytes(std::string_view text) { return {text.begin(), text.end()}; }

// A file that cannot be opened gives the same empty vector as an empty file, so callers check the
// size before they index into the result.
std::vector<uint8_t> ReadAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> out;
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Returns void because ASSERT_NE leaves the function with a plain return. A failed open ends only
// this helper, and the calling test runs on.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Keeps the low byte of each generator value. The sequence of mt19937 is fixed by the standard, so
// a seed gives the same bytes on every platform, and LZ4 finds nothing in them to shrink.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// The pak as read by the Python tool, which shares no code with the writer.
nlohmann::json ReadWithPython(const std::string& pak) {
    FILE* pipe = popen((std::string(kPython) + " '" + PakToolPath() + "' read '" + pak + "'").c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    // pclose waits for the tool and yields its exit status. On a nonzero status the output is
    // dropped and a null value returned, which fails the caller's is_object check.
    if (pclose(pipe) != 0) return {};
    // With exceptions turned off, malformed output becomes a discarded value. That is not an
    // object either, so the same check catches it.
    return nlohmann::json::parse(out, nullptr, false);
}

} // namespace

TEST(PakWriter, IndependentReaderAgreesWithWriter) {
    if (!PakToolAvailable()) GTEST_SKIP() << "/usr/bin/python3 with lz4 is missing";
    TempDir dir;
    const std::string text(5000, 't');
    WriteTextFile(dir / "src/a.txt", text);
    PakWriter writer;
    writer.SetCompress(true);
    writer.SetSign(true);
    writer.AddFile(dir / "src/a.txt", "Data/a.txt");
    writer.AddBytes("noise.bin", RandomBytes(777, 1));
    writer.AddBytes("empty", {});
    std::string lines;
    // The text ends just past 700000 bytes, so at 262144 bytes a block it spans three blocks, the
    // last one partly filled. The product stays far below the int limit at the roughly 70000 lines
    // needed.
    for (int i = 0; lines.size() < 700000; ++i) lines += "line " + std::to_string(i * 7919 % 10007) + "\n";
    writer.AddBytes("lines.txt", ToBytes(lines));
    const std::string pak = dir / "out.pak";
    ASSERT_TRUE(writer.Write(pak));

    const nlohmann::json j = ReadWithPython(pak);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["version"], 2);
    // The flags are bits: 4 marks a signed pak and 1 a pak that holds at least one compressed
    // entry, so this pak has 4 + 1 = 5.
    EXPECT_EQ(j["flags"], 5);
    EXPECT_EQ(j["signature_ok"], true);
    // The index ends exactly where the 32-byte signature trailer starts.
    EXPECT_EQ(j["index_end"].get<uint64_t>() + 32, j["size"].get<uint64_t>());
    EXPECT_EQ(j["index_offset"].get<uint64_t>() + j["index_size"].get<uint64_t>(), j["index_end"].get<uint64_t>());
    ASSERT_EQ(j["entries"].size(), 4u);
    // Data starts right after the 32-byte header and entries follow each other without padding, so
    // each offset is the previous one plus the previous stored size. The empty entry adds 0 and
    // shares its offset with the next.
    uint64_t expectedOffset = 32;
    for (const auto& e : j["entries"]) {
        EXPECT_EQ(e["crc_ok"], true) << e["name"];
        EXPECT_EQ(e["offset"].get<uint64_t>(), expectedOffset) << e["name"];
        expectedOffset += e["stored"].get<uint64_t>();
    }
    // Entries keep the order in which they were added, so they can be checked by position:
    // repeated text shrinks, noise stays at its raw 777 bytes.
    EXPECT_LT(j["entries"][0]["stored"].get<uint64_t>(), text.size());
    EXPECT_EQ(j["entries"][1]["stored"], 777);
    EXPECT_EQ(j["entries"][2]["original"], 0);
    EXPECT_LT(j["entries"][3]["stored"].get<uint64_t>(), lines.size());
    // The tool prints two hex digits for each byte of decoded content.
    EXPECT_EQ(j["entries"][3]["hex"].get<std::string>().size(), 2 * lines.size());
}

// A compressed entry is a block table and independent LZ4 blocks of 256 KiB of content each:
// every block decodes alone to its slice of the content.
TEST(PakWriter, CompressesInIndependentBlocks) {
    TempDir dir;
    std::string text;
    // The multiplier shares no factor with the prime 99991 and about 46000 lines are needed, so no
    // number comes up twice. The text still compresses through its common words and digits.
    for (uint64_t i = 0; text.size() < 600000; ++i) text += "entity " + std::to_string(i * 104729 % 99991) + "\n";
    PakWriter writer;
    writer.SetCompress(true);
    writer.AddBytes("small.txt", ToBytes(std::string(5000, 's')));
    writer.AddBytes("text.txt", ToBytes(text));
    const std::string pak = dir / "blocks.pak";
    ASSERT_TRUE(writer.Write(pak));
    const std::vector<uint8_t> bytes = ReadAll(pak);
    EXPECT_EQ(U32At(bytes, 4), 2u);
    nyra::core::PakMount mount;
    ASSERT_TRUE(mount.Open(pak));
    const struct {
        const char* name;
        std::string content;
    } cases[] = {{"small.txt", std::string(5000, 's')}, {"text.txt", text}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nyra::core::PakEntry* entry = mount.Find(c.name);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->IsCompressed());
        // dataOffset counts from the start of the file, so the stored bytes can be cut straight
        // out of the raw pak.
        const std::vector<uint8_t> stored(bytes.begin() + entry->dataOffset,
                                          bytes.begin() + entry->dataOffset + entry->storedSize);
        const uint32_t block = U32At(stored, 0);
        EXPECT_EQ(block, 256u << 10);
        // Rounds up: 5000 bytes give 1 block, and a little over 600000 bytes give (600000 +
        // 262143) / 262144 = 3.
        const size_t count = (c.content.size() + block - 1) / block;
        // The block size takes 4 bytes and each compressed block size another 4, so the first
        // block starts at 8 for one block and at 16 for three.
        size_t at = 4 + 4 * count;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t size = U32At(stored, 4 + 4 * i);
            // The last block holds only the rest: about 600000 - 2 * 262144 = 75712 bytes here.
            const size_t expected = std::min<size_t>(block, c.content.size() - i * block);
            std::string out(expected, '\0');
            // Must come before the decode: a wrong size in the table would otherwise make LZ4 read
            // past the end of stored.
            ASSERT_LE(at + size, stored.size());
            EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data() + at), out.data(), static_cast<int>(size),
                                          static_cast<int>(expected)),
                      static_cast<int>(expected));
            EXPECT_EQ(out, c.content.substr(i * block, expected)) << i;
            at += size;
        }
        // The blocks fill the entry to its last byte, with nothing after them.
        EXPECT_EQ(at, stored.size());
        EXPECT_EQ(mount.ReadEntry(*entry), std::optional(ToBytes(c.content)));
    }
}

TEST(PakWriter, RoundTripsThroughTheFileSystem) {
    TempDir dir;
    PakWriter writer;
    writer.SetCompress(true);
    writer.SetSign(true);
    const std::vector<uint8_t> noise = RandomBytes(4096, 7);
    writer.AddBytes("Scenes/main.json", ToBytes(std::string(3000, '{')));
    writer.AddBytes("Textures/noise.bin", noise);
    const std::string pak = dir / "game.pak";
    LogCapture log;
    ASSERT_TRUE(writer.Write(pak));
    EXPECT_TRUE(log.Contains("[Asset] Pak file written: " + pak + " (2 entries, signed)"));
    EXPECT_EQ(VerifyPakSignature(pak), PakSignatureStatus::Valid);

    nyra::core::VirtualFileSystem vfs;
    // This folder is never created, so there are no loose files to read and both reads below must
    // be served by the pak.
    vfs.SetLooseRoot(dir / "none");
    ASSERT_TRUE(vfs.MountPak(pak));
    EXPECT_EQ(vfs.ReadFile("Scenes/main.json"), ToBytes(std::string(3000, '{')));
    EXPECT_EQ(vfs.ReadFile("Textures/noise.bin"), noise);
}

TEST(PakWriter, EmptyPakLayout) {
    TempDir dir;
    for (bool sign : {false, true}) {
        SCOPED_TRACE(sign);
        PakWriter writer;
        writer.SetSign(sign);
        const std::string pak = dir / "empty.pak";
        ASSERT_TRUE(writer.Write(pak));
        const std::vector<uint8_t> bytes = ReadAll(pak);
        // Header alone, or header plus trailer. The check is an ASSERT because the reads below
        // need at least 24 bytes. The second round writes over the pak of the first.
        ASSERT_EQ(bytes.size(), sign ? 64u : 32u);
        EXPECT_EQ(U32At(bytes, 8), 0u);
        // With no entry data the index offset points right behind the header.
        EXPECT_EQ(U32At(bytes, 12), 32u);
        EXPECT_EQ(U32At(bytes, 16), 0u);
        EXPECT_EQ(U32At(bytes, 20), sign ? 4u : 0u);
        nyra::core::PakMount mount;
        EXPECT_TRUE(mount.Open(pak));
    }
}

TEST(PakWriter, StoresRawWhenLz4DoesNotShrink) {
    TempDir dir;
    PakWriter writer;
    writer.SetCompress(true);
    writer.AddBytes("noise.bin", RandomBytes(2048, 3));
    writer.AddBytes("empty.txt", {});
    const std::string pak = dir / "raw.pak";
    ASSERT_TRUE(writer.Write(pak));
    // Compression was asked for, yet the flag stays clear because no entry ended up compressed.
    EXPECT_EQ(U32At(ReadAll(pak), 20), 0u);
    nyra::core::PakMount mount;
    ASSERT_TRUE(mount.Open(pak));
    EXPECT_FALSE(mount.Find("noise.bin")->IsCompressed());
    const nyra::core::PakEntry* empty = mount.Find("empty.txt");
    EXPECT_EQ(empty->storedSize, 0u);
    EXPECT_EQ(empty->uncompressedSize, 0u);
    // The CRC-32 of zero bytes is 0.
    EXPECT_EQ(empty->crc, 0u);
}

TEST(PakWriter, MissingSourceCostsOnlyItsEntry) {
    TempDir dir;
    WriteTextFile(dir / "here.txt", "here");
    PakWriter writer;
    writer.AddFile(dir / "gone.txt", "gone.txt");
    writer.AddFile(dir / "here.txt", "here.txt");
    const std::string pak = dir / "p.pak";
    // Capture starts after both AddFile calls, so the message about the missing file has to come
    // from Write, where the sources are read.
    LogCapture log;
    ASSERT_TRUE(writer.Write(pak));
    EXPECT_TRUE(log.Contains("[Asset] Skipping missing file: " + dir / "gone.txt"));
    EXPECT_TRUE(log.Contains("(1 entries)"));
    nyra::core::PakMount mount;
    ASSERT_TRUE(mount.Open(pak));
    EXPECT_EQ(mount.ListEntries(), std::vector<std::string>{"here.txt"});
}

TEST(PakWriter, FailuresAreReportedAndLeaveNoTemporaryFile) {
    TempDir dir;
    PakWriter writer;
    writer.AddBytes("a", ToBytes("a"));
    LogCapture log;
    EXPECT_FALSE(writer.Write(dir / "no/such/folder/x.pak"));
    EXPECT_TRUE(log.Contains("[Asset] Failed to open pak file for writing: " + dir / "no/such/folder/x.pak"));
    // A folder in the way: everything is written, the final rename fails.
    WriteTextFile(dir / "taken.pak/inside.txt", "x");
    EXPECT_FALSE(writer.Write(dir / "taken.pak"));
    EXPECT_TRUE(log.Contains("[Asset] Failed to write pak file: " + dir / "taken.pak"));
    // Counts the top level only. The single item is the folder taken.pak; a leftover temporary
    // file would make it two.
    size_t files = 0;
    for (const auto& item : std::filesystem::directory_iterator(dir.Path())) {
        (void)item;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// The temporary file is created fresh: a link planted at its name is neither followed nor
// truncated, so nothing outside the pak's folder is overwritten. The folder is synced after
// the rename.
TEST(PakWriter, TemporaryFileIsCreatedFreshAndTheRenameSynced) {
    TempDir dir;
    WriteTextFile(dir / "victim.txt", "precious");
    const std::string pak = dir / "game.pak";
    // PeekTemporaryName gives the name the next write will use, so nothing may write a file
    // between this line and the Write it is meant for.
    std::filesystem::create_symlink(dir / "victim.txt", nyra::core::detail::PeekTemporaryName(pak));
    LogCapture log;
    PakWriter writer;
    writer.AddBytes("a.txt", {'a'});
    EXPECT_FALSE(writer.Write(pak));
    EXPECT_TRUE(log.Contains("[Asset] Failed to open pak file for writing: " + pak));
    EXPECT_EQ(nyra::core::ReadWholeFile(dir / "victim.txt"), "precious");
    EXPECT_FALSE(std::filesystem::exists(pak));
    // The next name is free again: the pak is written.
    EXPECT_TRUE(writer.Write(pak));
    EXPECT_EQ(nyra::core::ReadWholeFile(dir / "victim.txt"), "precious");
    // As for an atomic write, the rename is made durable by syncing the folder.
    nyra::core::detail::g_FailAtomicWriteAt = "dirsync";
    EXPECT_FALSE(writer.Write(pak));
    // The switch is global and has to be cleared, or later atomic writes would fail too.
    nyra::core::detail::g_FailAtomicWriteAt = nullptr;
    EXPECT_TRUE(log.Contains("[Asset] Failed to write pak file: " + pak + " (its folder could not be synced)"));
}

TEST(PakWriter, SignatureStatusTable) {
    TempDir dir;
    PakWriter writer;
    writer.SetSign(true);
    writer.AddBytes("a.txt", ToBytes("signed content"));
    const std::string good = dir / "good.pak";
    ASSERT_TRUE(writer.Write(good));
    const std::vector<uint8_t> bytes = ReadAll(good);

    PakWriter plain;
    plain.AddBytes("a.txt", ToBytes("x"));
    const std::string unsignedPak = dir / "unsigned.pak";
    ASSERT_TRUE(plain.Write(unsignedPak));

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        PakSignatureStatus status;
    };
    std::vector<uint8_t> flipped = bytes;
    // Data starts at 32, so byte 40 is the ninth of "signed content": the 'o' becomes an 'n' while
    // header and index stay intact.
    flipped[40] ^= 1;
    std::vector<uint8_t> flippedTrailer = bytes;
    flippedTrailer.back() ^= 1;
    // The header still says the pak is signed, so a missing trailer counts as a mismatch and not
    // as an unsigned pak.
    std::vector<uint8_t> noTrailer(bytes.begin(), bytes.end() - 32);
    std::vector<uint8_t> notPak = bytes;
    notPak[0] = 'X';
    const Case cases[] = {
        {"as written", bytes, PakSignatureStatus::Valid},
        {"one flipped body byte", flipped, PakSignatureStatus::Mismatch},
        {"one flipped trailer byte", flippedTrailer, PakSignatureStatus::Mismatch},
        {"trailer removed", noTrailer, PakSignatureStatus::Mismatch},
        {"no magic", notPak, PakSignatureStatus::NotAPak},
        {"short file", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), PakSignatureStatus::NotAPak},
        {"unsigned", ReadAll(unsignedPak), PakSignatureStatus::Unsigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "case.pak";
        WriteAll(path, c.bytes);
        EXPECT_EQ(VerifyPakSignature(path), c.status);
    }
    // A file that cannot be opened gets the same status as one without the magic or shorter than
    // the header.
    EXPECT_EQ(VerifyPakSignature(dir / "missing.pak"), PakSignatureStatus::NotAPak);
}

TEST(PakWriter, HashFilePrefixMatchesHashOfBytes) {
    TempDir dir;
    const std::vector<uint8_t> data = RandomBytes(20000, 11);
    const std::string path = dir / "data.bin";
    WriteAll(path, data);
    // Covers the empty prefix, the lengths around 8192 and the whole file.
    for (uint64_t n : {0u, 1u, 8191u, 8192u, 8193u, 20000u}) {
        SCOPED_TRACE(n);
        nyra::core::Sha256Digest digest{};
        ASSERT_TRUE(nyra::asset::HashFilePrefix(path, n, digest));
        EXPECT_EQ(digest, nyra::core::HashSha256(data.data(), n));
    }
    nyra::core::Sha256Digest digest{};
    // One byte more than the file holds is an error, not a shorter hash. A missing file fails even
    // for a prefix of 0 bytes.
    EXPECT_FALSE(nyra::asset::HashFilePrefix(path, 20001, digest));
    EXPECT_FALSE(nyra::asset::HashFilePrefix(dir / "missing", 0, digest));
}
