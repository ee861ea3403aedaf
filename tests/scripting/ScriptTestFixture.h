// A Lua host on a real World and physics world with the script and physics systems
// registered, working in a fresh folder (scripts are content paths relative to it), and the
// helpers the scripting tests share.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "physics/PhysicsSystems.h"
#include "physics/PhysicsWorld.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::scripting::test {

// The `luajit` command, found on PATH (the outside oracle of plain-Lua results).
inline std::string LuajitCommand() {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/luajit";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "/usr/bin/luajit";
}

class ScriptFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX] = {};
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_PreviousDir = cwd;
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        ASSERT_TRUE(engine.Initialize(Settings()));
        SetWorld(&world);
        physics.Init(physics::PhysicsSettings{});
        SetPhysicsWorld(&physics);
        physics::RegisterPhysicsSystems(world, &physics);
        script_system::Register(world, engine);
    }
    void TearDown() override {
        script_system::Shutdown(engine);
        engine.Shutdown();
        ASSERT_EQ(chdir(m_PreviousDir.c_str()), 0);
    }
    virtual ScriptSandboxSettings Settings() const { return {}; }

    void Write(const std::string& path, const std::string& text) { nyra::test::WriteTextFile(dir / path, text); }
    EntityID SpawnScripted(const std::string& path, const std::string& params = "", glm::vec3 position = {}) {
        Script script;
        std::snprintf(script.path, sizeof(script.path), "%s", path.c_str());
        std::snprintf(script.params, sizeof(script.params), "%s", params.c_str());
        Transform t;
        t.position = position;
        return world.CreateEntityWith(t, script);
    }
    void Step(int steps = 1) {
        for (int i = 0; i < steps; ++i) world.RunSystems(1.0 / 60.0);
    }
    bool Run(const std::string& code) { return engine.RunString(code, "test"); }
    // The text of the last "[Lua] " line the code logged through nyra.log, or "<none>".
    std::string LastLua() const {
        const std::vector<nyra::test::CapturedLine> lines = log.Lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->category == "Scripting" && it->message.rfind("[Lua] ", 0) == 0) return it->message.substr(6);
        return "<none>";
    }
    // tostring(expression), evaluated in the sandbox.
    std::string Eval(const std::string& expression) {
        log.Clear();
        if (!Run("nyra.log(tostring(" + expression + "))")) return "<error: " + engine.GetLastError() + ">";
        return LastLua();
    }
    static std::string Number(EntityID id) {
        char text[64];
        std::snprintf(text, sizeof(text), "%.17g", EntityToLuaNumber(id));
        return text;
    }

    nyra::test::LogCapture log;
    nyra::test::TempDir dir;
    core::World world;
    physics::PhysicsWorld physics;
    ScriptEngine engine;

private:
    std::string m_PreviousDir;
};

} // namespace nyra::scripting::test
