/*
 * Tests mounting pak archives and reading entries out of them. Most tests build a pak in memory
 * from RawPakEntry records, often damage a field or a byte, write it to a temporary folder, open
 * it with PakMount and compare both the result and the log lines. Faults in the header, index or
 * signature must make Open fail, while faults in one entry's data let the mount succeed and
 * surface in ReadEntry. Tests with large or blocked entries run their reads twice, with the job
 * system's workers and without, since both paths must agree.
 */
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

// Runs `body` with three workers running, then with the pool stopped (every read on the caller).
void WithPoolRunningAndStopped(const std::function<void(bool pool)>& body) {
    // The pool is stopped when this returns, so a later test does not inherit running workers. A
    // failed ASSERT inside body leaves just that call, and Stop still runs.
    JobSystem& jobs = JobSystem::Get();
    jobs.Start(3);
    body(true);
    jobs.Stop();
    body(false);
}

} // namespace

// Both versions as a tool sharing no code with the engine writes them: version 1 (one LZ4 block
// per entry, as shipped games' paks hold) and version 2 (a block table and blocks).
TEST(PakMount, ReadsPakBuiltByIndependentTool) {
    if (!PakToolAvailable()) GTEST_SKIP() << "/usr/bin/python3 with lz4 is missing";
    TempDir dir;
    const std::string big(3000, 'x');
    std::string lines;
    // Over 70000 bytes at a block size of 16384 gives at least five blocks in version 2. The text
    // holds no quotes or backslashes, so it can be pasted into the JSON below without escaping.
    for (int i = 0; lines.size() < 70000; ++i) lines += "line " + std::to_string(i * 31 % 1009) + ", ";
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        const std::string path = dir / ("py" + std::to_string(version) + ".pak");
        ASSERT_TRUE(RunPakTool("build", path,
                               R"({"sign": true, "version": )" + std::to_string(version) + R"(, "block_size": 16384,
                                   "entries": [
                                   {"name": "Scenes/main.json", "text": "{\"entities\": []}"},
                                   {"name": "Textures/big.txt", "text": ")" + big + R"(", "lz4": true},
                                   {"name": "lines.txt", "text": ")" + lines + R"(", "lz4": true},
                                   {"name": "empty", "text": ""}]})"));
        LogCapture log;
        PakMount pak;
        ASSERT_TRUE(pak.Open(path));
        EXPECT_TRUE(log.Contains("[Asset] Pak file opened: " + path + " (4 entries)"));
        EXPECT_EQ(pak.Header().version, static_cast<uint32_t>(version));
        EXPECT_TRUE(pak.Find("Textures/big.txt")->IsCompressed());
        EXPECT_TRUE(pak.Find("lines.txt")->IsCompressed());
        EXPECT_EQ(ReadText(pak, "Scenes/main.json"), "{\"entities\": []}");
        EXPECT_EQ(ReadText(pak, "Textures/big.txt"), big);
        EXPECT_EQ(ReadText(pak, "lines.txt"), lines);
        EXPECT_EQ(ReadText(pak, "empty"), "");
    }
}

TEST(PakMount, EmptyPakOpensWithZeroEntries) {
    TempDir dir;
    const std::string path = dir / "empty.pak";
    // With no entries and no signature the pak is just its 32-byte header, the smallest file that
    // Open accepts.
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
    // Three records were written but two names remain, so the logged count is of distinct names,
    // not of index records.
    EXPECT_TRUE(log.Contains("(2 entries)"));
    EXPECT_EQ(ReadText(pak, "a.txt"), "second");
}

TEST(PakMount, ContainsIsExactAndCaseSensitive) {
    TempDir dir;
    const std::string path = dir / "c.pak";
    WriteBytes(path, BuildPak({StoredEntry("Dir/File.txt", "x")}));
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    // Names are compared byte for byte: neither letter case nor the kind of slash is folded.
    EXPECT_TRUE(pak.Contains("Dir/File.txt"));
    EXPECT_FALSE(pak.Contains("dir/file.txt"));
    EXPECT_FALSE(pak.Contains("Dir\\File.txt"));
}

// Each case damages a good pak; every one must be refused with exactly one error line.
TEST(PakMount, RefusesMalformedPaks) {
    using Bytes = std::vector<uint8_t>;
    const Bytes good = BuildPak({StoredEntry("a.txt", "hello"), Lz4Entry("b.txt", std::string(200, 'b'))});
    // The index starts after the 32-byte header, the 5 bytes of "hello" and the compressed second
    // entry. That entry is built again just to learn its stored length, which does not depend on
    // its name.
    const size_t indexOffset = 32 + 5 + Lz4Entry("b", std::string(200, 'b')).stored.size();
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    // The offsets used below: the header holds the entry count at byte 8, the index offset at 12
    // and the index size at 16. An index record is a 4-byte name length, the name, an 8-byte data
    // offset, the stored size and, 8 bytes after that, the original size. The good pak has two
    // records, so a count of 3 asks for one that is not there.
    const Case cases[] = {
        {"empty file", [] { return Bytes{}; }},
        {"31 bytes", [&] { return Bytes(good.begin(), good.begin() + 31); }},
        {"wrong magic", [&] { Bytes b = good; b[0] = 'X'; return b; }},
        {"version 0", [] { return BuildPak({StoredEntry("a", "a")}, false, 0); }},
        {"version 3", [] { return BuildPak({StoredEntry("a", "a")}, false, 3); }},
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
             // Sets all eight bytes of the data offset, giving 2^64 - 1. Adding the stored size of
             // 5 wraps round to 4, so a bounds check on the plain sum would accept it.
             for (int i = 0; i < 8; ++i) b[indexOffset + 4 + 5 + i] = 0xFF;
             return b;
         }},
        {"stored size runs into the index", [&] { Bytes b = good; b[indexOffset + 4 + 5 + 8] = 200; return b; }},
        {"stored size one byte into the index", [] {
             // "hello" at 32, the index at 37: six bytes end inside the index, not past the file.
             Bytes b = BuildPak({StoredEntry("a.txt", "hello")});
             // In this record the data offset is at 46, the stored size at 54 and the original
             // size at 62. Both sizes become 6 so that they still agree, which leaves the overlap
             // with the index as the fault: 32 + 6 is 38, one past 37.
             SetU32(b, 37 + 4 + 5 + 8, 6);
             SetU32(b, 37 + 4 + 5 + 16, 6);
             return b;
         }},
        {"LZ4 size beyond any block", [] {
             RawPakEntry e = Lz4Entry("x", std::string(100, 'x'));
             e.original = 0x7FFFFFFFu;
             return BuildPak({e});
         }},
        {"signed pak with one flipped byte", [] {
             Bytes b = BuildPak({StoredEntry("a.txt", "hello")}, true);
             // Byte 33 is the second byte of the entry's data, the "e" of "hello", so header and
             // index stay well formed and the signature has to catch the change.
             b[33] ^= 1;
             return b;
         }},
        {"signed pak without its trailer", [] {
             Bytes b = BuildPak({StoredEntry("a.txt", "hello")}, true);
             // The signature is the last 32 bytes of the file, so this removes exactly that and
             // leaves the signed content whole.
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
        // A refused pak must leave the mount closed and empty, with no entries from a half-read
        // index.
        EXPECT_FALSE(pak.IsOpen());
        EXPECT_TRUE(pak.Entries().empty());
        EXPECT_EQ(log.Count("[Asset] Invalid pak file: " + path), 1u);
        EXPECT_EQ(log.Lines().size(), 1u);
    }
}

// A refusal names why: the header's own faults as much as the index's.
TEST(PakMount, RefusalsOfTheHeaderNameTheirReason) {
    using Bytes = std::vector<uint8_t>;
    const Bytes good = BuildPak({StoredEntry("a.txt", "hello")});
    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty file", Bytes{}, "0 bytes, shorter than the 32-byte header"},
        {"31 bytes", Bytes(good.begin(), good.begin() + 31), "31 bytes, shorter than the 32-byte header"},
        {"wrong magic", [&] { Bytes b = good; b[0] = 'X'; return b; }(), "not a pak: it does not begin with \"NPAK\""},
        {"version 0", BuildPak({StoredEntry("a", "a")}, false, 0), "version 0, not one this engine reads (1 to 2)"},
        {"version 3", BuildPak({StoredEntry("a", "a")}, false, 3), "version 3, not one this engine reads (1 to 2)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "bad.pak";
        WriteBytes(path, c.bytes);
        LogCapture log;
        PakMount pak;
        EXPECT_FALSE(pak.Open(path));
        // The whole line is compared, path and bracketed reason included, so rewording a reason in
        // the engine means changing this table as well.
        EXPECT_EQ(log.Count("[Asset] Invalid pak file: " + path + " (" + c.reason + ")"), 1u);
        EXPECT_EQ(log.Lines().size(), 1u);
    }
}

TEST(PakMount, EveryFlippedByteOfASignedPakIsRefused) {
    const std::vector<uint8_t> good = BuildPak({StoredEntry("a.txt", "hello"), StoredEntry("b", "")}, true);
    TempDir dir;
    const std::string path = dir / "flip.pak";
    // The loop runs over the header, the data, the index and the signature itself. XOR with 0x10
    // flips one bit, so each damaged copy is certain to differ from the good pak.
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
    // A folder in place of a file is refused as quietly as a path that does not exist.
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
    // Taken once, before the first mount, so the second check below bounds the growth of both
    // mounts together.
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
    // Starts as true so that the check below passes only if Open really ran and returned false.
    bool opened = true;
    // Opening a FIFO for reading normally blocks until a writer appears. The time limit turns such
    // a hang into a failure, and the second callable is there to release a reader that is stuck.
    ASSERT_TRUE(FinishesWithin(5.0, [&] { opened = pak.Open(dir / "fifo.pak"); },
                               [&] { UnblockFifoReader(dir / "fifo.pak"); }));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(PakMount, DropsEntriesThatLeaveTheContentRoot) {
    TempDir dir;
    const std::string path = dir / "names.pak";
    // "a/../../b" climbs one level above the root and is dropped along with the relative and the
    // absolute escape. "a/../b" stays inside, so it is kept.
    WriteBytes(path, BuildPak({StoredEntry("../escape.txt", "x"), StoredEntry("/etc/passwd", "x"),
                               StoredEntry("a/../../b", "x"), StoredEntry("a/../b", "kept"), StoredEntry("ok", "ok")}));
    LogCapture log;
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    EXPECT_EQ(log.Count("leaves the content root; ignored"), 3u);
    EXPECT_TRUE(log.Contains("entry '../escape.txt'"));
    EXPECT_EQ(pak.Entries().size(), 2u);
    // The kept entry is found under the name as written; it is not shortened to "b".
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
    // The block decodes to 300 bytes while the index now claims 301, so a reader that trusted the
    // index would hand out one byte that was never decoded.
    shortLz4.original += 1;
    const std::string path = dir / "e.pak";
    // tail.txt comes first so that its data sits right after the header, at bytes 32 to 35, where
    // the truncation below can cut through it.
    WriteBytes(path, BuildPak({StoredEntry("tail.txt", "tail"), badCrc, shortLz4}));
    PakMount pak;
    // Neither bad entry stops the mount: content is checked when an entry is read.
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
    // Here the data is intact and the expected CRC is wrong, the reverse of the two entries below.
    badFirst.crc ^= 1;
    // The stored CRC is the original text's: the flipped byte's piece differs.
    const auto flipped = [&](const char* name, size_t at) {
        std::string changed = text;
        changed[at] ^= 0x20;
        RawPakEntry entry = Lz4Entry(name, changed);
        entry.crc = good.crc;
        return entry;
    };
    // The two positions put the damage near the end and around the middle of the text, so a check
    // that covered just the first slice would miss both.
    const RawPakEntry badLast = flipped("bad_last.bin", text.size() - 10);
    const RawPakEntry badMiddle = flipped("bad_middle.bin", text.size() / 2 + 3);
    TempDir dir;
    const std::string path = dir / "large.pak";
    WriteBytes(path, BuildPak({good, badFirst, badLast, badMiddle}));
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    // The CRC in slices on the workers or, with the pool stopped, on the calling thread.
    WithPoolRunningAndStopped([&](bool pool) {
        EXPECT_EQ(ReadText(pak, "good.bin"), text) << pool;
        for (const char* name : {"bad_first.bin", "bad_last.bin", "bad_middle.bin"}) {
            LogCapture log;
            EXPECT_FALSE(pak.ReadEntry(*pak.Find(name))) << name << " " << pool;
            EXPECT_TRUE(log.Contains(std::string("[Asset] Pak entry '") + name + "' failed its CRC-32 check in " + path))
                << name << " " << pool;
        }
    });
}

TEST(PakMount, LargeLz4EntryWithABrokenBlockIsRefused) {
    std::string text;
    for (uint64_t i = 0; text.size() < (size_t{3} << 20); ++i) text += "block line " + std::to_string(i * 104729 % 99991) + "\n";
    // The first match reaches before the start of the output.
    RawPakEntry farMatch = Lz4Entry("far_match.bin", text);
    // An LZ4 block opens with a token whose high four bits give the literal count, and 15 means
    // that more length bytes follow. Below 15 the literals come straight after the token, which
    // the next line relies on.
    ASSERT_LT(farMatch.stored[0] >> 4, 15) << "the fixture's first literal run is short";
    // The two-byte match offset follows the token and its literals: a run of 13 puts it at bytes
    // 14 and 15. Setting both to 0xFF asks for data 65535 bytes back, when just those few literals
    // have been written.
    const size_t offsetAt = 1 + (farMatch.stored[0] >> 4);
    farMatch.stored[offsetAt] = 0xFF;
    farMatch.stored[offsetAt + 1] = 0xFF;
    // The index promises one byte more than the block holds.
    RawPakEntry longer = Lz4Entry("longer.bin", text);
    longer.original += 1;
    // Cut short in the middle of its sequences.
    RawPakEntry cut = Lz4Entry("cut.bin", text);
    cut.stored.resize(cut.stored.size() / 2);
    TempDir dir;
    const std::string path = dir / "broken.pak";
    WriteBytes(path, BuildPak({farMatch, longer, cut}));
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    WithPoolRunningAndStopped([&](bool pool) {
        for (const char* name : {"far_match.bin", "longer.bin", "cut.bin"}) {
            LogCapture log;
            EXPECT_FALSE(pak.ReadEntry(*pak.Find(name))) << name << " " << pool;
            EXPECT_TRUE(log.Contains(std::string("[Asset] LZ4 decompress failed for entry '") + name + "'"))
                << name << " " << pool;
        }
    });
}

namespace {

std::string BlockText(size_t size) {
    std::string text;
    for (uint64_t i = 0; text.size() < size; ++i) text += "blocked line " + std::to_string(i * 7919 % 100003) + "\n";
    // The loop stops at the first whole line that reaches the size; trimming makes the length
    // exact, which the block counts in the tests depend on.
    text.resize(size);
    return text;
}

} // namespace

// A version 2 entry's blocks decode on the workers (or on the caller with the pool stopped) into
// the whole content: a partial last block, an exact multiple of the block size, one block, and
// an empty block table.
TEST(PakMount, BlockedEntriesReadBackWhole) {
    const uint32_t block = 64 << 10;
    // Seven full blocks and 123 bytes more, so the table has eight sizes and the last block is a
    // short one.
    const std::string partial = BlockText(size_t{block} * 7 + 123);
    const std::string exact = BlockText(size_t{block} * 4);
    const std::string one = BlockText(5000);
    // Zero original size and zero CRC fit together, because the CRC-32 of no bytes is 0. The
    // stored data is just the 4-byte block size with no block sizes after it.
    RawPakEntry empty{"empty.bin", {}, 0, 0};
    PutU32(empty.stored, block);
    TempDir dir;
    const std::string path = dir / "v2.pak";
    WriteBytes(path, BuildPak({BlockedLz4Entry("partial.bin", partial, block), BlockedLz4Entry("exact.bin", exact, block),
                               BlockedLz4Entry("one.bin", one, block), empty, StoredEntry("raw.txt", "raw")},
                              true, 2));
    PakMount pak;
    ASSERT_TRUE(pak.Open(path));
    WithPoolRunningAndStopped([&](bool pool) {
        SCOPED_TRACE(pool);
        LogCapture log;
        EXPECT_EQ(ReadText(pak, "partial.bin"), partial);
        EXPECT_EQ(ReadText(pak, "exact.bin"), exact);
        EXPECT_EQ(ReadText(pak, "one.bin"), one);
        EXPECT_EQ(ReadText(pak, "empty.bin"), "");
        EXPECT_EQ(ReadText(pak, "raw.txt"), "raw");
        EXPECT_TRUE(log.Lines().empty());
    });
}

// Every damage to a version 2 entry refuses it with the line a broken block has always given
// (or, when every block decodes but the bytes differ, the CRC line), never a crash or a
// partial result.
TEST(PakMount, BrokenBlockTablesAreRefused) {
    using Bytes = std::vector<uint8_t>;
    const uint32_t block = 32 << 10;
    const std::string text = BlockText(size_t{block} * 5 + 999);
    const RawPakEntry good = BlockedLz4Entry("x", text, block);
    // Five full blocks and 999 bytes make six. The stored data opens with the block size, then one
    // 4-byte stored size per block, so the blocks themselves begin at byte 28.
    const size_t count = 6;
    const size_t tableEnd = 4 + 4 * count;
    const uint32_t first = U32At(good.stored, 4);
    // Cut to its table, an entry must be small for the index's sizes to pass the mount's bound.
    const std::string smallText = BlockText(200);
    const RawPakEntry small = BlockedLz4Entry("small", smallText, 64);
    // 200 bytes in blocks of 64 make four blocks, the last holding 8 bytes, so this table ends at
    // byte 20.
    const size_t smallTableEnd = 4 + 4 * 4;
    struct Case {
        const char* what;
        std::function<void(RawPakEntry&)> damage;
        // Chooses the expected log line: true when each block still decodes to its full length and
        // just the CRC can tell, false when decoding itself must fail.
        bool crcLine = false;
        bool onSmall = false;
    };
    // The block count follows from the original size and the block size, so changing the block
    // size also moves the expected end of the table. Halving it turns 6 blocks into 11 and the
    // table end from 28 to 48; doubling it gives 3 blocks and an end at 16.
    const Case cases[] = {
        {"shorter than a block size", [](RawPakEntry& e) { e.stored.resize(3); }, false, true},
        {"table cut short", [&](RawPakEntry& e) { e.stored.resize(smallTableEnd - 2); }, false, true},
        {"table without blocks", [&](RawPakEntry& e) { e.stored.resize(smallTableEnd); }, false, true},
        {"block size 0", [](RawPakEntry& e) { SetU32(e.stored, 0, 0); }},
        {"block size 1: the table runs past the entry", [](RawPakEntry& e) { SetU32(e.stored, 0, 1); }},
        {"block size 1 and the largest size the index may give", [](RawPakEntry& e) {
             SetU32(e.stored, 0, 1);
             // With one-byte blocks the table would need four bytes for each byte of the original
             // size, about 1024 times what the entry stores.
             e.original = e.stored.size() * 256;
         }},
        {"block size halved: twice the blocks", [&](RawPakEntry& e) { SetU32(e.stored, 0, block / 2); }},
        {"block size doubled: half the blocks", [&](RawPakEntry& e) { SetU32(e.stored, 0, block * 2); }},
        {"a block pointing past the entry", [](RawPakEntry& e) { SetU32(e.stored, 8, 0xFFFFFFF0u); }},
        {"sizes that add up to less than the entry", [](RawPakEntry& e) { e.stored.push_back(0); }},
        {"a block one byte short, the next one longer", [&](RawPakEntry& e) {
             // One byte moves from the first size to the second, so the sum still matches the
             // entry. Adding up the table cannot find this; decoding the blocks must.
             SetU32(e.stored, 4, first - 1);
             SetU32(e.stored, 8, U32At(e.stored, 8) + 1);
         }},
        {"a block of size 0", [&](RawPakEntry& e) {
             SetU32(e.stored, 4, 0);
             // The second block takes over the first one's bytes, which again keeps the sum right
             // and leaves the empty block as the fault.
             SetU32(e.stored, 8, U32At(e.stored, 8) + first);
         }},
        {"a broken match in the third block", [&](RawPakEntry& e) {
             // Past the block's first token and literal run: its first match offset.
             const size_t third = tableEnd + first + U32At(e.stored, 8);
             size_t offsetAt = third + 1;
             size_t literals = e.stored[third] >> 4;
             // Each extra length byte of 255 means another one follows. With a nibble of 15 and
             // one extra byte of 10 the run is 25 literals, and the match offset lies 27 bytes
             // after the token.
             if (literals == 15) {
                 while (e.stored[offsetAt] == 255) literals += e.stored[offsetAt++];
                 literals += e.stored[offsetAt++];
             }
             offsetAt += literals;
             // The offset becomes 65535, more than the 32768 bytes this block decodes to. Two
             // blocks, 65536 bytes, come before it in the entry, so the reach would land inside
             // the whole output; the expected decode error shows that matches may not leave their
             // own block.
             e.stored[offsetAt] = 0xFF;
             e.stored[offsetAt + 1] = 0xFF;
         }},
        {"the last block cut", [&](RawPakEntry& e) {
             e.stored.resize(e.stored.size() - 5);
             // The table's last size shrinks by the same 5 bytes, so the sizes still add up and
             // the cut shows just in the block's own data.
             SetU32(e.stored, 4 + 4 * (count - 1), U32At(e.stored, 4 + 4 * (count - 1)) - 5);
         }},
        {"the index promises one byte more", [](RawPakEntry& e) { e.original += 1; }},
        {"the first two blocks swapped", [&](RawPakEntry& e) {
             // Sizes and bytes are swapped together, so the table stays consistent and both blocks
             // decode to a full 32768 bytes. The content is merely in the wrong order, which the
             // CRC alone can show.
             const uint32_t second = U32At(e.stored, 8);
             Bytes swapped(e.stored.begin(), e.stored.begin() + tableEnd);
             SetU32(swapped, 4, second);
             SetU32(swapped, 8, first);
             swapped.insert(swapped.end(), e.stored.begin() + tableEnd + first, e.stored.begin() + tableEnd + first + second);
             swapped.insert(swapped.end(), e.stored.begin() + tableEnd, e.stored.begin() + tableEnd + first);
             swapped.insert(swapped.end(), e.stored.begin() + tableEnd + first + second, e.stored.end());
             e.stored = swapped;
         }, true},
        {"one byte changed in the fourth block", [&](RawPakEntry& e) {
             std::string changed = text;
             changed[size_t{block} * 3 + 77] ^= 0x20;
             // Replaces the stored data but keeps the CRC of the unchanged text, so all the blocks
             // decode and the checksum differs.
             e.stored = BlockedLz4Entry("x", changed, block).stored;
         }, true},
    };
    std::vector<RawPakEntry> entries{good, small};
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each case damages a fresh copy, so faults do not add up, and the intact pair stays in
        // the same pak to show that damaged neighbours do not affect it.
        RawPakEntry e = cases[i].onSmall ? small : good;
        e.name = "bad" + std::to_string(i);
        cases[i].damage(e);
        entries.push_back(e);
    }
    TempDir dir;
    const std::string path = dir / "broken.pak";
    WriteBytes(path, BuildPak(entries, false, 2));
    PakMount pak;
    // The mount has to accept all of these: a broken block table is found when its entry is read,
    // not when the index is.
    ASSERT_TRUE(pak.Open(path));
    WithPoolRunningAndStopped([&](bool pool) {
        EXPECT_EQ(ReadText(pak, "x"), text) << pool;
        EXPECT_EQ(ReadText(pak, "small"), smallText) << pool;
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(cases[i].what) + (pool ? " (pool)" : " (no pool)"));
            const std::string name = "bad" + std::to_string(i);
            LogCapture log;
            EXPECT_FALSE(pak.ReadEntry(*pak.Find(name)));
            const std::string line = cases[i].crcLine ? "[Asset] Pak entry '" + name + "' failed its CRC-32 check in " + path
                                                      : "[Asset] LZ4 decompress failed for entry '" + name + "'";
            EXPECT_TRUE(log.Contains(line));
            // One refused entry gives one line, even when several workers were decoding its
            // blocks.
            EXPECT_EQ(log.Lines().size(), 1u);
        }
    });
}
