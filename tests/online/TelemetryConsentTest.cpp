// The consent file, its reader's verdicts on good and bad documents, and the "telemetry"
// command that changes and persists it.
#include "online/TelemetryConsent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OnlineTestSupport.h"
#include "core/Console.h"
#include "online/Telemetry.h"
#include "online/TelemetryCommand.h"
#include "support/TestSupport.h"

using nyra::online::ApplyTelemetryConsent;
using nyra::online::LoadTelemetryConsent;
using nyra::online::SaveTelemetryConsent;
using nyra::online::Telemetry;
using nyra::online::TelemetryConsentPath;
using nyra::test::FileText;
using nyra::test::LogCapture;
using nyra::test::PathExists;
using nyra::test::TempDir;

namespace {

// The process-wide recorder is off, empty and unsampled before and after each test.
class TelemetryConsent : public ::testing::Test {
protected:
    // Runs on both sides of a test because the recorder outlives the fixture: events left by one
    // test would change the counts in the next.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Recording is switched off first, so nothing new is queued. Flush then empties the ring into
    // a throwaway folder, away from the test's own dir.
    static void Reset() {
        Telemetry& telemetry = Telemetry::Get();
        telemetry.SetEnabled(false);
        TempDir sink;
        telemetry.Flush(sink / "drain.ndjson");
    }
    // Lines run as the user's own unless a test passes Content, the origin that the telemetry
    // command refuses.
    std::string Run(const std::string& line, nyra::core::FileOrigin origin = nyra::core::FileOrigin::User) {
        return nyra::core::ConsoleSystem::Get().Execute(line, origin);
    }
    // The test framework builds a new fixture for each test, so each starts with no stored answer.
    TempDir dir;
};

} // namespace

TEST_F(TelemetryConsent, FilesAndTheirVerdicts) {
    struct Case {
        const char* name;
        const char* text; // null: no file
        std::optional<bool> consent;
        bool recording;   // after ApplyTelemetryConsent
        bool warns;
    };
    // Only a document that can't be parsed warns. Well-formed JSON of the wrong shape or type
    // reads silently as no answer, and the string "false" is not taken for a boolean. The version
    // may be missing, and words after a complete document are ignored.
    const Case cases[] = {
        {"never asked", nullptr, std::nullopt, false, false},
        {"granted", R"({"enabled": true, "type": "telemetryConsent", "version": 1})", true, true, false},
        {"declined without a version", R"({"type":"telemetryConsent","enabled":false})", false, false, false},
        {"text after the document", R"({"type":"telemetryConsent","enabled":true} trailing words)", true, true, false},
        {"enabled as a string", R"({"type":"telemetryConsent","enabled":"false"})", std::nullopt, false, false},
        {"enabled missing", R"({"type":"telemetryConsent"})", std::nullopt, false, false},
        {"another type", R"({"type":"somethingElse","enabled":true})", std::nullopt, false, false},
        {"type not a string", R"({"type":7,"enabled":true})", std::nullopt, false, false},
        {"not an object", R"([true])", std::nullopt, false, false},
        {"malformed", R"({"type":"telemetryConsent","enabled":tru)", std::nullopt, false, true},
        {"empty", "", std::nullopt, false, true},
        {"binary", "\x01\xff\xfe", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        // A null text leaves the file out, which is silent; an empty text writes an empty file,
        // which fails to parse and warns.
        if (c.text) nyra::test::WriteTextFile(TelemetryConsentPath(folder.Path()), c.text);
        LogCapture log;
        EXPECT_EQ(LoadTelemetryConsent(folder.Path()), c.consent);
        // Starts the recorder in the opposite state, so the check passes only if
        // ApplyTelemetryConsent really sets it. With no answer it must switch recording off, not
        // leave it alone.
        Telemetry::Get().SetEnabled(!c.recording);
        EXPECT_EQ(ApplyTelemetryConsent(folder.Path()), c.consent);
        EXPECT_EQ(Telemetry::Get().IsEnabled(), c.recording);
        // Checks both directions: the warning must appear for unreadable text and must be absent
        // otherwise.
        EXPECT_EQ(log.Contains("LoadTelemetryConsent: parse '" + TelemetryConsentPath(folder.Path()) + "' failed:"), c.warns);
        if (c.warns) {
            EXPECT_TRUE(log.Contains("treating as never-asked"));
        }
    }
}

TEST_F(TelemetryConsent, AFolderInThePlaceOfTheFileIsOneWarning) {
    // Writing a file below the consent path turns that path itself into a folder.
    nyra::test::WriteTextFile(TelemetryConsentPath(dir.Path()) + "/inner", "x");
    LogCapture log;
    EXPECT_EQ(LoadTelemetryConsent(dir.Path()), std::nullopt);
    // The quote right after the colon keeps this count apart from the "parse '" warning, which has
    // a word in between.
    EXPECT_EQ(log.Count("LoadTelemetryConsent: '"), 1u);
}

TEST_F(TelemetryConsent, SavesTheDocumentIndentedAndSorted) {
    // The Saved folder doesn't exist yet; saving creates it. The second save below replaces the
    // first answer.
    SaveTelemetryConsent(dir / "Saved", true);
    EXPECT_EQ(FileText(TelemetryConsentPath(dir / "Saved")),
              "{\n  \"enabled\": true,\n  \"type\": \"telemetryConsent\",\n  \"version\": 1\n}");
    SaveTelemetryConsent(dir / "Saved", false);
    EXPECT_EQ(LoadTelemetryConsent(dir / "Saved"), false);
}

TEST_F(TelemetryConsent, AFolderThatCannotBeMadeIsOneError) {
    // A plain file stands where a parent folder is needed, so "blocker/Saved" can't be created.
    // The save logs the error and returns normally.
    nyra::test::WriteTextFile(dir / "blocker", "x");
    LogCapture log;
    SaveTelemetryConsent(dir / "blocker/Saved", true);
    EXPECT_TRUE(log.Contains("[Core] SaveTelemetryConsent: mkdir '" + (dir / "blocker/Saved") + "' failed:"));
}

// The new document takes the old one's place only in the rename step, so a failure there leaves
// the stored false intact. A failed save therefore can't turn a refusal into a grant.
TEST_F(TelemetryConsent, AFailedWriteKeepsTheEarlierAnswer) {
    SaveTelemetryConsent(dir.Path(), false);
    LogCapture log;
    {
        // The inner scope lifts the forced failure before the checks that follow.
        nyra::test::FailAtomicWrites fail("rename");
        SaveTelemetryConsent(dir.Path(), true);
    }
    EXPECT_TRUE(log.Contains("[Core] SaveTelemetryConsent: open '" + TelemetryConsentPath(dir.Path()) + "' failed"));
    EXPECT_EQ(LoadTelemetryConsent(dir.Path()), false);
}

TEST_F(TelemetryConsent, CommandRepliesAndPersists) {
    // The folder given here is where the command keeps both the consent file and
    // Telemetry/events.ndjson, so each test registers it again with its own.
    nyra::online::RegisterTelemetryCommand(dir.Path());
    EXPECT_EQ(Run("telemetry"), "telemetry enabled=false, 0 event(s) in ring");
    // A dropped event isn't queued, so the count further down is 2 and not 3.
    EXPECT_EQ(Run("telemetry event x"), "event 'x' [manual] dropped (disabled or sampled out)");
    EXPECT_EQ(Run("telemetry event"), "usage: telemetry event <name> [category]");

    // One command changes two things: the stored answer and the running recorder, as the next two
    // checks show.
    EXPECT_EQ(Run("telemetry enable"), "telemetry enabled (consent persisted)");
    EXPECT_EQ(LoadTelemetryConsent(dir.Path()), true);
    EXPECT_EQ(Run("telemetry event x"), "event 'x' [manual] recorded");
    // The second word is the category, which is "manual" when left out; further words are ignored.
    EXPECT_EQ(Run("telemetry event y ui extra words"), "event 'y' [ui] recorded");
    EXPECT_EQ(Run("telemetry status"), "telemetry enabled=true, 2 event(s) in ring");
    // Words are compared exactly.
    EXPECT_EQ(Run("telemetry Enable"), "telemetry enabled=true, 2 event(s) in ring");

    const std::string path = dir / "Telemetry/events.ndjson";
    EXPECT_EQ(Run("telemetry flush"), "flushed 2 event(s) to " + path);
    EXPECT_NE(FileText(path).find("\"name\":\"y\""), std::string::npos);

    EXPECT_EQ(Run("telemetry disable"), "telemetry disabled (consent persisted)");
    EXPECT_FALSE(Telemetry::Get().IsEnabled());
    // A restart applies the stored answer: recording stays off from the start.
    Telemetry::Get().SetEnabled(true);
    // Recording was just forced on, so the stored refusal has to switch it off again. The count of
    // 0 also shows that the flush emptied the ring.
    EXPECT_EQ(ApplyTelemetryConsent(dir.Path()), false);
    EXPECT_EQ(Run("telemetry"), "telemetry enabled=false, 0 event(s) in ring");
}

// The reply names the path as usual, but with nothing to write not even the Telemetry folder is
// made.
TEST_F(TelemetryConsent, FlushOfAnEmptyQueueCreatesNoFile) {
    nyra::online::RegisterTelemetryCommand(dir.Path());
    const std::string path = dir / "Telemetry/events.ndjson";
    EXPECT_EQ(Run("telemetry flush"), "flushed 0 event(s) to " + path);
    EXPECT_FALSE(PathExists(dir / "Telemetry"));
}

TEST_F(TelemetryConsent, AProjectCannotGrantConsent) {
    nyra::online::RegisterTelemetryCommand(dir.Path());
    // The console refuses by the origin of the line before the command runs, so neither the
    // recorder nor the disk changes.
    EXPECT_EQ(Run("telemetry enable", nyra::core::FileOrigin::Content), "refused: 'telemetry' may not run from content (only the user's own lines may)");
    EXPECT_FALSE(Telemetry::Get().IsEnabled());
    // With no file written, the user still counts as never asked.
    EXPECT_FALSE(PathExists(TelemetryConsentPath(dir.Path())));
    // Content neither grants nor declines: the answer is the user's alone.
    Run("telemetry enable");
    EXPECT_EQ(Run("telemetry disable", nyra::core::FileOrigin::Content), "refused: 'telemetry' may not run from content (only the user's own lines may)");
    // The refused disable left the user's grant in place; the same words from the user then store
    // the refusal.
    EXPECT_EQ(LoadTelemetryConsent(dir.Path()), true);
    EXPECT_EQ(Run("telemetry disable"), "telemetry disabled (consent persisted)");
    EXPECT_EQ(LoadTelemetryConsent(dir.Path()), false);
}
