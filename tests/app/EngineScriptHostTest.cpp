// The script host on a real headless engine: pause, pending scene loads, stored numbers across
// runs, the script camera, materials and the HUD calls that answer neutrally without screens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include <glm/gtc/quaternion.hpp>

#include "EngineStart.h"
#include "app/GameModule.h"
#include "gameplay/CameraDirector.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptEngine.h"
#include "world/Transform.h"

namespace nyra::app {
namespace {

using test::FindByName;
using test::LogCapture;
using test::StartEngine;

// Calls back once per frame, after the frame's fixed steps.
class FrameModule final : public GameModule {
public:
    explicit FrameModule(std::function<void(int)> onFrame) : m_OnFrame(std::move(onFrame)) {}
    bool Initialize(const GameModuleContext&) override { return true; }
    void FixedUpdate(double) override {}
    void Update() override { m_OnFrame(m_Frame++); }
    void Shutdown() override {}

private:
    std::function<void(int)> m_OnFrame;
    int m_Frame = 0;
};

class EngineScriptHost : public test::SampleFromSourceRoot {
protected:
    // A failing assert in the Lua code raises an error, RunString returns false and the
    // ASSERT_TRUE around the call fails, so scripts can check their own results.
    bool Lua(Engine& engine, const std::string& code) { return engine.GetScriptEngine()->RunString(code, "host test"); }
};

TEST_F(EngineScriptHost, PauseStopsFixedStepsAndCarriesNoTimeOver) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=12"}));
    // Paused before Run, so no fixed step has happened when frame 0 samples the tick count; that
    // is why each sample must be exactly 0.
    ASSERT_TRUE(Lua(engine, "nyra.setPaused(true) assert(nyra.isPaused())"));
    uint64_t ticksBefore = 0;
    std::vector<uint64_t> pausedTicks;
    uint64_t firstFrameTicks = 0;
    double firstFrameDt = 0.0;
    engine.SetGameModule(std::make_unique<FrameModule>([&](int frame) {
        if (frame < 8) {
            pausedTicks.push_back(engine.GetTickCount());
            // Paused frames that last long enough for many steps.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // Frame 7 resumes after its own fixed steps are over, so frame 8 is the first that can
            // step. The count is read before resuming, and frame 8 subtracts it to get its own
            // steps alone.
            if (frame == 7) {
                ticksBefore = engine.GetTickCount();
                ASSERT_TRUE(Lua(engine, "nyra.setPaused(false)"));
            }
        } else if (frame == 8) {
            firstFrameTicks = engine.GetTickCount() - ticksBefore;
            // The bound below comes from this frame's own time. With steps of a sixtieth of a
            // second, a frame of 0.03 s allows 1.8 + 1 = 2.8, so two steps at most, while eight
            // paused frames of 30 ms carried over would bring 14.
            firstFrameDt = engine.GetFrameDt();
        }
    }));
    engine.Run();
    ASSERT_EQ(pausedTicks.size(), 8u);
    for (uint64_t ticks : pausedTicks) EXPECT_EQ(ticks, 0u);
    // The first running frame steps only its own time: less than one step is left over from
    // before, never the paused frames' time.
    EXPECT_LE(static_cast<double>(firstFrameTicks), firstFrameDt / engine.GetFixedDt() + 1.0);
    // An engine that stayed paused would meet the upper bound with 0 ticks; this rules it out.
    EXPECT_GT(engine.GetTickCount(), 0u);
    engine.Shutdown();
}

// The load is asked for in frame 0's Update, after that frame's fixed steps. The probe watches
// frame 1's steps, which must still see the old world, and frame 1's Update must see the new one,
// so the load has to fall between the two.
TEST_F(EngineScriptHost, ASceneLoadWaitsForTheFramesFixedSteps) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=3"}));
    ASSERT_TRUE(Lua(engine, "assert(nyra.loadScene('samples/Sample/Scenes/Missing.json') == false)"));
    EXPECT_EQ(capture.Count("[App] nyra.loadScene: 'samples/Sample/Scenes/Missing.json' not found"), 1u);
    ASSERT_TRUE(Lua(engine, "assert(nyra.loadScene('/etc/hostname') == false)"));
    int stepsBeforeLoad = 0;
    bool drifterInThoseSteps = false;
    bool drifterAfterSteps = false;
    core::SystemDescriptor probe;
    probe.name = "SceneProbe";
    probe.tick = [&](core::World& world, double) {
        if (engine.GetFrameIndex() != 1) return;
        ++stepsBeforeLoad;
        drifterInThoseSteps = drifterInThoseSteps || FindByName(world, "Drifter").IsValid();
    };
    engine.GetWorld()->AddSystem(probe);
    engine.SetGameModule(std::make_unique<FrameModule>([&](int frame) {
        if (frame == 0) {
            ASSERT_TRUE(Lua(engine, "assert(nyra.loadScene('samples/Sample/Scenes/Scripted.json'))"));
            // Long enough for frame 1 to run fixed steps before the load.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        } else if (frame == 1) {
            drifterAfterSteps = FindByName(*engine.GetWorld(), "Drifter").IsValid();
        }
    }));
    engine.Run();
    // With no step in frame 1 the next check would hold without testing anything.
    EXPECT_GT(stepsBeforeLoad, 0);
    EXPECT_FALSE(drifterInThoseSteps);
    EXPECT_TRUE(drifterAfterSteps);
    engine.Shutdown();
}

TEST_F(EngineScriptHost, StoredNumbersSurviveARestartInTheProjectsFolder) {
    LogCapture capture;
    std::string savedDir;
    {
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1", "--project=samples/Sample/Sample.nyraproj"}));
        savedDir = engine.GetSavedDir();
        // A file left by an earlier run would satisfy the exists check below even if nothing were
        // saved.
        std::filesystem::remove(savedDir + "/Sample/script_values.json");
        ASSERT_TRUE(Lua(engine, "nyra.saveNumber('best', 3) nyra.saveNumber('laps', 2.5)"));
        engine.Shutdown();
    }
    EXPECT_TRUE(std::filesystem::exists(savedDir + "/Sample/script_values.json")) << savedDir;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1", "--project=samples/Sample/Sample.nyraproj"}));
    // This engine saves nothing itself, so both numbers have to come from what the first one
    // stored. The whole number must print as 3, not 3.0.
    ASSERT_TRUE(Lua(engine, "nyra.log('best ' .. tostring(nyra.loadNumber('best')) .. ' laps ' .. nyra.loadNumber('laps'))"));
    EXPECT_EQ(capture.Count("[Lua] best 3 laps 2.5"), 1u);
    engine.Shutdown();
    std::filesystem::remove(savedDir + "/Sample/script_values.json");
}

TEST_F(EngineScriptHost, OneScriptCameraClampedAndLookingWhereItIsTold) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1"}));
    gameplay::CameraDirector& director = *engine.GetCameraDirector();
    const size_t before = director.cameras.size();
    // Six numbers give the position and the point looked at, the seventh the field of view. The
    // second call must reuse the first one's entry, and 170 is cut to 150; the 5 further down is
    // raised to 10.
    ASSERT_TRUE(Lua(engine, "nyra.setCamera(0, 5, 0, 0, 5, 10, 5) nyra.setCamera(0, 5, 0, 0, 5, 10, 170)"));
    ASSERT_EQ(director.cameras.size(), before + 1);
    const gameplay::DirectorCamera& camera = director.cameras.back();
    EXPECT_EQ(camera.name, "ScriptCamera");
    EXPECT_EQ(camera.priority, 100);
    EXPECT_EQ(camera.fov, 150.0f);
    ASSERT_TRUE(Lua(engine, "nyra.setCamera(0, 5, 0, 0, 5, 10, 5)"));
    EXPECT_EQ(director.cameras.back().fov, 10.0f);
    // Straight down: local +Z points along -Y.
    ASSERT_TRUE(Lua(engine, "nyra.setCamera(0, 10, 0, 0, 0, 0)"));
    const glm::vec3 forward = director.cameras.back().rotation * glm::vec3(0, 0, 1);
    EXPECT_NEAR(forward.y, -1.0f, 1e-5f);
    // Leaving the seventh number out gives 60, not the 10 that the call before had set.
    EXPECT_EQ(director.cameras.back().fov, 60.0f);
    // Releasing only switches the entry off. It keeps its place in the list, so the next setCamera
    // turns the same one on again and the stored index stays right.
    ASSERT_TRUE(Lua(engine, "nyra.releaseCamera()"));
    EXPECT_FALSE(director.cameras.back().active);
    ASSERT_TRUE(Lua(engine, "nyra.setCamera(1, 1, 1, 0, 0, 0)"));
    EXPECT_TRUE(director.cameras.back().active);
    EXPECT_EQ(director.cameras.size(), before + 1);
    EXPECT_EQ(engine.GetScriptCameraIndex(), static_cast<int32_t>(before));
    engine.Shutdown();
}

TEST_F(EngineScriptHost, EntityMembersAndNeutralHudAnswersWithoutScreens) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1"}));
    const EntityID e = engine.GetWorld()->CreateEntityWith(Transform{});
    char number[64];
    // Seventeen significant digits are enough for a double to survive the trip through text, so
    // the script gets exactly the same id.
    std::snprintf(number, sizeof(number), "%.17g", scripting::EntityToLuaNumber(e));
    ASSERT_TRUE(Lua(engine, std::string("e = ") + number + " nyra.setColor(e, 0.5, 0.25, 1) nyra.setVisible(e, false)"));
    // The entity began with a Transform alone, so setColor has to add the material itself; alpha,
    // which the script does not give, is 1.
    const MaterialParams* params = engine.GetWorld()->GetComponent<MaterialParams>(e);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->baseColor, glm::vec4(0.5f, 0.25f, 1.0f, 1.0f));
    EXPECT_FALSE(engine.GetWorld()->HasComponent<MeshComponent>(e));
    ASSERT_TRUE(Lua(engine, "nyra.hudShow('minimap', false) nyra.hudText('x') nyra.showMenu('nothing') nyra.popMenu()"));
    // Missing screens are no script error, but an unknown element name is one even here.
    EXPECT_FALSE(Lua(engine, "nyra.hudShow('shield', true)"));
    EXPECT_EQ(capture.Count("unknown HUD element 'shield'"), 1u);
    ASSERT_TRUE(Lua(engine, "assert(nyra.spawn('samples/Sample/Missing.json', 1, 2, 3) == nil)"));
    ASSERT_TRUE(Lua(engine, "assert(nyra.mouseToWorld() == false) assert(select(1, nyra.mousePosition()) == -1)"));
    engine.Shutdown();
}

TEST_F(EngineScriptHost, TheSampleShowcaseRunsHeadless) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=3", "--project=samples/Sample/Sample.nyraproj",
                                     "--scene=samples/Sample/Scenes/Showcase.json"}));
    const std::string values = engine.GetSavedDir() + "/Sample/script_values.json";
    // The ready line checked below says best 0, which a count stored by an earlier run would
    // change.
    std::filesystem::remove(values);
    engine.Run();
    // Without screens the menu calls answer neutrally; the widget file is still read.
    EXPECT_EQ(capture.Count("[Scripting] [Lua] Showcase: ready (best 0, widget true, bell true)"), 1u);
    // The ready line alone would not show an error raised in a later frame, so the log is searched
    // for one.
    EXPECT_FALSE(capture.Contains("error in '"));
    engine.Shutdown();
}

} // namespace
} // namespace nyra::app
