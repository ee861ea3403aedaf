// The script systems on a real World: instances per entity, hooks and their order, failed
// loads, retirement, and the trigger pass.
#include "ScriptTestFixture.h"

#include <chrono>
#include <filesystem>

#include "core/VirtualFileSystem.h"

namespace nyra::scripting::test {
namespace {

// Logs every hook it receives as "<tag> <hook> [args]".
constexpr const char* kRecorder = R"(
local M = {}
local tag = "?"
function M.OnCreate(e) tag = nyra.getParam(e, "tag", "?"); nyra.log(tag .. " OnCreate") end
function M.OnUpdate(e, dt) if nyra.getParam(e, "quiet") ~= true then nyra.log(tag .. " OnUpdate") end end
function M.OnDestroy(e) nyra.log(tag .. " OnDestroy") end
function M.OnTriggerEnter(t, o) nyra.log(tag .. " enter " .. tostring(nyra.getName(o))) end
function M.OnTriggerExit(t, o) nyra.log(tag .. " exit " .. tostring(nyra.getName(o))) end
return M
)";

class ScriptSystems : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        Write("scripts/recorder.lua", kRecorder);
    }
    std::vector<std::string> LuaLines() const {
        std::vector<std::string> lines;
        for (const auto& line : log.Lines())
            if (line.message.rfind("[Lua] ", 0) == 0) lines.push_back(line.message.substr(6));
        return lines;
    }
    void Touch(const std::string& path) {
        const auto later = std::filesystem::last_write_time(dir / path) + std::chrono::seconds(5);
        std::filesystem::last_write_time(dir / path, later);
    }
};

using Lines = std::vector<std::string>;

TEST_F(ScriptSystems, AScriptMovesItsEntityUnderOnUpdate) {
    Write("scripts/mover.lua", R"(
return { OnUpdate = function(e, dt)
    local x, y, z = nyra.getPosition(e)
    nyra.setPosition(e, x + nyra.getParam(e, "speed", 0) * dt, y, z)
end }
)");
    const EntityID e = SpawnScripted("scripts/mover.lua", "speed=6");
    Step(60);
    EXPECT_NEAR(world.GetComponent<Transform>(e)->position.x, 6.0f, 1e-3f);
    EXPECT_NEAR(GetScriptTime(), 1.0, 1e-9);
    EXPECT_EQ(Eval("string.format('%.3f', nyra.getTime())"), "1.000");
}

TEST_F(ScriptSystems, InstancesShareOneChunkAndGetTheirOwnModuleTables) {
    Write("scripts/counter.lua", R"(
local M = { n = 0 }
function M.OnUpdate(e) M.n = M.n + 1; nyra.log(nyra.getParam(e, "tag") .. " " .. M.n) end
return M
)");
    const EntityID a = SpawnScripted("scripts/counter.lua", "tag=a");
    const EntityID b = SpawnScripted("scripts/counter.lua", "tag=b");
    Step(2);
    EXPECT_EQ(world.GetComponent<Script>(a)->instance, 0u);
    EXPECT_EQ(world.GetComponent<Script>(b)->instance, 1u);
    EXPECT_EQ(LuaLines(), (Lines{"a 1", "b 1", "a 2", "b 2"}));
    const auto entities = script_system::CollectScriptEntities(world);
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[0].entity, a);
    EXPECT_EQ(entities[1].instance, 1);
}

TEST_F(ScriptSystems, AChunkWithoutATableStillGivesAnInstanceWithoutHooks) {
    Write("scripts/number.lua", "nyra.log('chunk ran') return 42");
    const EntityID e = SpawnScripted("scripts/number.lua");
    Step(3);
    EXPECT_TRUE(world.GetComponent<Script>(e)->loaded);
    EXPECT_EQ(LuaLines(), (Lines{"chunk ran"}));
    EXPECT_FALSE(log.Contains("error"));
}

TEST_F(ScriptSystems, FailedLoadsAreLoggedOnceAndRetriedOnlyAfterTheFileChanges) {
    Write("scripts/broken.lua", "return {");
    Write("scripts/raises.lua", "error('chunk failed')");
    SpawnScripted("scripts/broken.lua");
    SpawnScripted("scripts/raises.lua");
    SpawnScripted("scripts/missing.lua");
    Step(3);
    EXPECT_EQ(log.Count("[Scripting] Script error in 'scripts/broken.lua'"), 1u);
    EXPECT_EQ(log.Count("[Scripting] Script error in 'scripts/raises.lua': [string \"scripts/raises.lua\"]:1: chunk failed"), 1u);
    EXPECT_EQ(log.Count("[Scripting] Failed to read script: scripts/missing.lua"), 1u);
    EXPECT_EQ(engine.GetLastError(), "Failed to read script: scripts/missing.lua");

    Touch("scripts/broken.lua");
    Touch("scripts/raises.lua");
    Step(3);
    EXPECT_EQ(log.Count("Script error in 'scripts/broken.lua'"), 2u) << "exactly one new attempt";
    EXPECT_EQ(log.Count("Script error in 'scripts/raises.lua'"), 2u) << "the cached chunk runs again";
    EXPECT_EQ(log.Count("Failed to read script: scripts/missing.lua"), 1u);
}

// A project opened from another folder: the script is found under the project's folder, and so
// is the file time that decides the retry after an edit.
TEST_F(ScriptSystems, AFailedProjectScriptIsRetriedAfterItsFileChanges) {
    struct ProjectRoot {
        explicit ProjectRoot(const std::string& folder) { core::VirtualFileSystem::Get().SetProjectRoot(folder); }
        ~ProjectRoot() { core::VirtualFileSystem::Get().SetProjectRoot({}); }
    } project(dir / "project");
    Write("project/scripts/late.lua", "return {");
    const EntityID e = SpawnScripted("scripts/late.lua");
    Step(2);
    EXPECT_EQ(log.Count("[Scripting] Script error in 'scripts/late.lua'"), 1u);
    EXPECT_EQ(log.Count("Failed to read script"), 0u) << "read under the project's folder";
    Write("project/scripts/late.lua", "return {}");
    Touch("project/scripts/late.lua");
    Step(2);
    EXPECT_EQ(log.Count("Script error in 'scripts/late.lua'"), 1u);
    EXPECT_TRUE(world.GetComponent<Script>(e)->loaded) << "the edited script loads on the next step";
}

TEST_F(ScriptSystems, HookErrorsAreLoggedOncePerDistinctMessage) {
    Write("scripts/flaky.lua", R"(
local n = 0
return { OnUpdate = function() n = n + 1; if n <= 3 then error("same") else error("now " .. math.floor(n / 3)) end end }
)");
    SpawnScripted("scripts/flaky.lua");
    Step(5);
    EXPECT_EQ(log.Count("[Scripting] OnUpdate error in 'scripts/flaky.lua': [string \"scripts/flaky.lua\"]:3: same"), 1u);
    EXPECT_EQ(log.Count("[Scripting] OnUpdate error in 'scripts/flaky.lua': [string \"scripts/flaky.lua\"]:3: now 1"), 1u);
    EXPECT_EQ(log.Count("OnUpdate error"), 2u);
    EXPECT_EQ(engine.GetLastError(), "[string \"scripts/flaky.lua\"]:3: now 1");
}

TEST_F(ScriptSystems, DisablingStopsUpdatesWithoutRetiringTheInstance) {
    const EntityID e = SpawnScripted("scripts/recorder.lua", "tag=r");
    Step();
    world.GetComponent<Script>(e)->enabled = false;
    Step(2);
    world.GetComponent<Script>(e)->enabled = true;
    Step();
    EXPECT_EQ(LuaLines(), (Lines{"r OnCreate", "r OnUpdate", "r OnUpdate"}));
}

TEST_F(ScriptSystems, RetirementGivesOnDestroyForDeadEntitiesRemovedAndRewrittenScripts) {
    const EntityID dies = SpawnScripted("scripts/recorder.lua", "tag=dies;quiet=true");
    const EntityID loses = SpawnScripted("scripts/recorder.lua", "tag=loses;quiet=true");
    const EntityID rewritten = SpawnScripted("scripts/recorder.lua", "tag=old;quiet=true");
    const EntityID cleared = SpawnScripted("scripts/recorder.lua", "tag=cleared;quiet=true");
    Step();
    log.Clear();
    world.DestroyEntity(dies);
    world.RemoveComponent<Script>(loses);
    // Written anew from scene data: the old instance ends before the new one begins.
    Script fresh = *world.GetComponent<Script>(rewritten);
    fresh.loaded = false;
    fresh.instance = 0xFFFFFFFFu;
    std::snprintf(fresh.params, sizeof(fresh.params), "tag=new;quiet=true");
    world.AddComponent(rewritten, fresh);
    // Written anew without a path: nothing starts, the old instance still ends.
    world.AddComponent(cleared, Script{});
    Step();
    EXPECT_EQ(LuaLines(),
              (Lines{"old OnDestroy", "new OnCreate", "dies OnDestroy", "loses OnDestroy", "cleared OnDestroy"}));
    log.Clear();
    script_system::Shutdown(engine);
    EXPECT_EQ(LuaLines(), (Lines{"new OnDestroy"}));
}

TEST_F(ScriptSystems, ScriptInitSkipsCandidatesAnEarlierOnCreateDestroyed) {
    Write("scripts/killer.lua", R"(
return { OnCreate = function() nyra.destroyEntity(nyra.findEntity("victim")) end }
)");
    SpawnScripted("scripts/killer.lua");
    const EntityID victim = SpawnScripted("scripts/recorder.lua", "tag=victim");
    world.AddComponent(victim, Name::Make("victim"));
    Step(2);
    EXPECT_FALSE(world.IsAlive(victim));
    EXPECT_EQ(LuaLines(), Lines{}) << "the victim's script never started";
}

TEST_F(ScriptSystems, TriggersEnterOnTouchAndExitWhenApart) {
    const EntityID trigger = SpawnScripted("scripts/recorder.lua", "tag=t;quiet=true");
    RigidBody sphere;
    sphere.isTrigger = true;
    sphere.radius = 1.0f;
    sphere.motionType = 0;
    world.AddComponent(trigger, sphere);
    RigidBody box;
    box.shapeType = 1;
    box.motionType = 1;
    box.halfExtents = glm::vec3(0.5f);
    Transform at;
    at.position = {1.5f, 0, 0};
    const EntityID crate = world.CreateEntityWith(at, box, Name::Make("crate"));
    Step();
    EXPECT_EQ(LuaLines(), (Lines{"t OnCreate", "t enter crate"}));
    Step();
    world.GetComponent<Transform>(crate)->position.x = 1.6f;
    log.Clear();
    Step();
    EXPECT_EQ(LuaLines(), (Lines{"t exit crate"}));
}

TEST_F(ScriptSystems, TriggerRoles) {
    RigidBody triggerBody;
    triggerBody.isTrigger = true;
    // Two scripted triggers over each other and a trigger without a script: no events at all.
    const EntityID a = SpawnScripted("scripts/recorder.lua", "tag=a;quiet=true");
    const EntityID b = SpawnScripted("scripts/recorder.lua", "tag=b;quiet=true");
    world.AddComponent(a, triggerBody);
    world.AddComponent(b, triggerBody);
    world.CreateEntityWith(Transform{}, triggerBody, Name::Make("bare"));
    Step(2);
    EXPECT_EQ(LuaLines(), (Lines{"a OnCreate", "b OnCreate"}));

    // A body inside that dies gives no exit; re-enabling a trigger enters anew.
    log.Clear();
    const EntityID ball = world.CreateEntityWith(Transform{}, RigidBody{}, Name::Make("ball"));
    Step();
    EXPECT_EQ(LuaLines(), (Lines{"a enter ball", "b enter ball"}));
    world.GetComponent<Script>(b)->enabled = false;
    Step();
    world.GetComponent<Script>(b)->enabled = true;
    log.Clear();
    Step();
    EXPECT_EQ(LuaLines(), (Lines{"b enter ball"}));
    log.Clear();
    world.DestroyEntity(ball);
    Step(2);
    EXPECT_EQ(LuaLines(), Lines{});
}

} // namespace
} // namespace nyra::scripting::test
