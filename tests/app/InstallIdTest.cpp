/*
 * Checks how LoadOrCreateInstallId reads, creates and keeps the id stored as install_id.txt in a
 * saved-data folder. The tests work in temporary directories and compare the returned id with the
 * bytes on disk, so an added newline or a changed format shows up. Only freshly made ids have to
 * pass IsInstallId; a file that already has content counts as the id whatever it holds.
 */
#include "app/InstallId.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/Files.h"
#include "support/TestSupport.h"

using nyra::app::LoadOrCreateInstallId;
using nyra::test::LogCapture;
using nyra::test::TempDir;

namespace {

bool IsInstallId(const std::string& id) {
    if (id.size() != 16) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

TEST(InstallId, MissingFileGetsAFreshIdWrittenAndReusedNextRun) {
    TempDir dir;
    const std::string saved = dir / "Saved/Nested"; // created on the way
    const std::string id = LoadOrCreateInstallId(saved);
    EXPECT_TRUE(IsInstallId(id)) << id;
    EXPECT_EQ(nyra::core::ReadWholeFile(saved + "/install_id.txt"), id) << "exactly the 16 digits";
    EXPECT_EQ(LoadOrCreateInstallId(saved), id) << "the next run reads it back";
    TempDir other;
    EXPECT_NE(LoadOrCreateInstallId(other.Path()), id) << "another installation gets its own";
}

TEST(InstallId, APresentFileIsTakenWholeAndUnchanged) {
    TempDir dir;
    // The second text ends in a newline and the third is padded with spaces, so trimming or
    // validating the id on load would fail here.
    for (const std::string& text : {std::string("0123456789abcdef"), std::string("signed-in-elsewhere\n"), std::string(" x ")}) {
        nyra::test::WriteTextFile(dir / "install_id.txt", text);
        EXPECT_EQ(LoadOrCreateInstallId(dir.Path()), text);
        EXPECT_EQ(nyra::core::ReadWholeFile(dir / "install_id.txt"), text) << "not rewritten";
    }
}

TEST(InstallId, AnEmptyFileIsReplacedByAFreshId) {
    TempDir dir;
    nyra::test::WriteTextFile(dir / "install_id.txt", "");
    const std::string id = LoadOrCreateInstallId(dir.Path());
    EXPECT_TRUE(IsInstallId(id)) << id;
    EXPECT_EQ(nyra::core::ReadWholeFile(dir / "install_id.txt"), id);
}

TEST(InstallId, AnUnwritableFolderKeepsTheFreshIdWithOneWarning) {
    TempDir dir;
    // A file where the saved-data folder should be: nothing can be written beneath it.
    nyra::test::WriteTextFile(dir / "Saved", "not a folder");
    LogCapture log;
    const std::string id = LoadOrCreateInstallId(dir / "Saved");
    EXPECT_TRUE(IsInstallId(id)) << id;
    EXPECT_EQ(log.Count("[App] Install id: could not write " + dir / "Saved/install_id.txt" + "; " + id +
                        " is this run's id only"),
              1u);
    // The count above matches one exact text; this size check also rules out further messages, and
    // stops the test before Lines()[0] could be read from an empty list.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, 3) << "a warning";
}

} // namespace
