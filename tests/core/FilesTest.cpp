/*
 * Tests file access, thread names and sleeping against the real system: temporary folders, links,
 * FIFOs, a killed child process and the real clock. Atomic writes go through create, write, sync,
 * rename and folder sync, and the tests stop them at each step through g_FailAtomicWriteAt. Reads
 * are checked for size limits, for refusing what is not a regular file, and for staying beneath a
 * root. The switches in core::detail, the working folder and the environment are shared by the
 * whole process, so a test that changes one has to reset it.
 */
#include "core/Files.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Clock.h"
#include "core/Thread.h"

using namespace nyra;
namespace fs = std::filesystem;

namespace {

// Counts direct entries only, hidden ones included, so a leftover temporary file shows up as one
// more.
size_t CountEntries(const std::string& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

} // namespace

TEST(Files, AtomicWriteCreatesParentsAndReplaces) {
    test::TempDir dir;
    const std::string target = dir / "a/b/c.sav";
    ASSERT_TRUE(core::WriteFileAtomic(target, std::string_view("first")));
    ASSERT_TRUE(core::WriteFileAtomic(target, std::string_view("second")));
    EXPECT_EQ(core::ReadWholeFile(target), "second");
    EXPECT_EQ(CountEntries(dir / "a/b"), 1u);  // no temporary left behind
}

TEST(Files, AtomicWriteOfNothingCreatesEmptyFile) {
    test::TempDir dir;
    // An empty file reads back as "", which differs from the empty optional of a failed read.
    ASSERT_TRUE(core::WriteFileAtomic(dir / "empty", std::string_view()));
    EXPECT_EQ(core::ReadWholeFile(dir / "empty"), "");
}

TEST(Files, AtomicWriteOfBareFileNameUsesWorkingFolder) {
    test::TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.Path());
    const bool ok = core::WriteFileAtomic("bare.txt", std::string_view("x"));
    // Restored before the ASSERT, which would leave the function on failure and strand later tests
    // in a folder that is about to be deleted.
    fs::current_path(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(core::ReadWholeFile(dir / "bare.txt"), "x");
}

TEST(Files, FailedAtomicWriteLeavesTargetUntouched) {
    for (const char* step : {"create", "write", "sync", "rename"}) {
        SCOPED_TRACE(step);
        test::TempDir dir;
        const std::string target = dir / "slot.sav";
        ASSERT_TRUE(core::WriteFileAtomic(target, std::string_view("old")));
        // A write stopped at any of these steps has not replaced the target, so the old file has
        // to survive whole. The switch is cleared before the checks, since it would make later
        // writes fail too.
        core::detail::g_FailAtomicWriteAt = step;
        EXPECT_FALSE(core::WriteFileAtomic(target, std::string_view("new")));
        core::detail::g_FailAtomicWriteAt = nullptr;
        EXPECT_EQ(core::ReadWholeFile(target), "old");
        EXPECT_EQ(CountEntries(dir.Path()), 1u);
    }
}

TEST(Files, FailedFolderSyncIsReportedWithTheNewFileWholeInPlace) {
    test::TempDir dir;
    const std::string target = dir / "slot.sav";
    ASSERT_TRUE(core::WriteFileAtomic(target, std::string_view("old")));
    // The folder sync follows the rename, hence the split result: false is returned although the
    // target already holds the new bytes. A caller must not read false as "the old file is still
    // there".
    core::detail::g_FailAtomicWriteAt = "dirsync";
    const bool ok = core::WriteFileAtomic(target, std::string_view("new"));
    core::detail::g_FailAtomicWriteAt = nullptr;
    // The rename happened, so the new file is there; it is only not yet known to be durable.
    EXPECT_FALSE(ok);
    EXPECT_EQ(core::ReadWholeFile(target), "new");
    EXPECT_EQ(CountEntries(dir.Path()), 1u) << "no temporary file is left";
}

TEST(Files, AtomicWriteIntoMissingUncreatableFolderFails) {
    // /proc takes no new folders, even from root, so creating the parent fails whoever runs the
    // test.
    EXPECT_FALSE(core::WriteFileAtomic("/proc/nyra-no-such-folder/x", std::string_view("x")));
}

TEST(Files, WriterKilledMidWriteLeavesOldOrNewWhole) {
    test::TempDir dir;
    const std::string target = dir / "big.sav";
    const std::string oldData(1 << 20, 'o');
    // 64 MiB takes long enough to write that the kills, after about 20, 50 and 80 ms, are likely
    // to land inside a write.
    const std::string newData(64 << 20, 'n');
    ASSERT_TRUE(core::WriteFileAtomic(target, oldData));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot run on into the rest of the test
            // program; only the signal ends it.
            for (;;) core::WriteFileAtomic(target, newData);
        }
        core::PreciseSleep(0.02 + 0.03 * attempt);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const auto now = core::ReadWholeFile(target);
        ASSERT_TRUE(now.has_value());
        // New content is allowed from the first attempt on, as the child may have finished a
        // rename before it died. Temporary files are not counted here, because a killed writer
        // cannot clean up.
        EXPECT_TRUE(*now == oldData || *now == newData) << "partial target of " << now->size() << " bytes";
    }
}

TEST(Files, ReadWholeFileRefusesDirectoriesAndMissingFiles) {
    test::TempDir dir;
    EXPECT_FALSE(core::ReadWholeFile(dir.Path()).has_value());
    EXPECT_FALSE(core::ReadWholeFile(dir / "missing").has_value());
    EXPECT_FALSE(core::FileExists(dir.Path()));
    test::WriteTextFile(dir / "f", "abc");
    EXPECT_TRUE(core::FileExists(dir / "f"));
    EXPECT_EQ(core::ReadWholeFile(dir / "f"), "abc");
}

TEST(Files, WholeFileReadsAreBoundedAndNeverWaitOnAFifo) {
    test::TempDir dir;
    // A sparse file claiming a gibibyte: refused by its size before anything is allocated.
    test::WriteSparseFile(dir / "huge", "x", uint64_t{1} << 30);
    core::FileReadError error = core::FileReadError::None;
    EXPECT_FALSE(core::ReadWholeFile(dir / "huge", uint64_t{1} << 20, &error).has_value());
    EXPECT_EQ(error, core::FileReadError::TooLarge);
    test::WriteTextFile(dir / "small", "abc");
    // The limit is inclusive: 3 bytes pass a limit of 3 and fail a limit of 2.
    EXPECT_EQ(core::ReadWholeFile(dir / "small", 3), "abc");
    EXPECT_FALSE(core::ReadWholeFile(dir / "small", 2, &error).has_value());
    EXPECT_EQ(error, core::FileReadError::TooLarge);

    test::MakeFifo(dir / "fifo");
    // Starts filled, so the check below proves that the call came back with an empty result and
    // not that it never assigned one.
    std::optional<std::string> read = "unset";
    ASSERT_TRUE(test::FinishesWithin(
        5.0, [&] { read = core::ReadWholeFile(dir / "fifo", core::kDefaultMaxReadBytes, &error); },
        [&] { test::UnblockFifoReader(dir / "fifo"); }));
    EXPECT_FALSE(read.has_value());
    EXPECT_EQ(error, core::FileReadError::NotRegularFile);
}

// Content reads resolve beneath their root, by the kernel (openat2) or, where it cannot, by a
// walk of single components that follows no link at all.
TEST(Files, ContentReadsStayBeneathTheRootAndReadOnlyRegularFiles) {
    test::TempDir dir;
    const std::string root = dir / "root";
    test::WriteTextFile(root + "/file.txt", "inside");
    test::WriteTextFile(dir / "outside/secret.txt", "secret");
    fs::create_directories(root + "/sub");
    fs::create_symlink(dir / "outside/secret.txt", root + "/absolute-link");
    fs::create_symlink("../outside/secret.txt", root + "/relative-link");
    fs::create_symlink(dir / "outside", root + "/folder-link");
    fs::create_symlink("file.txt", root + "/inner-link");
    test::MakeFifo(root + "/fifo");
    using core::FileReadError;
    struct Case {
        const char* path;
        FileReadError kernel; // openat2 beneath the root
        FileReadError walk;   // the component walk: no link is followed
    };
    // The two columns differ for inner-link alone: its target lies inside the root, so the kernel
    // lookup accepts it, while the walk refuses any link. "sub/../file.txt" passes in both, since
    // it never climbs above the root.
    const Case cases[] = {
        {"file.txt", FileReadError::None, FileReadError::None},
        {"sub/../file.txt", FileReadError::None, FileReadError::None},
        {"absolute-link", FileReadError::OutsideRoot, FileReadError::OutsideRoot},
        {"relative-link", FileReadError::OutsideRoot, FileReadError::OutsideRoot},
        {"folder-link/secret.txt", FileReadError::OutsideRoot, FileReadError::OutsideRoot},
        {"../outside/secret.txt", FileReadError::OutsideRoot, FileReadError::OutsideRoot},
        {"inner-link", FileReadError::None, FileReadError::OutsideRoot},
        {"fifo", FileReadError::NotRegularFile, FileReadError::NotRegularFile},
        {"sub", FileReadError::NotRegularFile, FileReadError::NotRegularFile},
        {"missing.txt", FileReadError::CannotOpen, FileReadError::CannotOpen},
    };
    for (const bool walk : {false, true}) {
        core::detail::g_ForceComponentWalk = walk;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(walk ? "walk: " : "kernel: ") + c.path);
            const FileReadError expected = walk ? c.walk : c.kernel;
            FileReadError error = FileReadError::None;
            std::optional<std::vector<uint8_t>> bytes;
            ASSERT_TRUE(test::FinishesWithin(
                5.0, [&] { bytes = core::ReadFileBeneath(root, c.path, 1024, &error); },
                [&] { test::UnblockFifoReader(root + "/fifo"); }));
            EXPECT_EQ(error, expected);
            EXPECT_EQ(bytes.has_value(), expected == FileReadError::None);
            if (bytes) {
                EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "inside");
            }
            // The existence check has to agree with the read, or a file could be reported present
            // and then be refused.
            EXPECT_EQ(core::RegularFileExistsBeneath(root, c.path), expected == FileReadError::None);
        }
    }
    core::detail::g_ForceComponentWalk = false;
}

TEST(Files, UserDataRootHonoursEnvironmentInOrder) {
    test::TempDir dir;
    setenv("NYRA_USER_DATA_ROOT", dir.Path().c_str(), 1);
    EXPECT_EQ(core::GetUserDataRoot("NyraEngine"), dir / "NyraEngine");
    EXPECT_TRUE(fs::is_directory(dir / "NyraEngine"));

    // With the first variable empty, XDG_DATA_HOME decides; the application name is appended
    // either way.
    setenv("NYRA_USER_DATA_ROOT", "", 1);  // empty counts as unset
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    EXPECT_EQ(core::GetUserDataRoot("NyraEngine"), dir / "xdg/NyraEngine");
    unsetenv("NYRA_USER_DATA_ROOT");
    unsetenv("XDG_DATA_HOME");
}

TEST(Files, ExecutableDirIsTheTestBinaryFolder) {
    EXPECT_EQ(core::GetExecutableDir(), fs::path(core::GetExecutablePath()).parent_path().string());
    EXPECT_TRUE(fs::is_regular_file(core::GetExecutablePath()));
}

TEST(Thread, NamesAreCutAtUtf8Boundary) {
    struct Case {
        std::string in;
        size_t max;
        std::string out;
    };
    // The limit counts bytes, not characters: 13 letters plus the 3 bytes of € make 16, one over
    // 15, so the whole character goes and 13 bytes stay.
    const Case cases[] = {
        {"Worker 1", 15, "Worker 1"},
        {"ABCDEFGHIJKLMNOPQ", 15, "ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMN\xC3\xA9", 15, "ABCDEFGHIJKLMN"},           // two-byte é would straddle the cut
        {"ABCDEFGHIJKL\xE2\x82\xAC", 15, "ABCDEFGHIJKL\xE2\x82\xAC"},  // three-byte € fits exactly
        {"ABCDEFGHIJKLM\xE2\x82\xAC", 15, "ABCDEFGHIJKLM"},
    };
    for (const Case& c : cases) EXPECT_EQ(core::TruncateUtf8(c.in, c.max), c.out) << c.in;
}

TEST(Clock, WakeLatencyIsADecayingMaximumWithinHalfAMillisecond) {
    struct Case {
        double current, measured, expected;
    };
    // The result is the larger of the new measurement, held to 0 to 0.0005 s, and the old value
    // times 31/32. From 0.000160 the decay gives 0.000155; a measured 0.000158 is larger and wins.
    const Case cases[] = {
        {0.000100, 0.000300, 0.000300},             // a late wake raises it at once
        {0.000160, 0.000050, 0.000155},             // an early one lowers it by a thirty-second
        {0.000160, 0.000158, 0.000158},             // but never below what was just measured
        {0.000100, 0.010000, 0.000500},             // one stall does not make every sleep spin long
        {0.000100, -0.000010, 0.000096875},         // a wake before the time asked counts as 0
        {0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(core::detail::NextWakeLatency(c.current, c.measured), c.expected)
            << c.current << " then " << c.measured;
    }
}

TEST(Clock, PreciseSleepWaitsAtLeastTheDurationAndComesBack) {
    // Nothing is measured here: the test only needs zero and negative durations to come back.
    core::PreciseSleep(0.0);
    core::PreciseSleep(-1.0);
    for (double seconds : {0.0004, 0.003, 0.02}) {
        const double start = core::GetTimeSeconds();
        core::PreciseSleep(seconds);
        const double slept = core::GetTimeSeconds() - start;
        // The lower bound has no tolerance: a sleep may end late but not early.
        EXPECT_GE(slept, seconds);
        // A loose sanity bound, not a measure of precision (a loaded machine may add tens of
        // milliseconds): a sleep that ignored its deadline would not return at all.
        EXPECT_LT(slept, seconds + 1.0);
    }
    // The sleeps above measured the kernel's wake-up; the estimate stays within its bounds.
    EXPECT_GE(core::SleepWakeLatency(), 0.0);
    EXPECT_LE(core::SleepWakeLatency(), 0.0005);
}
