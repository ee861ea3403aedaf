// The module on the converted takes, without a window: loading, the lane run with its
// traversals, the feet on the course, the debug lines, the HUD text and bad libraries.
#include "kinetry/KinetryModule.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "anim/MotionDatabase.h"
#include "asset/PackageCommand.h"
#include "asset/ProductionCookers.h"
#include "anim/Pose.h"
#include "anim/RigBones.h"
#include "core/CommandLine.h"
#include "core/Files.h"
#include "core/InputSystem.h"
#include "core/JobSystem.h"
#include "core/VirtualFileSystem.h"
#include "kinetry/KinetryCourse.h"
#include "rhi/Renderer.h"
#include "ui/CanvasMapping.h"
#include "ui/ScreenManager.h"
#include "ui/TextMetrics.h"
#include "ui/screens/HUDScreen.h"
#include "ui/screens/MenuScreen.h"
#include "ui/UiTestInput.h"

namespace nyra::kinetry {
namespace {

void SetFlags(std::vector<std::string> flags) {
    flags.insert(flags.begin(), "NyraEngine");
    std::vector<char*> argv;
    for (std::string& f : flags) argv.push_back(f.data());
    core::CommandLine::Get().Parse(static_cast<int>(argv.size()), argv.data());
}

std::unique_ptr<KinetryModule> Open(const std::string& projectDir, std::vector<std::string> flags = {}) {
    SetFlags(std::move(flags));
    auto module = std::make_unique<KinetryModule>();
    app::GameModuleContext context;
    context.projectDir = projectDir;
    EXPECT_TRUE(module->Initialize(context));
    SetFlags({});
    return module;
}

// One lane run per suite: the takes are converted and loaded once.
class KinetryLaneRun : public testing::Test {
protected:
    struct Run {
        std::unique_ptr<KinetryModule> module;
        std::set<anim::TraversalType> started;
        std::vector<glm::vec3> traversalStarts;
        std::vector<glm::vec3> traversalEnds; // where each traversal of traversalStarts ended
        std::vector<anim::TraversalType> traversalTypes;
        float lowestFootMargin = 1e9f;
        uint64_t highestWaypoint = 0;
        int loadLine = -1;
        std::string loadText;
    };
    static Run* s_Run;

    static void SetUpTestSuite() {
        s_Run = new Run;
        test::LogCapture log;
        s_Run->module = Open("samples/Kinetry", {"--kyt-lane"});
        s_Run->loadLine = log.IndexOf("traversal clips");
        if (s_Run->loadLine >= 0) s_Run->loadText = log.Lines()[static_cast<size_t>(s_Run->loadLine)].message;
        KinetryModule& m = *s_Run->module;
        if (!m.IsReady()) return;
        bool wasActive = false;
        // 40 s of the lane run and on: the bar, the hurdle, the platform and its far end.
        for (int step = 0; step < 60 * 40; ++step) {
            m.FixedUpdate(1.0 / 60.0);
            m.Update();
            const anim::TraversalState& t = m.Traversal();
            // The lane legs: waypoints 7 to 9, heading north along x = -6.
            if (t.active && !wasActive && m.WaypointIndex() <= 9) {
                s_Run->started.insert(t.info.type);
                s_Run->traversalStarts.push_back(m.Position());
                s_Run->traversalTypes.push_back(t.info.type);
            }
            if (!t.active && wasActive && s_Run->traversalEnds.size() < s_Run->traversalStarts.size())
                s_Run->traversalEnds.push_back(m.Position());
            wasActive = t.active;
            s_Run->highestWaypoint = std::max(s_Run->highestWaypoint, m.WaypointIndex());
            if (!t.active) {
                // Both feet, in model space through the character's placement, above the course.
                const anim::Skeleton& s = m.CharacterSkeleton();
                const anim::RigBones& bones = m.MotionSet()->rig;
                anim::BoneTransform model[anim::kMaxBones];
                anim::LocalToModel(m.OutputPose(), s, model);
                for (int32_t foot : {bones.left.foot, bones.right.foot}) {
                    const glm::vec3 p = m.Position() + RotateYaw(m.Yaw(), model[foot].position);
                    const float margin = p.y - SampleCourseGround(p).height;
                    s_Run->lowestFootMargin = std::min(s_Run->lowestFootMargin, margin);
                }
            }
        }
    }
    static void TearDownTestSuite() {
        if (s_Run && s_Run->module) s_Run->module->Shutdown();
        delete s_Run;
        s_Run = nullptr;
    }
};
KinetryLaneRun::Run* KinetryLaneRun::s_Run = nullptr;

TEST_F(KinetryLaneRun, LoadsTheTakesAndLogsTheDatabase) {
    ASSERT_TRUE(s_Run->module->IsReady());
    EXPECT_GE(s_Run->loadLine, 0);
    const anim::MotionLibrary& set = *s_Run->module->MotionSet();
    EXPECT_GT(set.database.entries.size(), 500u);
    EXPECT_GT(set.report.mirrored, 0);
    EXPECT_TRUE(set.rig.IsComplete());
    EXPECT_EQ(s_Run->module->Mode(), kModeTour);
    EXPECT_TRUE(s_Run->module->Autopilot());
}

// Every clip of the clip table is in the built database with its length, loop flag, tags and
// mirror, the load line counts them, and the walks and the run are cut from the locomotion takes
// committed beside the sample, not from the playground.
TEST_F(KinetryLaneRun, ImportsEveryClipOfTheTableWithItsLengthLoopTagsAndMirror) {
    ASSERT_TRUE(s_Run->module->IsReady());
    const nlohmann::json table =
        nlohmann::json::parse(std::ifstream(std::string(NYRA_SOURCE_ROOT) + "/tools/mocap/clips-table.json"));
    const anim::MotionLibrary& set = *s_Run->module->MotionSet();
    const anim::MotionDatabase& db = set.database;
    const auto find = [&](const std::string& name) -> int {
        for (size_t i = 0; i < db.clips.size(); ++i)
            if (db.clips[i] && db.clips[i]->name == name) return static_cast<int>(i);
        return -1;
    };
    size_t mirrors = 0;
    for (const nlohmann::json& row : table["clips"]) {
        const std::string name = row["name"];
        SCOPED_TRACE(name);
        const int index = find(name);
        ASSERT_GE(index, 0);
        const anim::AnimClip& clip = *db.clips[static_cast<size_t>(index)];
        // Frames of the take at 120 Hz, resampled to 30 fps: every fourth frame from the first.
        const int frames = (row["last"].get<int>() - row["first"].get<int>()) / 4 * 4;
        EXPECT_NEAR(clip.duration, frames / 120.0f, 1e-4f);
        // An entry every 0.033 s from the clip's start.
        EXPECT_NEAR(db.clipEntryCount[static_cast<size_t>(index)], clip.duration / anim::kMotionEntryStep, 1.0);
        EXPECT_EQ(clip.loop, row.value("loop", false));
        EXPECT_EQ(clip.tags, row.value("tags", std::vector<std::string>{}));
        EXPECT_FALSE(clip.rootMotion.empty());
        const bool mirrored = row.value("mirror", false);
        mirrors += mirrored ? 1 : 0;
        const int mirror = find(name + "_mirror");
        EXPECT_EQ(mirror >= 0, mirrored);
        if (mirror >= 0) {
            EXPECT_EQ(db.clips[static_cast<size_t>(mirror)]->loop, clip.loop);
            EXPECT_EQ(db.clipEntryCount[static_cast<size_t>(mirror)], db.clipEntryCount[static_cast<size_t>(index)]);
        }
        const std::vector<std::string> tags = row.value("tags", std::vector<std::string>{});
        const bool locomotion = std::count(tags.begin(), tags.end(), "walk") + std::count(tags.begin(), tags.end(), "run");
        if (locomotion) {
            EXPECT_TRUE(std::filesystem::is_regular_file(std::string(NYRA_SOURCE_ROOT) + "/samples/Kinetry/src/mocap/" +
                                                         row["take"].get<std::string>()))
                << row["take"];
        }
    }
    EXPECT_EQ(db.clips.size(), table["clips"].size() + mirrors);
    EXPECT_EQ(s_Run->loadText.rfind("Kinetry: " + std::to_string(table["clips"].size()) + " takes + " +
                                        std::to_string(mirrors) + " mirrors, database " +
                                        std::to_string(db.entries.size()) + " entries in ",
                                    0),
              0u)
        << s_Run->loadText;
}

TEST_F(KinetryLaneRun, ReachesWaypointsSevenToNine) {
    ASSERT_TRUE(s_Run->module->IsReady());
    EXPECT_GE(s_Run->highestWaypoint, 10u);
}

// The lane shows all four traversals, whatever the library holds: over the bar, over the hurdle,
// onto the platform and off its far end.
TEST_F(KinetryLaneRun, EveryTraversalKindStartsAtItsObstacle) {
    ASSERT_TRUE(s_Run->module->IsReady());
    for (anim::TraversalType kind : {anim::TraversalType::StepOver, anim::TraversalType::JumpOver,
                                     anim::TraversalType::ClimbUp, anim::TraversalType::DropDown})
        EXPECT_TRUE(s_Run->started.count(kind)) << anim::TraversalTypeName(kind);
    // Each start stands in front of the obstacle its kind belongs to (the lane runs along +z).
    for (size_t i = 0; i < s_Run->traversalStarts.size(); ++i) {
        const glm::vec3 p = s_Run->traversalStarts[i];
        SCOPED_TRACE(anim::TraversalTypeName(s_Run->traversalTypes[i]));
        EXPECT_NEAR(p.x, -6.0f, 0.6f);
        switch (s_Run->traversalTypes[i]) {
        case anim::TraversalType::StepOver: EXPECT_TRUE(p.z > 1.0f && p.z < 4.0f) << p.z; break;
        case anim::TraversalType::JumpOver: EXPECT_TRUE(p.z > 7.0f && p.z < 10.0f) << p.z; break;
        case anim::TraversalType::ClimbUp: EXPECT_TRUE(p.z > 13.0f && p.z < 16.0f) << p.z; break;
        case anim::TraversalType::DropDown:
            EXPECT_TRUE(p.z > 18.0f && p.z < 21.5f) << p.z;
            // The clip itself brings the character down: it ends past the far end, on the ground.
            ASSERT_LT(i, s_Run->traversalEnds.size());
            EXPECT_GT(s_Run->traversalEnds[i].z, 21.0f);
            EXPECT_NEAR(s_Run->traversalEnds[i].y, 0.0f, 0.05f);
            break;
        default: ADD_FAILURE();
        }
    }
}

// The standing loop stands upright with the arms at the sides: the spine near vertical, both
// hands well below their shoulders and near the hips, on every frame.
TEST_F(KinetryLaneRun, TheIdleStandsUprightWithTheArmsAtTheSides) {
    ASSERT_TRUE(s_Run->module->IsReady());
    const anim::MotionDatabase& db = s_Run->module->MotionSet()->database;
    const anim::Skeleton& skeleton = s_Run->module->CharacterSkeleton();
    const anim::AnimClip* idle = nullptr;
    for (const anim::AnimClip* clip : db.clips)
        if (clip && clip->name == "idle") idle = clip;
    ASSERT_NE(idle, nullptr);
    const auto bone = [&](const char* name) {
        const int32_t index = anim::FindBoneIndex(skeleton, name);
        EXPECT_GE(index, 0) << name;
        return std::max(index, 0);
    };
    const int32_t pelvis = bone("pelvis"), neck = bone("neck_01");
    const int32_t shoulders[2] = {bone("upperarm_l"), bone("upperarm_r")};
    const int32_t hands[2] = {bone("hand_l"), bone("hand_r")};
    anim::Pose pose;
    anim::BoneTransform model[anim::kMaxBones];
    float worstTilt = 0.0f, leastBelow = 1e9f, farthest = 0.0f;
    for (float t = 0.0f; t <= idle->duration; t += 1.0f / 30.0f) {
        anim::CopyPose(pose, skeleton);
        idle->SamplePose(t, pose);
        anim::LocalToModel(pose, skeleton, model);
        const glm::vec3 spine = glm::normalize(model[neck].position - model[pelvis].position);
        worstTilt = std::max(worstTilt, glm::degrees(std::acos(std::clamp(spine.y, -1.0f, 1.0f))));
        for (int side = 0; side < 2; ++side) {
            const glm::vec3 hand = model[hands[side]].position;
            leastBelow = std::min(leastBelow, model[shoulders[side]].position.y - hand.y);
            farthest = std::max(farthest, glm::length(hand - model[pelvis].position));
        }
    }
    EXPECT_LT(worstTilt, 10.0f);
    EXPECT_GT(leastBelow, 0.3f);
    EXPECT_LT(farthest, 0.3f);
}

TEST_F(KinetryLaneRun, FeetNeverSinkBelowTheCourse) {
    ASSERT_TRUE(s_Run->module->IsReady());
    EXPECT_GT(s_Run->lowestFootMargin, -0.03f);
}

TEST_F(KinetryLaneRun, DebugLinesGridPlusTripledDebug) {
    ASSERT_TRUE(s_Run->module->IsReady());
    std::vector<app::DebugLine> lines;
    s_Run->module->CollectDebugLines(lines);
    size_t locked = 0;
    for (const anim::FootLock& foot : s_Run->module->Rig().feet) locked += foot.lockWeight >= 0.5f ? 1 : 0;
    EXPECT_EQ(lines.size(), 95u + 6u * locked);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(lines[i].from[1], 0.005f);
}

TEST_F(KinetryLaneRun, HudLinesShowTheClipCostsAndAutopilot) {
    ASSERT_TRUE(s_Run->module->IsReady());
    const KinetryHudText hud = s_Run->module->ComposeHudText();
    EXPECT_NE(hud.status.find("searched "), std::string::npos) << hud.status;
    EXPECT_NE(hud.status.find(" of " + std::to_string(s_Run->module->MotionSet()->database.entries.size())),
              std::string::npos);
    // No menus: the autopilot's status caption, not a tour caption.
    EXPECT_EQ(hud.caption.rfind("Kinetry - autopilot   warp on", 0), 0u) << hud.caption;
    const std::string& clip = s_Run->module->MotionSet()->database.clips[s_Run->module->Controller()->clip]->name;
    EXPECT_NE(hud.text.find(clip), std::string::npos) << hud.text;
}

// A module with its menus: a renderer without a device makes it build its menus and HUD lines;
// the real HUD screen records what the frame update writes.
struct MenuRig {
    rhi::Renderer renderer;
    ui::ScreenManager screens;
    KinetryModule module;
    app::GameModuleContext context;

    MenuRig() {
        screens.RegisterScreen(std::make_unique<screens::HUDScreen>());
        context.projectDir = "samples/Kinetry";
        context.renderer = &renderer;
        context.screens = &screens;
        SetFlags({});
    }
};

// The menus as a player meets them.
TEST(KinetryMenus, PauseControlsBackStaysPausedAndCreditsThenControlsRetitles) {
    MenuRig rig;
    ui::ScreenManager& screens = rig.screens;
    KinetryModule& module = rig.module;
    auto* hud = dynamic_cast<screens::HUDScreen*>(screens.FindScreen(5));
    ASSERT_NE(hud, nullptr);
    ASSERT_TRUE(module.Initialize(rig.context));
    ASSERT_TRUE(module.IsReady());
    ASSERT_TRUE(module.MenusEnabled());
    EXPECT_EQ(module.Mode(), kModeTitle);
    ASSERT_EQ(screens.GetTop(), module.TitleMenu());
    const auto press = [&](screens::MenuScreen* menu, const std::string& label) {
        ASSERT_EQ(screens.GetTop(), menu) << label;
        for (const screens::MenuItem& item : menu->items)
            if (item.label == label) return item.action();
        FAIL() << "no item " << label;
    };
    const auto step = [&](int steps) {
        for (int i = 0; i < steps; ++i) module.FixedUpdate(1.0 / 60.0);
        module.Update();
    };

    // Credits, back, then Controls: the same screen, retitled, with the controls lines.
    press(module.TitleMenu(), "Credits");
    EXPECT_EQ(module.ControlsMenu()->title, "CREDITS");
    EXPECT_EQ(module.ControlsMenu()->infoLines, KinetryCreditsText());
    press(module.ControlsMenu(), "Back");
    press(module.TitleMenu(), "Controls");
    EXPECT_EQ(module.ControlsMenu()->title, "CONTROLS");
    EXPECT_EQ(module.ControlsMenu()->infoLines, KinetryControlsText());
    press(module.ControlsMenu(), "Back");
    // The title has no HUD lines; play writes the player's caption.
    step(1);
    EXPECT_TRUE(hud->text.empty()) << hud->text;
    press(module.TitleMenu(), "Play");
    EXPECT_EQ(module.Mode(), kModePlay);
    EXPECT_EQ(screens.GetTop(), hud);
    step(3);
    EXPECT_EQ(hud->text, module.ComposeHudText().text);
    EXPECT_EQ(hud->caption.rfind("WASD move  Shift jog", 0), 0u) << hud->caption;

    // Escape pauses; Controls then Back comes back to the pause menu, still paused.
    core::InputSystem& input = core::InputSystem::Get();
    input.SetKey(core::Key::Escape, true);
    step(1);
    input.SetKey(core::Key::Escape, false);
    EXPECT_EQ(module.Mode(), kModePaused);
    press(module.PauseMenu(), "Controls");
    EXPECT_EQ(module.ControlsMenu()->title, "CONTROLS");
    press(module.ControlsMenu(), "Back");
    EXPECT_EQ(screens.GetTop(), module.PauseMenu());
    EXPECT_EQ(module.Mode(), kModePaused);
    const std::string pausedText = hud->text;
    const glm::vec3 pausedAt = module.Position();
    step(30);
    EXPECT_EQ(module.Position(), pausedAt) << "the fixed step does not run while paused";
    EXPECT_EQ(hud->text, pausedText);
    press(module.PauseMenu(), "Resume");
    EXPECT_EQ(module.Mode(), kModePlay);
    EXPECT_EQ(screens.GetTop(), hud);
    module.Shutdown();
}

// Every HUD line of play, the player's long control line among them, lies inside the canvas,
// and so inside a 16:9 and a 4:3 window (the canvas is letterboxed into both).
TEST(KinetryHud, EveryLineFitsTheCanvasAt16By9And4By3) {
    MenuRig rig;
    ui::ScreenManager& screens = rig.screens;
    KinetryModule& module = rig.module;
    ASSERT_TRUE(module.Initialize(rig.context));
    for (const screens::MenuItem& item : module.TitleMenu()->items)
        if (item.label == "Play") item.action();
    screens.UpdateScreens(1.0 / 60.0);
    for (int i = 0; i < 30; ++i) module.FixedUpdate(1.0 / 60.0);
    module.Update();
    ASSERT_EQ(module.Mode(), kModePlay);
    ui::UIDrawContext ctx;
    screens.RenderScreens(ctx);
    std::vector<std::string> lines;
    for (const ui::UIDrawCommand& command : ctx.Commands()) {
        const auto* text = std::get_if<ui::UITextCommand>(&command.payload);
        if (!text || text->text.empty()) continue;
        const float width = ui::MeasureTextWidth(text->text, text->size);
        const float left = text->centered ? text->position.x - 0.5f * width : text->position.x;
        lines.push_back(text->text);
        for (const ui::UIViewport window : {ui::UIViewport{0, 0, 1280, 720}, ui::UIViewport{0, 0, 1024, 768}}) {
            const ui::CanvasMapping m = ui::ComputeCanvasMapping(window);
            SCOPED_TRACE(text->text + " in " + std::to_string(static_cast<int>(window.w)) + "x" +
                         std::to_string(static_cast<int>(window.h)));
            EXPECT_GE(left / m.scaleX + m.originX, 0.0f);
            EXPECT_LE((left + width) / m.scaleX + m.originX, window.w);
        }
    }
    const KinetryHudText hud = module.ComposeHudText();
    for (const std::string& line : {hud.text, hud.status, hud.caption}) {
        ASSERT_FALSE(line.empty());
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& drawn) { return drawn.find(line) != std::string::npos; }),
                  lines.end())
            << line;
    }
    module.Shutdown();
}

// The title and pause menus driven as a player drives them: the pointer comes to rest over one
// row, the arrow keys choose another and Return runs the one the keys chose.
TEST(KinetryMenus, ReturnRunsTheRowTheKeysChoseUnderARestingPointer) {
    MenuRig rig;
    ui::ScreenManager& screens = rig.screens;
    KinetryModule& module = rig.module;
    int quits = 0;
    rig.context.requestQuit = [&] { ++quits; };
    ASSERT_TRUE(module.Initialize(rig.context));
    ASSERT_TRUE(module.MenusEnabled());
    test::UiInput in;
    const auto frame = [&](const std::function<void()>& set) {
        in.NextFrame();
        if (set) set();
        screens::DriveTopMenu(screens, in.input, ui::CanvasMapping{}, false);
        screens.UpdateScreens(1.0 / 60.0);
    };
    // Rests over a row, then taps Down twice and Return.
    const auto restThenDownDownReturn = [&](float y) {
        frame([&] { in.MoveMouse(10, 10); });
        frame({});
        frame([&] { in.MoveMouse(960, static_cast<int>(y)); });
        for (int i = 0; i < 2; ++i) {
            frame([&] { in.Key(core::Key::Down, true); });
            frame([&] { in.Key(core::Key::Down, false); });
        }
        frame([&] { in.Key(core::Key::Enter, true); });
        frame([&] { in.Key(core::Key::Enter, false); });
    };

    // Title: five rows from y 398, "Guided Tour" the second; Down twice from it is "Credits".
    ASSERT_EQ(screens.GetTop(), module.TitleMenu());
    restThenDownDownReturn(500);
    EXPECT_EQ(screens.GetTop(), module.ControlsMenu());
    EXPECT_EQ(module.ControlsMenu()->title, "CREDITS");
    EXPECT_EQ(module.Mode(), kModeTitle);

    // Pause: four rows from y 438, "Controls" the second; Down twice from it is "Quit to Desktop".
    screens.PopScreen();
    screens.UpdateScreens(1.0 / 60.0);
    for (const screens::MenuItem& item : module.TitleMenu()->items)
        if (item.label == "Play") item.action();
    screens.UpdateScreens(1.0 / 60.0);
    core::InputSystem& input = core::InputSystem::Get();
    input.SetKey(core::Key::Escape, true);
    module.FixedUpdate(1.0 / 60.0);
    input.SetKey(core::Key::Escape, false);
    screens.UpdateScreens(1.0 / 60.0);
    ASSERT_EQ(module.Mode(), kModePaused);
    ASSERT_EQ(screens.GetTop(), module.PauseMenu());
    restThenDownDownReturn(540);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(screens.GetTop(), module.PauseMenu()) << "Controls opened instead";
    module.Shutdown();
}

// The credits send the player to the notices file beside the game: the packaged sample has it,
// with the motion-capture takes' notice and its requested acknowledgement.
TEST(KinetryPackage, CarriesTheNoticesTheCreditsPointTo) {
    const std::string pointer = KinetryCreditsText().back();
    ASSERT_NE(pointer.find("THIRD_PARTY_NOTICES.md"), std::string::npos) << pointer;
    asset::RegisterProductionCookers();
    core::JobSystem::Get().Start(0);
    test::TempDir dir;
    const std::string out = dir / "Kinetry";
    testing::internal::CaptureStdout();
    const int code = asset::RunPackageCommand("samples/Kinetry", out, std::nullopt, "");
    const std::string printed = testing::internal::GetCapturedStdout();
    core::JobSystem::Get().Stop();
    ASSERT_EQ(code, 0) << printed;
    const std::string notices = core::ReadWholeFile(out + "/THIRD_PARTY_NOTICES.md").value_or("");
    EXPECT_NE(notices.find("### src/mocap/NOTICE.md"), std::string::npos);
    EXPECT_NE(notices.find("The database was created with funding from\nNSF EIA-0196217."), std::string::npos);
}

// Bad libraries: each gives its one Error line and a module that stays not ready.
TEST(KinetryModuleLoad, BadLibrariesLeaveTheModuleNotReady) {
    // The project folder is a content root, as when the engine opens a project: the fixture
    // is read wherever it lies, whatever the working folder.
    test::TempDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.Path()) / "bad-library";
    std::filesystem::create_directories(folder / "Data");
    std::filesystem::create_directories(folder / "Models");
    const std::string root = folder.generic_string();
    struct ProjectRoot {
        explicit ProjectRoot(const std::string& path) { core::VirtualFileSystem::Get().SetProjectRoot(path); }
        ~ProjectRoot() { core::VirtualFileSystem::Get().SetProjectRoot({}); }
    } project(root);
    const auto write = [&](const std::string& rel, const std::string& text) {
        std::ofstream(folder / rel, std::ios::binary) << text;
    };
    struct Case {
        const char* what;
        std::string library;
        std::string model;
        std::string clips;
        std::string line;
    };
    const std::string lib = root + "/Data/kinetry.motionlib.json";
    const Case cases[] = {
        {"empty library", "", "", "", "Kinetry: Data/kinetry.motionlib.json not found"},
        {"malformed library", "{\"model\": ", "", "", "Kinetry: " + lib + ": "},
        {"missing model", R"({"model": "../Models/None.gltf"})", "", "",
         "Kinetry: " + root + "/Models/None.gltf not found (run tools/mocap/retarget.py)"},
        {"model without skeleton", R"({"model": "../Models/Box.gltf"})", R"({"asset": {"version": "2.0"}})", "",
         "Kinetry: " + root + "/Models/Box.gltf has no skeleton or clips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("Data/kinetry.motionlib.json", c.library);
        if (!c.model.empty()) write("Models/Box.gltf", c.model);
        test::LogCapture log;
        auto module = Open(root);
        EXPECT_FALSE(module->IsReady());
        EXPECT_GE(log.IndexOf(c.line), 0) << c.line;
        // Not ready: the steps do nothing.
        module->FixedUpdate(1.0 / 60.0);
        std::vector<app::DebugLine> lines;
        module->CollectDebugLines(lines);
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(module->Position(), glm::vec3(0.0f));
        module->Shutdown();
    }
}

} // namespace
} // namespace nyra::kinetry
