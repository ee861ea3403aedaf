// The widget layer: showing and hiding files, the show order the pointer step hits first,
// clicks recorded by name and action, bindings from values, images through the loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "UiTestInput.h"
#include "core/VirtualFileSystem.h"
#include "support/DrawListText.h"
#include "support/TestSupport.h"
#include "ui/WidgetLayer.h"
#include "ui/Widgets.h"

using namespace nyra;
using namespace nyra::ui;

namespace {
// Drives a WidgetLayer as a game frame would: files are written below a temporary root, shown by
// name, then fed pointer input and drawn. Show reads, builds and stacks a document, HandlePointer
// turns presses into recorded clicks, and ConsumeClick takes each record away once. Results are
// read from the click records, the captured log and the text of the draw list. The virtual file
// system is shared by the whole process, so the fixture sets its root before a test and replaces
// it afterwards.
constexpr const char* kButtonFile = R"({"root": {"kind": 0, "children": [
    {"kind": 6, "name": "Play", "buttonOnClickAction": "start", "bounds": [100, 100, 200, 50]},
    {"kind": 6, "name": "Quit", "bounds": [100, 200, 200, 50]}]}})";
// Large enough to cover both buttons above, which end at x 300 and y 250.
constexpr const char* kPanelFile = R"({"root": {"kind": 0, "bounds": [0, 0, 960, 540]}})";

class WidgetLayerTest : public ::testing::Test {
protected:
    void SetUp() override { core::VirtualFileSystem::Get().SetLooseRoot(m_Dir.Path()); }
    void TearDown() override { core::VirtualFileSystem::Get().SetLooseRoot(""); }
    void Write(const std::string& name, const std::string& text) { test::WriteTextFile(m_Dir / name, text); }

    // One frame with the left button at a canvas point (mapping 1:1).
    void Frame(float x, float y, bool down) {
        // Must come first: it turns the current button state into the previous one, which
        // separates a new press from a held button.
        m_Input.NextFrame();
        m_Input.MoveMouse(static_cast<int>(x), static_cast<int>(y));
        // The button event takes its position from the stored mouse position, so the move has to
        // come before it.
        m_Input.MouseButton(down);
        m_Layer.HandlePointer(m_Input.input, CanvasMapping{});
        // The context gathers commands until it is cleared, so after this it holds the latest
        // frame only.
        m_Ctx.Clear();
        m_Layer.Draw(m_Ctx);
    }

    test::TempDir m_Dir;
    test::UiInput m_Input;
    WidgetLayer m_Layer;
    UIDrawContext m_Ctx;
};
} // namespace

TEST_F(WidgetLayerTest, ShowingTwiceKeepsOneDocument) {
    Write("a.json", kButtonFile);
    EXPECT_TRUE(m_Layer.Show("a.json"));
    EXPECT_TRUE(m_Layer.Show("a.json"));
    // A second Show of a visible file succeeds without stacking another copy, which would double
    // the commands counted below.
    EXPECT_EQ(m_Layer.Shown().size(), 1u);
    m_Layer.Draw(m_Ctx);
    EXPECT_EQ(m_Ctx.Size(), 4u);  // two buttons, each a rect and a label
    m_Layer.Hide("a.json");
    // Hiding a file that is not shown does nothing.
    m_Layer.Hide("a.json");
    EXPECT_TRUE(m_Layer.Shown().empty());
}

TEST_F(WidgetLayerTest, FilesThatCannotBeShownLogOneWarning) {
    struct Case {
        const char* name;
        const char* text;  // null: no file
        const char* message;
    };
    // Text after the first JSON value refuses the file. Kind 10 parses but builds no widget, hence
    // the message about the root. The last file is written beside the root, not in it, and is not
    // found. Had it been read, its {} would have logged the root message instead.
    const Case cases[] = {
        {"missing.json", nullptr, "[Asset] Widget missing.json: not found"},
        {"broken.json", "{\"root\": ", "[Asset] Widget broken.json: not a widget file"},
        {"array.json", "[1]", "[Asset] Widget array.json: not a widget file"},
        {"trailing.json", "{} {}", "[Asset] Widget trailing.json: not a widget file"},
        {"typed.json", R"({"root": {"name": 3}})", "[Asset] Widget typed.json: not a widget file"},
        {"noroot.json", "{}", "[Asset] Widget noroot.json: it has no root widget"},
        {"bigkind.json", R"({"root": {"kind": 10}})", "[Asset] Widget bigkind.json: it has no root widget"},
        {"../outside.json", "{}", "[Asset] Widget ../outside.json: not found"},
    };
    for (const Case& c : cases) {
        if (c.text) Write(c.name, c.text);
        // A new capture for each case, so the count covers this Show alone.
        test::LogCapture capture;
        EXPECT_FALSE(m_Layer.Show(c.name)) << c.name;
        EXPECT_EQ(capture.Count(c.message), 1u) << c.name;
    }
    // A failed Show leaves no entry behind.
    EXPECT_TRUE(m_Layer.Shown().empty());
}

TEST_F(WidgetLayerTest, AnIgnoredKeyIsOneWarningAndTheFileStillShows) {
    test::LogCapture log;
    Write("typo.json", R"({"root": {"kind": 0, "name": "Card", "panelBackground": [0, 0, 0, 1]}})");
    EXPECT_TRUE(m_Layer.Show("typo.json"));
    // The layer puts the file name before the reader's message and "(ignored)" after it. The
    // sample test below searches for that ending.
    EXPECT_EQ(log.Count("[Asset] Widget typo.json: node 'Card' (Panel): unknown key \"panelBackground\" (ignored)"), 1u);
}

// Every widget file the samples ship is read without a key the reader ignores, and its panels
// hold their children inside them (the panel rule takes a child's bounds as canvas bounds).
TEST_F(WidgetLayerTest, EverySampleWidgetFileReadsWithoutIgnoredKeys) {
    // Replaces the temporary root from SetUp, so the sample files are read by their paths relative
    // to the source tree.
    core::VirtualFileSystem::Get().SetLooseRoot(NYRA_SOURCE_ROOT);
    test::LogCapture log;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(NYRA_SOURCE_ROOT) + "/samples")) {
        const std::string name = entry.path().filename().string();
        // The suffix has 12 characters. The length test has to come before substr, because size()
        // - 12 would wrap around for a shorter name.
        if (!entry.is_regular_file() || name.size() < 12 || name.substr(name.size() - 12) != ".widget.json") continue;
        const std::string path = std::filesystem::relative(entry.path(), NYRA_SOURCE_ROOT).string();
        SCOPED_TRACE(path);
        ++files;
        // An ASSERT, since the document looked up below exists only if Show succeeded.
        ASSERT_TRUE(m_Layer.Show(path));
        EXPECT_FALSE(log.Contains("(ignored)"));
        const Widget* root = m_Layer.FindDocument(path)->root.get();
        m_Layer.Draw(m_Ctx);
        // Walks the tree with its own stack. The raw pointers stay valid because the document
        // remains shown during the walk.
        std::vector<const Widget*> stack{root};
        while (!stack.empty()) {
            const Widget* w = stack.back();
            stack.pop_back();
            for (const auto& child : w->children) {
                // Compares each child with its direct parent, whatever the parent's kind. Touching
                // edges are allowed.
                EXPECT_GE(child->rect.x, w->rect.x) << child->name;
                EXPECT_GE(child->rect.y, w->rect.y) << child->name;
                EXPECT_LE(child->rect.x + child->rect.w, w->rect.x + w->rect.w) << child->name;
                EXPECT_LE(child->rect.y + child->rect.h, w->rect.y + w->rect.h) << child->name;
                stack.push_back(child.get());
            }
        }
    }
    // Without this the test would pass even if the search found no widget file.
    EXPECT_GE(files, 1u);
}

TEST_F(WidgetLayerTest, ClicksAreRecordedOnceByNameAndOnceByAction) {
    Write("a.json", kButtonFile);
    ASSERT_TRUE(m_Layer.Show("a.json"));
    // The point lies in Play, which spans y 100 to 150. No earlier draw is needed for the press to
    // hit.
    Frame(150, 120, true);
    EXPECT_TRUE(m_Layer.ConsumeClick("Play"));
    // One press leaves two records, the name and the action, and consuming one does not consume
    // the other.
    EXPECT_TRUE(m_Layer.ConsumeClick("start"));
    EXPECT_FALSE(m_Layer.ConsumeClick("Play"));
    EXPECT_FALSE(m_Layer.ConsumeClick("start"));
    Frame(150, 120, true);  // held: still the one press
    EXPECT_FALSE(m_Layer.ConsumeClick("Play"));
    // The release is needed: without it the button would still count as held over Quit.
    Frame(150, 120, false);
    Frame(150, 220, true);
    EXPECT_TRUE(m_Layer.ConsumeClick("Quit"));
    Frame(150, 220, false);
    // While the capture flag is set a press counts nothing; held on after it clears, it does.
    m_Input.input.SetCaptured(true);
    Frame(150, 220, true);
    EXPECT_FALSE(m_Layer.ConsumeClick("Quit"));
    m_Input.input.SetCaptured(false);
    // There is no new press here, the button has been down since the captured frame, and yet the
    // click is recorded.
    Frame(150, 220, true);
    EXPECT_TRUE(m_Layer.ConsumeClick("Quit"));
}

TEST_F(WidgetLayerTest, TheLastShownDocumentIsHitFirstEvenByItsPanel) {
    Write("a.json", kButtonFile);
    Write("b.json", kPanelFile);
    ASSERT_TRUE(m_Layer.Show("a.json"));
    ASSERT_TRUE(m_Layer.Show("b.json"));
    // A frame with the button up, so that the next one is a fresh press.
    Frame(0, 0, false);
    Frame(150, 120, true);
    EXPECT_FALSE(m_Layer.ConsumeClick("Play"));  // the panel above it takes the press
    Frame(150, 120, false);
    // Show a, b, hide a, show a: a is read again and now lies above b.
    m_Layer.Hide("a.json");
    ASSERT_TRUE(m_Layer.Show("a.json"));
    // Shown() runs from the bottom document to the top one, so the last entry is hit first.
    EXPECT_EQ(m_Layer.Shown().back(), "a.json");
    Frame(150, 120, true);
    EXPECT_TRUE(m_Layer.ConsumeClick("Play"));
}

TEST_F(WidgetLayerTest, DuplicateButtonNamesShareTheFirstSiblingsAction) {
    Write("d.json", R"({"root": {"kind": 0, "children": [
        {"kind": 6, "name": "Same", "buttonOnClickAction": "first", "bounds": [0, 0, 100, 100]},
        {"kind": 6, "name": "Same", "buttonOnClickAction": "second", "bounds": [200, 0, 100, 100]}]}})");
    ASSERT_TRUE(m_Layer.Show("d.json"));
    // Actions are stored per document under the button's name, so a repeated name keeps a single
    // entry, the first.
    EXPECT_EQ(m_Layer.FindDocument("d.json")->actions.at("Same"), "first");
    // The point is in the second button, which spans x 200 to 300. Its click looks up the action
    // by name and so finds "first".
    Frame(250, 50, true);
    EXPECT_TRUE(m_Layer.ConsumeClick("Same"));
    EXPECT_TRUE(m_Layer.ConsumeClick("first"));
    EXPECT_FALSE(m_Layer.ConsumeClick("second"));
}

TEST_F(WidgetLayerTest, ValuesSetBeforeShowingReachTheFirstFrame) {
    Write("v.json", R"({"root": {"kind": 3, "bindings": {"text": "Score {{score}} {{never}}!"}}})");
    m_Layer.SetValue("score", "42");
    ASSERT_TRUE(m_Layer.Show("v.json"));
    m_Layer.Draw(m_Ctx);
    // {{never}} has no value and expands to nothing, which leaves the blank before the exclamation
    // mark.
    EXPECT_EQ(test::DrawListText(m_Ctx), "Text \"Score 42 !\" 0 0 s=16 (1 1 1 1)\n");
}

TEST_F(WidgetLayerTest, ImagesTakeTheLoadersHandleOrDrawTheMagentaPlaceholder) {
    Write("i.json", R"({"root": {"kind": 0, "children": [
        {"kind": 5, "imageTexturePath": "ui.atlas.json#coin", "bounds": [10, 10, 32, 32]},
        {"kind": 5, "imageTexturePath": "gone.png", "bounds": [50, 10, 32, 32]}]}})");
    // Set before Show because images load there: the warning is counted before anything is drawn.
    // A result of 0 means failure, and uv is written only on success.
    m_Layer.SetImageLoader([](const std::string& path, UIImageUV& uv) -> uint64_t {
        if (path != "ui.atlas.json#coin") return 0;
        uv = {0.25f, 0, 0.25f, 0.5f};
        return 77;
    });
    test::LogCapture capture;
    ASSERT_TRUE(m_Layer.Show("i.json"));
    EXPECT_EQ(capture.Count("[Asset] Widget image gone.png did not load"), 1u);
    m_Layer.Draw(m_Ctx);
    // The failed image keeps its place and is drawn as a rectangle, so a broken path is visible on
    // screen.
    EXPECT_EQ(test::DrawListText(m_Ctx),
              "Image 10 10 32 32 tex=77 uv=0.25 0 0.25 0.5 (1 1 1 1)\n"
              "Rect 50 10 32 32 (1 0 1 1)\n");
}
