/*
 * Checks which source answers a path: overlay layers first, then mounted paks in mount order, then
 * files on disk, where the project folder comes before the loose root. A source that holds the
 * path ends the search, even when its entry is a removal, is damaged or is refused. Content paths
 * must stay inside the roots, while user paths may lead anywhere but still can't open a FIFO. Each
 * test builds its files in a temporary directory and often counts log lines, to tell a refusal
 * from a plain miss.
 */
#include "core/VirtualFileSystem.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "PakTestUtil.h"
#include "support/TestSupport.h"

using nyra::core::DeltaEntry;
using nyra::core::DeltaPak;
using nyra::core::VirtualFileSystem;
using namespace nyra::test;

namespace {

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// A delta whose entries are (name, content) pairs; an empty optional content removes the name.
DeltaPak Delta(const std::vector<std::pair<std::string, std::optional<std::string>>>& files) {
    DeltaPak pak;
    for (const auto& [name, content] : files) {
        DeltaEntry entry;
        entry.name = name;
        if (content) {
            entry.kind = 1;
            // The offset is taken before the content is appended. Contents "abc" and "de" get
            // offsets 0 and 3 and sizes 3 and 2; a removal between them would add no bytes.
            entry.offset = pak.payload.size();
            entry.size = content->size();
            pak.payload.insert(pak.payload.end(), content->begin(), content->end());
        } else {
            entry.kind = nyra::core::kDeltaKindRemoved;
        }
        pak.entries.push_back(entry);
    }
    return pak;
}

// Owns the directory and the file system built on it. The directory is declared first because the
// constructor uses its path, and so that it is destroyed after the file system. Paks are written
// beside root, not in it, so they are not loose content themselves.
struct VfsFixture {
    TempDir dir;
    VirtualFileSystem vfs;
    VfsFixture() { vfs.SetLooseRoot(dir / "root"); }
    void Loose(const std::string& name, const std::string& text) { WriteTextFile(dir / ("root/" + name), text); }
    std::string Pak(const std::string& file, const std::vector<RawPakEntry>& entries) {
        const std::string path = dir / file;
        WriteBytes(path, BuildPak(entries));
        return path;
    }
};

} // namespace

TEST(VirtualFileSystem, OverlayOverPakOverLoose) {
    VfsFixture f;
    f.Loose("loose.txt", "loose");
    f.Loose("both.txt", "loose");
    f.Loose("all.txt", "loose");
    f.Loose("hidden.txt", "loose");
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("a.pak", {StoredEntry("both.txt", "pak"), StoredEntry("all.txt", "pak"),
                                               StoredEntry("hidden.txt", "pak"), StoredEntry("pakonly.txt", "pak")})));
    // The null content for hidden.txt is a removal: it must hide the copies in the pak and on
    // disk, not let the search go on to them.
    f.vfs.Overlay()->PushLayer("dlc", Delta({{"all.txt", "delta"}, {"hidden.txt", std::nullopt}, {"new.txt", "delta"}}));
    struct Case {
        const char* path;
        const char* text;
    };
    const Case cases[] = {
        {"loose.txt", "loose"},   {"both.txt", "pak"},          {"all.txt", "delta"}, {"pakonly.txt", "pak"},
        {"new.txt", "delta"},     {"hidden.txt", "<none>"},     {"nowhere.txt", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Text(f.vfs.ReadFile(c.path)), c.text);
        EXPECT_EQ(f.vfs.Exists(c.path), std::string(c.text) != "<none>");
    }
}

TEST(VirtualFileSystem, BackslashesNameTheSameFileAndCaseMatters) {
    VfsFixture f;
    f.Loose("Dir/Loose.txt", "loose");
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("a.pak", {StoredEntry("Dir/Pak.txt", "pak")})));
    EXPECT_EQ(Text(f.vfs.ReadFile("Dir\\Pak.txt")), "pak");
    EXPECT_EQ(Text(f.vfs.ReadFile("Dir\\Loose.txt")), "loose");
    // Only the letter case differs from the real names, both in the pak and on disk.
    EXPECT_FALSE(f.vfs.Exists("dir/pak.txt"));
    EXPECT_FALSE(f.vfs.ReadFile("dir/loose.txt"));
}

TEST(VirtualFileSystem, FirstMountedPakAnswers) {
    VfsFixture f;
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("first.pak", {StoredEntry("x", "first")})));
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("second.pak", {StoredEntry("x", "second"), StoredEntry("y", "second")})));
    EXPECT_EQ(Text(f.vfs.ReadFile("x")), "first");
    EXPECT_EQ(Text(f.vfs.ReadFile("y")), "second");
}

TEST(VirtualFileSystem, FailedMountKeepsNothing) {
    VfsFixture f;
    const std::string path = f.dir / "bad.pak";
    WriteBytes(path, Bytes("not a pak at all, but longer than a header is"));
    EXPECT_FALSE(f.vfs.MountPak(path));
    EXPECT_TRUE(f.vfs.Mounts().empty());
}

TEST(VirtualFileSystem, StoredEntryThatLooksLikeLz4IsReturnedAsStored) {
    VfsFixture f;
    // Only the compressed bytes are used. Packed again as a stored entry, they must come back
    // unchanged, so the reader has to go by how the entry is marked and not by what its bytes look
    // like.
    const RawPakEntry lz4 = Lz4Entry("ignored", std::string(100, 'a'));
    const std::string block(lz4.stored.begin(), lz4.stored.end());
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("a.pak", {StoredEntry("block.bin", block)})));
    EXPECT_EQ(Text(f.vfs.ReadFile("block.bin")), block);
}

// A pak that holds the path decides: its failure is final, even with the file elsewhere.
TEST(VirtualFileSystem, FailingPakEntryDoesNotFallBack) {
    if (!PakToolAvailable()) GTEST_SKIP() << "/usr/bin/python3 with lz4 is missing";
    VfsFixture f;
    const std::string path = f.dir / "short.pak";
    // The spliced JSON asks for two damaged entries: a 400-byte LZ4 text whose size is off by one,
    // and a text whose checksum is altered. The first fails while decompressing, the second only
    // at the CRC check.
    ASSERT_TRUE(RunPakTool("build", path,
                           R"({"entries": [{"name": "short.txt", "text": ")" + std::string(400, 's') +
                               R"(", "lz4": true, "size_delta": 1},
                              {"name": "crc.txt", "text": "payload", "crc_xor": 1}]})"));
    ASSERT_TRUE(f.vfs.MountPak(path));
    // Good copies in a later pak and on disk: a read that went on after the failure would return
    // one of them.
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("later.pak", {StoredEntry("short.txt", "later"), StoredEntry("crc.txt", "later")})));
    f.Loose("short.txt", "loose");
    LogCapture log;
    EXPECT_FALSE(f.vfs.ReadFile("short.txt"));
    EXPECT_TRUE(log.Contains("[Asset] LZ4 decompress failed for entry 'short.txt'"));
    EXPECT_FALSE(f.vfs.ReadFile("crc.txt"));
    EXPECT_TRUE(log.Contains("[Asset] Pak entry 'crc.txt' failed its CRC-32 check"));
}

TEST(VirtualFileSystem, DirectoryIsNotAFile) {
    VfsFixture f;
    f.Loose("Folder/inner.txt", "x");
    EXPECT_FALSE(f.vfs.Exists("Folder"));
    EXPECT_FALSE(f.vfs.ReadFile("Folder"));
}

TEST(VirtualFileSystem, DeltaPayloadOutOfRangeIsRefused) {
    VfsFixture f;
    DeltaPak pak = Delta({{"a.txt", "abc"}});
    pak.entries[0].offset = 2;
    // The sum of offset and size wraps round: 2 + UINT64_MAX gives 1, which looks as if it fits
    // the 3-byte payload. The range check must hold without relying on that sum.
    pak.entries[0].size = UINT64_MAX;
    f.vfs.Overlay()->PushLayer("bad", std::move(pak));
    LogCapture log;
    EXPECT_FALSE(f.vfs.ReadFile("a.txt"));
    EXPECT_TRUE(log.Contains("[Asset] VFS: delta entry 'a.txt' has out-of-range payload range"));
    // Exists asks only whether the name is there, so it stays true although the read fails.
    EXPECT_TRUE(f.vfs.Exists("a.txt"));
}

// Content may not reach outside the roots; a path the user typed opens as given.
TEST(VirtualFileSystem, ContentPathsStayInsideTheRootUserPathsOpenAsGiven) {
    VfsFixture f;
    WriteTextFile(f.dir / "outside.txt", "outside");
    f.Loose("inside/x.txt", "inside");
    const std::string absolute = f.dir / "outside.txt";
    struct Case {
        std::string path;
        bool contentAllowed;
        const char* text;
    };
    // What counts is where the path ends up, not whether it contains "..": inside/../inside/x.txt
    // stays in the root, while inside/../../outside.txt ends one level above it. Backslashes count
    // as separators here too, and an absolute path outside the root is refused.
    const Case cases[] = {
        {"../outside.txt", false, "outside"},
        {"inside/../../outside.txt", false, "outside"},
        {"inside\\..\\..\\outside.txt", false, "outside"},
        {absolute, false, "outside"},
        {"inside/../inside/x.txt", true, "inside"},
        {"./inside/x.txt", true, "inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(Text(f.vfs.ReadFile(c.path)), c.contentAllowed ? c.text : "<none>");
        EXPECT_EQ(f.vfs.Exists(c.path), c.contentAllowed);
        // Two lines, one from ReadFile and one from Exists; the user calls come after the count.
        EXPECT_EQ(log.Count("VFS: refusing content path"), c.contentAllowed ? 0u : 2u);
        EXPECT_EQ(Text(f.vfs.ReadUserFile(c.path)), c.text);
        EXPECT_TRUE(f.vfs.UserFileExists(c.path));
    }
}

// The text of a content path is not enough: a link inside the root that leads out of it, and a
// FIFO that would block the reading thread, are refused too.
TEST(VirtualFileSystem, LinksOutOfTheRootAndFifosAreRefusedForContent) {
    VfsFixture f;
    WriteTextFile(f.dir / "elsewhere/secret.txt", "secret");
    f.Loose("plain.txt", "plain");
    std::filesystem::create_symlink(f.dir / "elsewhere", f.dir / "root/link");
    MakeFifo(f.dir / "root/pipe.json");
    // Handed to FinishesWithin so that a read stuck on the FIFO can be released and the test can
    // fail instead of hanging.
    const auto unblock = [&] { UnblockFifoReader(f.dir / "root/pipe.json"); };

    LogCapture log;
    std::optional<std::vector<uint8_t>> bytes;
    ASSERT_TRUE(FinishesWithin(5.0, [&] { bytes = f.vfs.ReadFile("link/secret.txt"); }, unblock));
    EXPECT_FALSE(bytes.has_value());
    // Counted before Exists is called, since a refusal there logs a line as well.
    EXPECT_EQ(log.Count("[Asset] VFS: refusing content path 'link/secret.txt' (it leads outside the content root)"), 1u);
    EXPECT_FALSE(f.vfs.Exists("link/secret.txt"));
    ASSERT_TRUE(FinishesWithin(5.0, [&] { bytes = f.vfs.ReadFile("pipe.json"); }, unblock));
    EXPECT_FALSE(bytes.has_value());
    EXPECT_FALSE(f.vfs.Exists("pipe.json"));
    EXPECT_EQ(Text(f.vfs.ReadFile("plain.txt")), "plain");

    // A path the user gave opens as given, links and all; a FIFO is still never waited on.
    EXPECT_EQ(Text(f.vfs.ReadUserFile(f.dir / "root/link/secret.txt")), "secret");
    ASSERT_TRUE(FinishesWithin(5.0, [&] { bytes = f.vfs.ReadUserFile(f.dir / "root/pipe.json"); }, unblock));
    EXPECT_FALSE(bytes.has_value());
}

TEST(VirtualFileSystem, ParallelReadsShareOneMount) {
    VfsFixture f;
    std::vector<RawPakEntry> entries;
    // Each file has its own length, 100 to 163 bytes, and a letter that repeats after 26: f27 is
    // 127 times 'b'. A read that got another entry's bytes, or a mixed buffer, therefore shows up
    // as wrong.
    for (int i = 0; i < 64; ++i) entries.push_back(Lz4Entry("f" + std::to_string(i), std::string(100 + i, char('a' + i % 26))));
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("p.pak", entries)));
    // The threads only count mismatches, 4 x 20 x 64 = 5120 reads in all, and the main thread
    // checks the sum after joining them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < 64; ++i) {
                    if (Text(f.vfs.ReadFile("f" + std::to_string(i))) != std::string(100 + i, char('a' + i % 26))) ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The open project's folder is the first content root, the loose root (the working folder) the
// second: a relative path names the project's file where it has one, and an absolute path is
// content only inside one of the two.
TEST(VirtualFileSystem, ProjectFolderAnswersBeforeTheLooseRoot) {
    VfsFixture f;
    f.Loose("both.txt", "loose");
    f.Loose("looseonly.txt", "loose");
    f.Loose("Game/both.txt", "project");
    f.Loose("Game/projectonly.txt", "project");
    WriteTextFile(f.dir / "outside.txt", "outside");
    // The project folder lies inside the loose root, so its files can also be reached as Game/...
    // from there. The trailing slash must make no difference to the lookup.
    f.vfs.SetProjectRoot(f.dir / "root/Game/");
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("a.pak", {StoredEntry("pakonly.txt", "pak")})));
    struct Case {
        std::string path;
        const char* text;
    };
    // Game/both.txt is not found under the project, which has no Game folder of its own, so the
    // loose root answers. The absolute path with Game/.. leaves the project but lands in the loose
    // root and is still content. The last three rows end outside both roots.
    const Case cases[] = {
        {"both.txt", "project"},
        {"projectonly.txt", "project"},
        {"looseonly.txt", "loose"},
        {"pakonly.txt", "pak"},
        {"Game/both.txt", "project"},
        {f.dir / "root/Game/both.txt", "project"},
        {f.dir / "root/Game/../looseonly.txt", "loose"},
        {f.dir / "root/both.txt", "loose"},
        {f.dir / "outside.txt", "<none>"},
        {f.dir / "root/Game/../../outside.txt", "<none>"},
        {"../outside.txt", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(Text(f.vfs.ReadFile(c.path)), c.text);
        EXPECT_EQ(f.vfs.Exists(c.path), std::string(c.text) != "<none>");
        const bool outside = std::string(c.text) == "<none>";
        EXPECT_EQ(f.vfs.AdmitsContentPath(c.path), !outside);
        EXPECT_EQ(log.Count("VFS: refusing content path"), outside ? 2u : 0u);
    }
    // Without a project only the loose root is left.
    f.vfs.SetProjectRoot("");
    EXPECT_EQ(Text(f.vfs.ReadFile("both.txt")), "loose");
    // The file is still on disk as Game/projectonly.txt, but its short name no longer leads there.
    EXPECT_FALSE(f.vfs.ReadFile("projectonly.txt"));
    EXPECT_FALSE(f.vfs.ReadFile(f.dir / "root/Game/../../outside.txt"));
}

// A project inside a pak names its files by the pak's entry names: the project's folder is a
// prefix of them, asked before the bare path.
TEST(VirtualFileSystem, ProjectFolderInsideAPakPrefixesItsEntries) {
    VfsFixture f;
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("game.pak", {StoredEntry("Game/Models/a.txt", "in the project"),
                                                  StoredEntry("Models/a.txt", "bare"), StoredEntry("Models/b.txt", "bare")})));
    // Models/a.txt is now looked up as Game/Models/a.txt first. Models/b.txt has no entry under
    // that prefix, so its bare name answers, and a name that already starts with Game/ is found by
    // the bare lookup.
    f.vfs.SetProjectRoot("Game");
    EXPECT_EQ(Text(f.vfs.ReadFile("Models/a.txt")), "in the project");
    EXPECT_EQ(Text(f.vfs.ReadFile("Models/b.txt")), "bare");
    EXPECT_EQ(Text(f.vfs.ReadFile("Game/Models/a.txt")), "in the project");
}

// The root checks hold in the project's folder as in the loose root: a link out of it and a
// FIFO are refused with one line each, and the search ends there (the loose root's file of the
// same name is not taken instead).
TEST(VirtualFileSystem, LinksOutOfTheProjectFolderAndFifosInItAreRefused) {
    VfsFixture f;
    WriteTextFile(f.dir / "elsewhere/scene.json", "secret");
    f.Loose("Game/plain.json", "plain");
    // A harmless file under the same relative name in the loose root; getting its text would mean
    // that the search went on after the refusal.
    f.Loose("Scenes/link.json", "the loose root's");
    std::filesystem::create_directories(f.dir / "root/Game/Scenes");
    std::filesystem::create_symlink(f.dir / "elsewhere/scene.json", f.dir / "root/Game/Scenes/link.json");
    std::filesystem::create_symlink(f.dir / "elsewhere", f.dir / "root/Game/Linked");
    MakeFifo(f.dir / "root/Game/pipe.json");
    const auto unblock = [&] { UnblockFifoReader(f.dir / "root/Game/pipe.json"); };
    f.vfs.SetProjectRoot(f.dir / "root/Game");
    struct Case {
        std::string path;
        const char* line;
    };
    // Covers a link to a file, the same link by absolute path, a file reached through a linked
    // folder, and a FIFO. The paths look fine as text, so the refusal depends on what they lead to
    // on disk.
    const Case cases[] = {
        {"Scenes/link.json", "[Asset] VFS: refusing content path 'Scenes/link.json' (it leads outside the content root)"},
        {f.dir / "root/Game/Scenes/link.json", "(it leads outside the content root)"},
        {"Linked/scene.json", "[Asset] VFS: refusing content path 'Linked/scene.json' (it leads outside the content root)"},
        {"pipe.json", "[Asset] VFS: refusing content path 'pipe.json' (not a regular file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        std::optional<std::vector<uint8_t>> bytes;
        ASSERT_TRUE(FinishesWithin(5.0, [&] { bytes = f.vfs.ReadFile(c.path); }, unblock));
        EXPECT_FALSE(bytes.has_value());
        EXPECT_EQ(log.Count(c.line), 1u);
        // Together with the count above, this shows that the expected line is the only refusal: no
        // second root was tried and logged.
        EXPECT_EQ(log.Count("VFS: refusing"), 1u);
        EXPECT_FALSE(f.vfs.Exists(c.path));
    }
    EXPECT_EQ(Text(f.vfs.ReadFile("plain.json")), "plain");
}

// A path the user gave follows the content order too: relative, it names the project's file
// where the project's folder has one, else the loose root's; unlike content it may climb or be
// absolute anywhere.
TEST(VirtualFileSystem, UserPathsLookInTheProjectFolderFirst) {
    VfsFixture f;
    f.Loose("both.txt", "loose");
    f.Loose("looseonly.txt", "loose");
    f.Loose("Game/both.txt", "project");
    f.Loose("Game/Scenes/projectonly.txt", "project");
    WriteTextFile(f.dir / "outside.txt", "outside");
    f.vfs.SetProjectRoot(f.dir / "root/Game");
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("a.pak", {StoredEntry("pakonly.txt", "pak")})));
    struct Case {
        std::string path;
        const char* text;
    };
    // ../outside.txt shows the order at work: from Game it would be root/outside.txt, which does
    // not exist, so the loose root is tried and leads to the file beside root. A user path may
    // still be answered by a pak, as pakonly.txt is.
    const Case cases[] = {
        {"both.txt", "project"},         {"Scenes/projectonly.txt", "project"}, {"looseonly.txt", "loose"},
        {"pakonly.txt", "pak"},          {"../outside.txt", "outside"},        {f.dir / "outside.txt", "outside"},
        {f.dir / "root/both.txt", "loose"}, {"nowhere.txt", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(Text(f.vfs.ReadUserFile(c.path)), c.text);
        EXPECT_EQ(f.vfs.UserFileExists(c.path), std::string(c.text) != "<none>");
        EXPECT_EQ(log.Count("VFS:"), 0u);
    }
    f.vfs.SetProjectRoot("");
    EXPECT_EQ(Text(f.vfs.ReadUserFile("both.txt")), "loose");
    EXPECT_FALSE(f.vfs.ReadUserFile("Scenes/projectonly.txt"));
}

// A FIFO or device the user names is refused without waiting, and the line says why; the
// search stops there.
TEST(VirtualFileSystem, AUserFifoIsRefusedWithItsReason) {
    VfsFixture f;
    MakeFifo(f.dir / "root/Game/pipe.json");
    f.Loose("pipe.json", "the loose root's");
    const auto unblock = [&] { UnblockFifoReader(f.dir / "root/Game/pipe.json"); };
    f.vfs.SetProjectRoot(f.dir / "root/Game");
    const std::string absolute = f.dir / "root/Game/pipe.json";
    // Both spellings lead to the same FIFO, and the log line gives the absolute path in either
    // case, so the reader learns which candidate was refused.
    for (const std::string& path : {std::string("pipe.json"), absolute}) {
        SCOPED_TRACE(path);
        LogCapture log;
        std::optional<std::vector<uint8_t>> bytes;
        ASSERT_TRUE(FinishesWithin(5.0, [&] { bytes = f.vfs.ReadUserFile(path); }, unblock));
        EXPECT_FALSE(bytes.has_value());
        EXPECT_EQ(log.Count("[Asset] VFS: refusing '" + absolute + "' (not a regular file: a FIFO, socket or device)"), 1u);
        EXPECT_EQ(log.Count("VFS:"), 1u);
    }
    // A folder is no refusal: the next candidate answers.
    std::filesystem::create_directories(f.dir / "root/Game/folder.json");
    // Unlike the FIFO, the folder in the project is passed over without a log line and the loose
    // file of that name is read.
    f.Loose("folder.json", "the loose root's");
    LogCapture log;
    EXPECT_EQ(Text(f.vfs.ReadUserFile("folder.json")), "the loose root's");
    EXPECT_EQ(log.Count("VFS:"), 0u);
}

// The file time of a content path is the one of the file a read would open: under the project's
// folder first; none for a path a pak answers, one that is refused or one that is absent.
TEST(VirtualFileSystem, ContentFileTimeFollowsTheReadsRoots) {
    VfsFixture f;
    f.Loose("Game/script.lua", "project");
    f.Loose("script.lua", "loose");
    f.Loose("looseonly.lua", "loose");
    WriteTextFile(f.dir / "elsewhere/secret.lua", "secret");
    std::filesystem::create_symlink(f.dir / "elsewhere/secret.lua", f.dir / "root/Game/link.lua");
    // Sets a fixed write time and returns it as the raw tick count that ContentFileTime is
    // compared with. The times differ per file, so a time taken from the wrong root is noticed;
    // only equality matters, not which date the number means.
    const auto stamp = [&](const std::string& file, int seconds) {
        const auto time = std::filesystem::file_time_type(std::chrono::seconds(1700000000 + seconds));
        std::filesystem::last_write_time(f.dir / file, time);
        return static_cast<int64_t>(time.time_since_epoch().count());
    };
    const int64_t project = stamp("root/Game/script.lua", 10);
    stamp("root/script.lua", 20);
    const int64_t loose = stamp("root/looseonly.lua", 30);
    f.vfs.SetProjectRoot(f.dir / "root/Game");
    ASSERT_TRUE(f.vfs.MountPak(f.Pak("a.pak", {StoredEntry("packed.lua", "pak")})));
    // The loose copy has a file time, but the pak answers this path first, so no time may be
    // reported.
    f.Loose("packed.lua", "loose");
    LogCapture log;
    EXPECT_EQ(f.vfs.ContentFileTime("script.lua"), project);
    EXPECT_EQ(f.vfs.ContentFileTime(f.dir / "root/Game/script.lua"), project);
    EXPECT_EQ(f.vfs.ContentFileTime("looseonly.lua"), loose);
    EXPECT_EQ(f.vfs.ContentFileTime("packed.lua"), std::nullopt);
    EXPECT_EQ(f.vfs.ContentFileTime("link.lua"), std::nullopt);
    EXPECT_EQ(f.vfs.ContentFileTime("../elsewhere/secret.lua"), std::nullopt);
    EXPECT_EQ(f.vfs.ContentFileTime("missing.lua"), std::nullopt);
    // Asking for a time is silent even for the link and the climbing path, which a read would
    // refuse with a log line.
    EXPECT_EQ(log.Count("VFS:"), 0u);
}
