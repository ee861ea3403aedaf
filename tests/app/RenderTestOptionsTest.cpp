// The start-up options a scenario file carries: which it may set, how each becomes an
// argument, and that the command line wins.
#include <gtest/gtest.h>

#include "app/RenderTestOptions.h"
#include "support/TestSupport.h"

using namespace nyra::app;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

namespace {

// Each test writes a scenario JSON into a temporary directory, passes it to
// ReadRenderTestFileOptions with a made-up command line, and compares the returned arguments and
// notes with exact lists. Texts splits the notes by their warning flag and keeps their order, so
// one call gives the informational lines and the other the warnings. Because whole vectors are
// compared, a changed wording, an extra note or a different order fails a test.
std::vector<std::string> Texts(const RenderTestFileOptions& options, bool warnings) {
    std::vector<std::string> texts;
    for (const RenderTestFileOptions::Note& note : options.notes)
        if (note.warning == warnings) texts.push_back(note.text);
    return texts;
}

} // namespace

TEST(RenderTestFileOptions, FlagsAndValuesBecomeArgumentsAndOnlyFrameOptionsAreTaken) {
    TempDir dir;
    WriteTextFile(dir / "s.json", R"({"options": {"apple-caps": true, "window": "0,0,160,120", "mobile-tier": false,
        "pak": "evil.pak", "headless": true, "software-defaults": 3}, "scenarios": []})");
    const RenderTestFileOptions options = ReadRenderTestFileOptions(dir / "s.json", {"NyraEngine"});
    // A true flag becomes its bare name and a string becomes --name=value, while the false
    // mobile-tier yields neither an argument nor a note.
    EXPECT_EQ(options.arguments, (std::vector<std::string>{"--apple-caps", "--window=0,0,160,120"}));
    EXPECT_EQ(Texts(options, false), (std::vector<std::string>{"render-test: --apple-caps from the scenario file",
                                                                "render-test: --window=0,0,160,120 from the scenario file"}));
    // The warnings come out in name order, headless before pak, although the file lists pak first.
    // The value 3 is refused for its type, not for the option's name.
    EXPECT_EQ(Texts(options, true),
              (std::vector<std::string>{"render-test: option \"headless\" cannot be set by a scenario file; ignored",
                                        "render-test: option \"pak\" cannot be set by a scenario file; ignored",
                                        "render-test: option \"software-defaults\" must be true, false or a string; ignored"}));
}

TEST(RenderTestFileOptions, TheCommandLineWins) {
    TempDir dir;
    WriteTextFile(dir / "s.json", R"({"options": {"apple-caps": true, "window": "0,0,160,120"}, "scenarios": []})");
    // Matching is by option name alone: a single dash still counts, and 0,0,64,48 beats the file's
    // 0,0,160,120.
    const RenderTestFileOptions options =
        ReadRenderTestFileOptions(dir / "s.json", {"NyraEngine", "--window=0,0,64,48", "-apple-caps"});
    EXPECT_TRUE(options.arguments.empty());
    EXPECT_EQ(Texts(options, false), (std::vector<std::string>{"render-test: --apple-caps from the command line, not the scenario file",
                                                                "render-test: --window from the command line, not the scenario file"}));
}

TEST(RenderTestFileOptions, AFileWithoutThemOrUnreadableGivesNothing) {
    TempDir dir;
    WriteTextFile(dir / "none.json", R"({"scenarios": []})");
    WriteTextFile(dir / "bad.json", R"({"options": )");
    WriteTextFile(dir / "list.json", R"({"options": ["apple-caps"], "scenarios": []})");
    // A missing key, cut-off JSON and an absent file are all silent.
    for (const char* file : {"none.json", "bad.json", "missing.json"}) {
        const RenderTestFileOptions options = ReadRenderTestFileOptions(dir / file, {"NyraEngine"});
        EXPECT_TRUE(options.arguments.empty()) << file;
        EXPECT_TRUE(options.notes.empty()) << file;
    }
    // Well-formed JSON whose options value has the wrong type does get a warning.
    const RenderTestFileOptions list = ReadRenderTestFileOptions(dir / "list.json", {"NyraEngine"});
    EXPECT_TRUE(list.arguments.empty());
    EXPECT_EQ(Texts(list, true), (std::vector<std::string>{"render-test: \"options\" must be an object of option names; ignored"}));
}
