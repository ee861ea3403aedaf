#include "core/PakMount.h"

#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "PakTestUtil.h"
#include "core/JobSystem.h"
#include "support/TestSupport.h"

using nyra::core::JobSystem;
using nyra::core::PakMount;
using namespace nyra::test;

namespace {

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

std::string ReadText(const PakMount& pak, const std::string& name) {
    const nyra::core::PakEntry* entry = pak.Find(name);
    return entry ? Text(pak.ReadEntry(*entry)) : std::string("<absent>");
}

} // namespace

TEST(PakMount, ReadsPakBuiltByIndependentTool) {
    if (!PakToolAvailable()) GTEST_SKIP() << "/usr/bin/python3 with lz4 is missing";
    TempDir dir;
    const std::string path = dir / "py.pak";
    const std::string big(3000, 'x');
    ASSERT_TRUE(RunPakTool("build", path,
                           R"({"sign": true, "entries": [
                               {"name": "Scenes/main.json", "text": "{\"entities\": []}"},
                               {"name": "Textures/big.txt", "text": ")" + big + R"(", "lz4": true},
                               {"name": "empty", "text": ""}]})"));
    LogCapture log;
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    EXPECT_TRUE(log.Contains("[Asset] Pak file opened: " + path + " (3 entries)"));
    EXPECT_TRUE(pak.Find("Textures/big.txt")->IsCompressed());
    EXPECT_EQ(ReadText(pak, "Scenes/main.json"), "{\"entities\": []}");
    EXPECT_EQ(ReadText(pak, "Textures/big.txt"), big);
    EXPECT_EQ(ReadText(pak, "empty"), "");
}

TEST(PakMount, EmptyPakOpensWithZeroEntries) {
    TempDir dir;
    const std::string path = dir / "empty.pak";
    WriteBytes(path, BuildPak({}));
    LogCapture log;
    PakMount pak;
    EXPECT_TRUE(pak.Open(path));
    EXPECT_TRUE(log.Contains("Pak file opened: " + path + " (0 entries)"));
    EXPECT_TRUE(pak.ListEntries().empty());
}

TEST(PakMount, LaterDuplicateRecordWins) {
    TempDir dir;
    const std::string path = dir / "dup.pak";
    WriteBytes(path, BuildPak({StoredEntry("a.txt", "first"), StoredEntry("b.txt", "b"), StoredEntry("a.txt", "second")}));
    LogCapture log;
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    EXPECT_TRUE(log.Contains("(2 entries)"));
    EXPECT_EQ(ReadText(pak, "a.txt"), "second");
}

TEST(PakMount, ContainsIsExactAndCaseSensitive) {
    TempDir dir;
    const std::string path = dir / "c.pak";
    WriteBytes(path, BuildPak({StoredEntry("Dir/File.txt", "x")}));
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    EXPECT_TRUE(pak.Contains("Dir/File.txt"));
    EXPECT_FALSE(pak.Contains("dir/file.txt"));
    EXPECT_FALSE(pak.Contains("Dir\\File.txt"));
}

// Each case damages a good pak; every one must be refused with exactly one error line.
TEST(PakMount, RefusesMalformedPaks) {
    using Bytes = std::vector<uint8_t>;
    const Bytes good = BuildPak({StoredEntry("a.txt", "hello"), Lz4Entry("b.txt", std::string(200, 'b'))});
    const size_t indexOffset = 32 + 5 + Lz4Entry("b", std::string(200, 'b')).stored.size();
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    const Case cases[] = {
        {"empty file", [] { return Bytes{}; }},
        {"31 bytes", [&] { return Bytes(good.begin(), good.begin() + 31); }},
        {"wrong magic", [&] { Bytes b = good; b[0] = 'X'; return b; }},
        {"version 2", [] { return BuildPak({StoredEntry("a", "a")}, false, 2); }},
        {"index offset past the end", [&] { Bytes b = good; SetU32(b, 12, 0xFFFFFF00u); return b; }},
        {"index offset inside the header", [&] { Bytes b = good; SetU32(b, 12, 8); return b; }},
        {"index size past the end", [&] { Bytes b = good; SetU32(b, 16, 0xFFFFFF00u); return b; }},
        {"index size shorter than its records", [&] { Bytes b = good; SetU32(b, 16, 20); return b; }},
        {"entry count past the index", [&] { Bytes b = good; SetU32(b, 8, 3); return b; }},
        {"huge entry count", [&] { Bytes b = good; SetU32(b, 8, 0xFFFFFFFFu); return b; }},
        {"name length past the end", [&] { Bytes b = good; SetU32(b, indexOffset, 0x7FFFFFFFu); return b; }},
        {"truncated last record", [&] { return Bytes(good.begin(), good.end() - 1); }},
        {"data offset overflows", [&] {
             Bytes b = good;
             for (int i = 0; i < 8; ++i) b[indexOffset + 4 + 5 + i] = 0xFF;
             return b;
         }},
        {"stored size runs into the index", [&] { Bytes b = good; b[indexOffset + 4 + 5 + 8] = 200; return b; }},
        {"LZ4 size beyond any block", [] {
             RawPakEntry e = Lz4Entry("x", std::string(100, 'x'));
             e.original = 0x7FFFFFFFu;
             return BuildPak({e});
         }},
        {"signed pak with one flipped byte", [] {
             Bytes b = BuildPak({StoredEntry("a.txt", "hello")}, true);
             b[33] ^= 1;
             return b;
         }},
        {"signed pak without its trailer", [] {
             Bytes b = BuildPak({StoredEntry("a.txt", "hello")}, true);
             b.resize(b.size() - 32);
             return b;
         }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "bad.pak";
        WriteBytes(path, c.make());
        LogCapture log;
        PakMount pak;
        EXPECT_FALSE(pak.Open(path));
        EXPECT_FALSE(pak.IsOpen());
        EXPECT_TRUE(pak.Entries().empty());
        EXPECT_EQ(log.Count("[Asset] Invalid pak file: " + path), 1u);
        EXPECT_EQ(log.Lines().size(), 1u);
    }
}

TEST(PakMount, EveryFlippedByteOfASignedPakIsRefused) {
    const std::vector<uint8_t> good = BuildPak({StoredEntry("a.txt", "hello"), StoredEntry("b", "")}, true);
    TempDir dir;
    const std::string path = dir / "flip.pak";
    for (size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> bad = good;
        bad[i] ^= 0x10;
        WriteBytes(path, bad);
        PakMount pak;
        EXPECT_FALSE(pak.Open(path));
    }
}

TEST(PakMount, UnopenableFileFailsSilently) {
    TempDir dir;
    LogCapture log;
    PakMount pak;
    EXPECT_FALSE(pak.Open(dir / "missing.pak"));
    EXPECT_FALSE(pak.Open(dir.Path()));
    EXPECT_TRUE(log.Lines().empty());
}

// The index is read by the header's index size, not by what follows the index offset: a
// 32-byte header on a gibibyte of sparse file costs nothing.
TEST(PakMount, SparsePakOpensWithinASmallMemoryBound) {
    TempDir dir;
    std::vector<uint8_t> header = BuildPak({});
    const std::string path = dir / "sparse.pak";
    WriteSparseFile(path, std::string(header.begin(), header.end()), uint64_t{1} << 30);
    const uint64_t before = PeakResidentBytes();
    PakMount pak;
    LogCapture log;
    ASSERT_TRUE(pak.Open(path));
    EXPECT_TRUE(pak.Entries().empty());
    EXPECT_LT(PeakResidentBytes() - before, uint64_t{64} << 20);

    // An index size that the file holds but the limit does not is refused before it is read.
    SetU32(header, 16, nyra::core::kPakMaxIndexSize + 1);
    WriteSparseFile(path, std::string(header.begin(), header.end()), uint64_t{1} << 30);
    PakMount big;
    EXPECT_FALSE(big.Open(path));
    EXPECT_TRUE(log.Contains("[Asset] Invalid pak file: " + path + " (index larger than 256 MiB)"));
    EXPECT_LT(PeakResidentBytes() - before, uint64_t{64} << 20);
}

TEST(PakMount, FifoIsRefusedWithoutWaiting) {
    TempDir dir;
    MakeFifo(dir / "fifo.pak");
    LogCapture log;
    PakMount pak;
    bool opened = true;
    ASSERT_TRUE(FinishesWithin(5.0, [&] { opened = pak.Open(dir / "fifo.pak"); },
                               [&] { UnblockFifoReader(dir / "fifo.pak"); }));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(PakMount, DropsEntriesThatLeaveTheContentRoot) {
    TempDir dir;
    const std::string path = dir / "names.pak";
    WriteBytes(path, BuildPak({StoredEntry("../escape.txt", "x"), StoredEntry("/etc/passwd", "x"),
                               StoredEntry("a/../../b", "x"), StoredEntry("a/../b", "kept"), StoredEntry("ok", "ok")}));
    LogCapture log;
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    EXPECT_EQ(log.Count("leaves the content root; ignored"), 3u);
    EXPECT_TRUE(log.Contains("entry '../escape.txt'"));
    EXPECT_EQ(pak.Entries().size(), 2u);
    EXPECT_EQ(ReadText(pak, "a/../b"), "kept");
}

TEST(PakMount, ReadsThroughTheHandleOpenedAtMount) {
    TempDir dir;
    const std::string path = dir / "h.pak";
    WriteBytes(path, BuildPak({Lz4Entry("a.txt", std::string(500, 'q'))}));
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    // The name is gone, the open handle is not: nothing is reopened per read.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(ReadText(pak, "a.txt"), std::string(500, 'q'));
}

TEST(PakMount, EntryFailuresAreReportedNeverZeroFilled) {
    TempDir dir;
    RawPakEntry badCrc = StoredEntry("crc.txt", "payload");
    badCrc.crc ^= 1;
    RawPakEntry shortLz4 = Lz4Entry("short.lz4", std::string(300, 'z'));
    shortLz4.original += 1;
    const std::string path = dir / "e.pak";
    WriteBytes(path, BuildPak({StoredEntry("tail.txt", "tail"), badCrc, shortLz4}));
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    {
        LogCapture log;
        EXPECT_FALSE(pak.ReadEntry(*pak.Find("crc.txt")));
        EXPECT_TRUE(log.Contains("[Asset] Pak entry 'crc.txt' failed its CRC-32 check in " + path));
    }
    {
        LogCapture log;
        EXPECT_FALSE(pak.ReadEntry(*pak.Find("short.lz4")));
        EXPECT_TRUE(log.Contains("[Asset] LZ4 decompress failed for entry 'short.lz4'"));
    }
    {
        // The file shrinks under the mount: the read comes up short and fails.
        ASSERT_EQ(::truncate(path.c_str(), 34), 0);
        LogCapture log;
        EXPECT_FALSE(pak.ReadEntry(*pak.Find("tail.txt")));
        EXPECT_TRUE(log.Contains("[Asset] Pak entry 'tail.txt' could not be read from " + path));
    }
}

// A large LZ4 entry's CRC is checked in slices on the job system's workers: a flipped bit in
// any slice still refuses the entry, and the intact entry reads back whole.
TEST(PakMount, LargeEntryCrcCheckedOnWorkersStillRefusesABadEntry) {
    std::string text;
    for (uint64_t i = 0; text.size() < (size_t{5} << 20); ++i) text += "entry line " + std::to_string(i * 7919 % 100003) + "\n";
    RawPakEntry good = Lz4Entry("good.bin", text);
    RawPakEntry badFirst = Lz4Entry("bad_first.bin", text);
    badFirst.crc ^= 1;
    std::string lateFlip = text;
    lateFlip[lateFlip.size() - 10] ^= 0x20;  // the stored CRC is the original text's: the last slice differs
    RawPakEntry badLast = Lz4Entry("bad_last.bin", lateFlip);
    badLast.crc = good.crc;
    TempDir dir;
    const std::string path = dir / "large.pak";
    WriteBytes(path, BuildPak({good, badFirst, badLast}));
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    JobSystem& jobs = JobSystem::Get();
    jobs.Start(3);
    EXPECT_EQ(ReadText(pak, "good.bin"), text);
    for (const char* name : {"bad_first.bin", "bad_last.bin"}) {
        LogCapture log;
        EXPECT_FALSE(pak.ReadEntry(*pak.Find(name))) << name;
        EXPECT_TRUE(log.Contains(std::string("[Asset] Pak entry '") + name + "' failed its CRC-32 check in " + path));
    }
    jobs.Stop();
}
