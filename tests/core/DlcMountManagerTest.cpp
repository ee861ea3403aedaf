/*
 * Runs the dlc.* console commands end to end: a line given to a ConsoleSystem reaches a
 * DlcMountManager, which reads a delta pak, checks its signature, parses it and lays its entries
 * over a VirtualFileSystem, and the tests then read files back through that file system. Later
 * mounts hide earlier ones, and delta layers hide paks and loose files. Replies are compared word
 * for word, so their texts are part of what is fixed here. DlcFixture gives a test a file system
 * of its own; the test of content lines also touches the process-wide one.
 */
#include "core/DlcMountManager.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "PakTestUtil.h"
#include "support/TestSupport.h"
#include "core/CommandLine.h"
#include "core/Console.h"
#include "core/VirtualFileSystem.h"

using nyra::core::ConsoleSystem;
using nyra::core::DlcMountManager;
using nyra::core::DlcSettings;
using nyra::core::VirtualFileSystem;
using namespace nyra::test;

namespace {

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// A console with the dlc.* commands over a private file system.
struct DlcFixture {
    // Members are destroyed in reverse order: the console goes before the manager its commands
    // reach, the manager before the file system whose overlay it was given, and the folder last.
    // Keep this order.
    TempDir dir;
    VirtualFileSystem vfs;
    std::unique_ptr<DlcMountManager> manager;
    ConsoleSystem console;

    explicit DlcFixture(DlcSettings settings = {}) {
        vfs.SetLooseRoot(dir / "root");
        manager = std::make_unique<DlcMountManager>(vfs.Overlay(), settings);
        // The commands get the manager through this callback, which captures the fixture's
        // address, so the fixture must stay where it was built.
        nyra::core::RegisterDlcCommands(console, [this] { return manager.get(); });
    }
    std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteBytes(dir / name, bytes);
        return dir / name;
    }
    std::string Run(const std::string& line) { return console.Execute(line); }
};

} // namespace

TEST(DlcMountManager, LaterDeltaWinsAndUnmountRestoresTheEarlierLayer) {
    DlcFixture f;
    WriteTextFile(f.dir / "root/a.txt", "loose");
    const std::string one = f.File("one.ndpk", SignDelta(BuildDeltaBody({{"a.txt", 1, "one"}})));
    const std::string two = f.File("two.ndpk", SignDelta(BuildDeltaBody({{"a.txt", 1, "two"}})));
    EXPECT_EQ(f.Run("dlc.mount one " + one), "mounted 'one' (1 entries)");
    EXPECT_EQ(f.Run("dlc.mount two " + two), "mounted 'two' (1 entries)");
    EXPECT_EQ(Text(f.vfs.ReadFile("a.txt")), "two");
    EXPECT_EQ(f.Run("dlc.list"), "mounted DLC (2): one two");
    EXPECT_EQ(f.Run("dlc.unmount two"), "unmounted 'two'");
    EXPECT_EQ(Text(f.vfs.ReadFile("a.txt")), "one");
    EXPECT_EQ(f.Run("dlc.unmount one"), "unmounted 'one'");
    EXPECT_EQ(Text(f.vfs.ReadFile("a.txt")), "loose");
    EXPECT_EQ(f.Run("dlc.list"), "no DLC mounted");
    EXPECT_EQ(f.Run("dlc.unmount one"), "not mounted: one");
}

TEST(DlcMountManager, RemovalHidesPakAndDiskUntilUnmounted) {
    DlcFixture f;
    WriteTextFile(f.dir / "root/a.txt", "loose");
    const std::string pak = f.dir / "base.pak";
    WriteBytes(pak, BuildPak({StoredEntry("a.txt", "pak")}));
    ASSERT_TRUE(f.vfs.MountPak(pak));
    // Kind 2 marks a removal. It hides the name in the pak and on disk alike, and nothing is
    // deleted: after the unmount the pak's copy is back, ahead of the loose one.
    const std::string rm = f.File("rm.ndpk", SignDelta(BuildDeltaBody({{"a.txt", 2, ""}})));
    EXPECT_EQ(f.Run("dlc.mount rm " + rm), "mounted 'rm' (1 entries)");
    EXPECT_FALSE(f.vfs.Exists("a.txt"));
    EXPECT_FALSE(f.vfs.ReadFile("a.txt"));
    f.Run("dlc.unmount rm");
    EXPECT_EQ(Text(f.vfs.ReadFile("a.txt")), "pak");
}

TEST(DlcMountManager, ReadsDeltaBuiltByIndependentTool) {
    if (!PakToolAvailable()) GTEST_SKIP() << "/usr/bin/python3 with lz4 is missing";
    DlcFixture f;
    const std::string path = f.dir / "py.ndpk";
    // The entry without a kind adds a file and the kind 2 entry removes one; both count in the
    // reply's 2 entries.
    ASSERT_TRUE(RunPakTool("delta", path, R"({"sign": true, "parent": "base", "entries": [
        {"name": "Scenes/new.json", "text": "{}"}, {"name": "old.txt", "kind": 2}]})"));
    EXPECT_EQ(f.Run("dlc.mount py " + path), "mounted 'py' (2 entries)");
    EXPECT_EQ(Text(f.vfs.ReadFile("Scenes/new.json")), "{}");
}

TEST(DlcMountManager, CommandReplies) {
    DlcFixture f;
    const auto body = BuildDeltaBody({});
    const std::string good = f.File("good.ndpk", SignDelta(body));
    std::vector<uint8_t> tampered = SignDelta(BuildDeltaBody({{"a", 1, "abc"}}));
    // Byte 89 is the middle of the payload "abc", which starts at 88. Changing it after signing
    // leaves a well-formed file whose signature no longer fits.
    tampered[89] ^= 1;
    const std::string bad = f.File("bad.ndpk", tampered);
    std::vector<uint8_t> wrongVersion = BuildDeltaBody({});
    // The version is changed before signing, so the signature holds and the refusal comes from the
    // parser.
    SetU32(wrongVersion, 4, 2);
    const std::string version = f.File("v2.ndpk", SignDelta(wrongVersion));
    const std::string unsignedFile = f.File("unsigned.ndpk", body);
    const std::string missing = f.dir / "missing.ndpk";

    LogCapture log;
    struct Case {
        std::string line;
        std::string reply;
    };
    // The rows run in order on one fixture: the second mount of 'first' fails only because the row
    // before it succeeded, and dlc.list then shows one label.
    const Case cases[] = {
        {"dlc.mount", "usage: dlc.mount <label> <file>"},
        {"dlc.mount onlylabel", "usage: dlc.mount <label> <file>"},
        {"dlc.unmount", "usage: dlc.unmount <label>"},
        {"dlc.mount x " + missing, "cannot read delta pak: " + missing},
        {"dlc.mount x " + bad, "signature does not match (the file was changed or damaged): " + bad},
        {"dlc.mount x " + version, "bad delta pak (BadVersion): " + version},
        {"dlc.mount x " + unsignedFile, "delta pak is not signed: " + unsignedFile},
        {"dlc.mount first " + good, "mounted 'first' (0 entries)"},
        {"dlc.mount first " + good, "mount failed (label already mounted?): first"},
        {"dlc.list", "mounted DLC (1): first"},
    };
    for (const Case& c : cases) EXPECT_EQ(f.Run(c.line), c.reply) << c.line;
    EXPECT_EQ(log.Count("[App] dlc.mount: " + unsignedFile + " is not signed; refused"), 1u);
    EXPECT_EQ(f.manager->List().size(), 1u);
    EXPECT_EQ(f.vfs.GetOverlay().Layers().size(), 1u);
}

// A project's or script's line names a content path; a typed line a file as given. Neither
// reads a file larger than the limit or waits on a FIFO.
TEST(DlcMountManager, ContentLinesMountNothingAndReadsAreBounded) {
    DlcFixture f;
    const std::vector<uint8_t> delta = SignDelta(BuildDeltaBody({}));
    const std::string outside = f.File("outside.ndpk", delta);
    std::filesystem::create_directories(f.dir / "root/Dlc");
    WriteBytes(f.dir / "root/Dlc/inside.ndpk", delta);
    // The content entry point is the process-wide file system's.
    VirtualFileSystem::Get().SetLooseRoot(f.dir / "root");
    // A line from content mounts nothing, inside the content root or out; the user's line mounts.
    const auto content = [&](const std::string& line) { return f.console.Execute(line, nyra::core::FileOrigin::Content); };
    // Even the file inside the content root is refused, so it is the line's origin that decides
    // and not the path.
    for (const std::string& file : {outside, std::string("../outside.ndpk"), std::string("Dlc/inside.ndpk")})
        EXPECT_EQ(content("dlc.mount a " + file), "refused: 'dlc.mount' may not run from content (only the user's own lines may)") << file;
    EXPECT_EQ(f.Run("dlc.mount b " + outside), "mounted 'b' (0 entries)");
    // The process-wide root outlives this test, so it is emptied again for the ones after it.
    VirtualFileSystem::Get().SetLooseRoot("");

    WriteSparseFile(f.dir / "huge.ndpk", "NDPK", DlcMountManager::kMaxDeltaPakBytes + 1);
    EXPECT_EQ(f.Run("dlc.mount c " + (f.dir / "huge.ndpk")),
              "cannot read delta pak: " + (f.dir / "huge.ndpk") + " (is larger than its limit)");
    MakeFifo(f.dir / "pipe.ndpk");
    std::string reply;
    // Opening a FIFO for reading can block until a writer comes. The second callback releases a
    // stuck reader, so that a regression fails after 5 seconds and does not hang the run.
    ASSERT_TRUE(FinishesWithin(5.0, [&] { reply = f.Run("dlc.mount d " + (f.dir / "pipe.ndpk")); },
                               [&] { UnblockFifoReader(f.dir / "pipe.ndpk"); }));
    EXPECT_EQ(reply, "cannot read delta pak: " + (f.dir / "pipe.ndpk") + " (is not a regular file)");
    EXPECT_EQ(f.manager->List(), (std::vector<std::string>{"b"}));
}

TEST(DlcMountManager, UnsignedDeltaNeedsTheDevelopmentSetting) {
    nyra::core::CommandLine cl;
    cl.Parse(std::vector<std::string>{"NyraEngine", "--dlc-allow-unsigned"});
    DlcFixture f(DlcSettings::FromCommandLine(cl));
    const std::string unsignedFile = f.File("u.ndpk", BuildDeltaBody({{"a.txt", 1, "dev"}}));
    LogCapture log;
    EXPECT_EQ(f.Run("dlc.mount dev " + unsignedFile), "mounted 'dev' (1 entries)");
    EXPECT_TRUE(log.Contains("[App] dlc.mount: " + unsignedFile + " is not signed"));
    EXPECT_EQ(Text(f.vfs.ReadFile("a.txt")), "dev");
    // A wrong signature stays refused even here.
    std::vector<uint8_t> tampered = SignDelta(BuildDeltaBody({}));
    tampered.back() ^= 1;
    const std::string bad = f.File("bad.ndpk", tampered);
    EXPECT_EQ(f.Run("dlc.mount bad " + bad), "signature does not match (the file was changed or damaged): " + bad);
}

TEST(DlcMountManager, WithoutManagerOrLabel) {
    ConsoleSystem console;
    // A callback that returns null stands for a program without a manager; the commands answer
    // with a message in place of using the pointer.
    nyra::core::RegisterDlcCommands(console, [] { return static_cast<DlcMountManager*>(nullptr); });
    EXPECT_EQ(console.Execute("dlc.list"), "no DLC mount manager");
    EXPECT_EQ(console.Execute("dlc.mount a b"), "no DLC mount manager");
    EXPECT_EQ(console.Execute("dlc.unmount a"), "no DLC mount manager");

    VirtualFileSystem vfs;
    DlcMountManager manager(vfs.Overlay());
    // An empty label and a manager built over no overlay both refuse to mount and return false.
    EXPECT_FALSE(manager.Mount("", nyra::core::DeltaPak{}));
    DlcMountManager detached(nullptr);
    EXPECT_FALSE(detached.Mount("a", nyra::core::DeltaPak{}));
}
