// The file callbacks the decoder reads sound files through: codes, cursor and refusals.
#include "audio/private/VfsAudioFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AudioTestContent.h"
#include "audio/private/AudioResult.h"

namespace nyra::audio {
namespace {

// Each test constructs its own fixture, so each starts with an abc.bin of exactly three bytes. The
// sizes, cursors and end positions expected in the tests follow from that length.
class VfsAudioFileTest : public ::testing::Test {
protected:
    VfsAudioFileTest() { content.WriteText("abc.bin", "abc"); }

    // The ASSERT macros return from a void function, so this helper can only record a failed open
    // and go on. A caller that must not continue with null checks the pointer itself, and the
    // caller also owns the Close.
    VfsAudioFile::OpenFile* OpenAbc() {
        VfsAudioFile::OpenFile* file = nullptr;
        EXPECT_EQ(io.Open("abc.bin", VfsAudioFile::kOpenRead, &file), kAudioSuccess);
        return file;
    }

    // Declared before io, so it is constructed first and destroyed last: io is gone before the
    // content it reads from.
    test::AudioContent content;
    VfsAudioFile io;
};

TEST_F(VfsAudioFileTest, OpenRefusesWritingAndMissingFiles) {
    // A non-null marker that is never dereferenced. Finding null afterwards proves that Open wrote
    // the slot instead of leaving it alone.
    auto* sentinel = reinterpret_cast<VfsAudioFile::OpenFile*>(0x1);
    VfsAudioFile::OpenFile* slot = sentinel;
    EXPECT_EQ(io.Open("abc.bin", VfsAudioFile::kOpenWrite, &slot), -6);
    EXPECT_EQ(slot, nullptr) << "a refused open leaves the slot null";
    slot = sentinel;
    // The write bit alone decides: adding the read bit does not soften the refusal.
    EXPECT_EQ(io.Open("abc.bin", VfsAudioFile::kOpenRead | VfsAudioFile::kOpenWrite, &slot), -6);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(io.Open("missing.wav", VfsAudioFile::kOpenRead, &slot), -7);
    EXPECT_EQ(slot, nullptr);
    // A null path or a null slot is a bad argument, -2, kept apart from -6 for a refused mode and
    // -7 for a file not found.
    EXPECT_EQ(io.Open(nullptr, VfsAudioFile::kOpenRead, &slot), -2);
    EXPECT_EQ(io.Open("abc.bin", VfsAudioFile::kOpenRead, nullptr), -2);
    EXPECT_EQ(io.OpenWide(nullptr, VfsAudioFile::kOpenRead, &slot), -2);
}

TEST_F(VfsAudioFileTest, PathsThatLeaveTheContentRootAreNotFound) {
    // The same file named through its folder's parent: on disk it is there, but the path
    // climbs above the content root.
    const std::string folder = std::filesystem::path(content / "abc.bin").parent_path().filename().string();
    VfsAudioFile::OpenFile* slot = nullptr;
    EXPECT_EQ(io.Open(("../" + folder + "/abc.bin").c_str(), VfsAudioFile::kOpenRead, &slot), -7);
    EXPECT_EQ(slot, nullptr);
}

TEST_F(VfsAudioFileTest, WideOpenReadsTheSameFile) {
    VfsAudioFile::OpenFile* file = nullptr;
    ASSERT_EQ(io.OpenWide(L"abc.bin", VfsAudioFile::kOpenRead, &file), 0);
    uint64_t size = 0;
    EXPECT_EQ(io.Info(file, &size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(io.Close(file), 0);
    EXPECT_EQ(io.Close(nullptr), 0);
}

TEST_F(VfsAudioFileTest, ReadsDeliverTheBytesAndThenAtEnd) {
    VfsAudioFile::OpenFile* file = OpenAbc();
    ASSERT_NE(file, nullptr);
    char buffer[8] = {};
    // Starts at a wrong count so that the 2 below must come from Read. That first read leaves the
    // cursor at 2, with one byte to go.
    size_t read = 99;
    EXPECT_EQ(io.Read(file, buffer, 2, &read), 0);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(io.Read(file, buffer, 8, &read), 0) << "a short read is still a read";
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(buffer[0], 'c');
    // The cursor is at 3 of 3, so nothing is left. The count must drop to 0 too, not keep the 1 of
    // the read before.
    EXPECT_EQ(io.Read(file, buffer, 8, &read), -17);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(io.Read(file, buffer, 0, &read), 0) << "asking for nothing is not the end";
    EXPECT_EQ(read, 0u);
    int64_t position = -1;
    EXPECT_EQ(io.Tell(file, &position), 0);
    EXPECT_EQ(position, 3);
    // Starts at 7 to show that the refused write resets the count.
    size_t written = 7;
    EXPECT_EQ(io.Write(file, "x", 1, &written), -6);
    EXPECT_EQ(written, 0u);
    io.Close(file);
}

TEST_F(VfsAudioFileTest, SeeksStayInsideTheFile) {
    struct Case {
        int64_t offset;
        int origin;
        int32_t result;
        int64_t cursorAfter;  // from a cursor of 1
    };
    // The target is the origin's base plus the offset, and it is accepted from 0 to 3. From the
    // end, -1 gives 3 - 1 = 2; from the cursor, -2 gives 1 - 2 = -1, which is refused. For
    // INT64_MAX from a cursor of 1 the plain sum would overflow a signed 64-bit value, so the
    // bound has to hold without relying on that sum.
    const Case cases[] = {
        {0, VfsAudioFile::kSeekEnd, 0, 3},       // exactly the end is allowed
        {-1, VfsAudioFile::kSeekStart, -25, 1},  // before the start: refused, cursor kept
        {4, VfsAudioFile::kSeekStart, -25, 1},   // past the end
        {1, VfsAudioFile::kSeekEnd, -25, 1},
        {-1, VfsAudioFile::kSeekEnd, 0, 2},
        {1, VfsAudioFile::kSeekCurrent, 0, 2},
        {-2, VfsAudioFile::kSeekCurrent, -25, 1},
        {2, 7, 0, 2},                            // an unknown origin counts from the start
        {INT64_MIN, VfsAudioFile::kSeekEnd, -25, 1},
        {INT64_MAX, VfsAudioFile::kSeekCurrent, -25, 1},
    };
    for (const Case& c : cases) {
        // A fresh handle for each row keeps one row's cursor from leaking into the next.
        VfsAudioFile::OpenFile* file = OpenAbc();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(io.Seek(file, 1, VfsAudioFile::kSeekStart), 0);
        EXPECT_EQ(io.Seek(file, c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
        int64_t position = -1;
        io.Tell(file, &position);
        EXPECT_EQ(position, c.cursorAfter) << c.offset << " from " << c.origin;
        io.Close(file);
    }

    VfsAudioFile::OpenFile* file = OpenAbc();
    ASSERT_EQ(io.Seek(file, 0, VfsAudioFile::kSeekEnd), 0);
    char byte = 0;
    size_t read = 9;
    EXPECT_EQ(io.Read(file, &byte, 1, &read), -17) << "a read after seeking to the end finds nothing";
    EXPECT_EQ(read, 0u);
    io.Close(file);
}

} // namespace
} // namespace nyra::audio
