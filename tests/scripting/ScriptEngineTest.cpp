// The Lua host itself: its life cycle, the process-wide binding state, Lua references into
// closed states, and the guard that keeps C++ exceptions out of the interpreter.
#include "scripting/ScriptEngine.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "ScriptTestFixture.h"
#include "TestSupport.h"
#include "scripting/LuaBindings.h"
#include "scripting/LuaRef.h"
#include "scripting/ScriptHost.h"
#include "scripting/private/LuaApi.h"
#include "scripting/private/LuaContext.h"

namespace nyra::scripting {
namespace {

using nyra::test::LogCapture;

TEST(ScriptEngine, InitializeAndShutdownAreIdempotent) {
    LogCapture log;
    ScriptEngine engine;
    EXPECT_FALSE(engine.IsInitialized());
    EXPECT_FALSE(engine.RunString("return 1", "early")) << "nothing runs before Initialize";
    ASSERT_TRUE(engine.Initialize());
    // Holding the pointer from the first call lets the next check tell a kept state from a rebuilt
    // one, since both calls return true.
    LuaContext* context = engine.GetContext();
    ASSERT_TRUE(engine.Initialize());
    EXPECT_EQ(engine.GetContext(), context) << "a second call keeps the one state";
    EXPECT_EQ(log.Count("[Scripting] Lua scripting engine initialized"), 1u);
    engine.Shutdown();
    engine.Shutdown();
    EXPECT_EQ(engine.GetContext(), nullptr);
    EXPECT_TRUE(engine.GetLastError().empty());
}

// World, host and clock are set through free functions and shared by the whole process, so it
// takes two engines to show that the first shutdown leaves them alone.
TEST(ScriptEngine, TheLastShutdownClearsServicesHostAndClock) {
    ScriptEngine first;
    ScriptEngine second;
    ASSERT_TRUE(first.Initialize());
    ASSERT_TRUE(second.Initialize());
    core::World world;
    SetWorld(&world);
    // A nonzero time, so that the 0.0 read at the end proves a reset.
    SetScriptTime(4.0);
    ScriptHost host;
    bool quitCalled = false;
    host.quit = [&] { quitCalled = true; };
    SetScriptHost(std::move(host));
    EXPECT_FALSE(host.quit) << "the source is left empty";
    ASSERT_TRUE(GetScriptHost().quit);
    GetScriptHost().quit();
    EXPECT_TRUE(quitCalled);

    first.Shutdown();
    EXPECT_EQ(GetWorld(), &world) << "another engine is still initialised";
    // The world and the flag captured by the host's lambda are locals declared after both engines,
    // so they are destroyed first. Shutting down here drops the pointers to them while they still
    // exist.
    second.Shutdown();
    EXPECT_EQ(GetWorld(), nullptr);
    EXPECT_FALSE(GetScriptHost().quit);
    EXPECT_EQ(GetScriptTime(), 0.0);
}

TEST(ScriptEngine, ALuaRefIntoAClosedStateIsNeverCalled) {
    LogCapture log;
    ScriptEngine engine;
    ASSERT_TRUE(engine.Initialize());
    lua_State* L = engine.GetContext()->State();
    // Loading only compiles: the chunk stays on the stack as a vararg function, and its `...`
    // takes the arguments of a later call.
    ASSERT_EQ(luaL_loadstring(L, "local a, b = ... return a + b"), 0);
    std::shared_ptr<LuaRef> sum = MakeLuaRef(L);
    lua_pop(L, 1);
    ASSERT_TRUE(sum && sum->IsValid());
    const int32_t arguments[] = {2, 3};
    // Two arguments and one result: 2 + 3 leaves 5 on top of the stack, which the caller has to
    // pop.
    ASSERT_TRUE(sum->Call(arguments, 2, 1));
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_pop(L, 1);

    lua_pushnumber(L, 1);
    EXPECT_EQ(MakeLuaRef(L), nullptr) << "only a function makes a reference";
    lua_pop(L, 1);

    // This compiles without error; the failure comes only when the reference is called.
    // luaL_loadstring uses the source as the chunk name, hence the quoted code in the logged
    // position.
    ASSERT_EQ(luaL_loadstring(L, "error('menu broke')"), 0);
    std::shared_ptr<LuaRef> broken = MakeLuaRef(L);
    lua_pop(L, 1);
    EXPECT_FALSE(broken->Call(nullptr, 0, 0));
    EXPECT_EQ(log.Count("[Scripting] [Lua] menu callback: [string \"error('menu broke')\"]:1: menu broke"), 1u);

    // Both references outlive the state they were made in. The log is cleared after the restart,
    // so its staying empty shows that a stale call fails silently, unlike the failing call above.
    engine.Shutdown();
    ASSERT_TRUE(engine.Initialize());
    log.Clear();
    EXPECT_FALSE(sum->IsValid()) << "a new state, even at the same address, has a new generation";
    EXPECT_FALSE(sum->Call(arguments, 2, 1));
    EXPECT_TRUE(log.Lines().empty());
    sum.reset(); // releasing it touches nothing in the new state
    broken.reset();
    EXPECT_TRUE(engine.RunString("return 1", "after"));
}

int Throws(lua_State*) { throw std::runtime_error("from C++"); }
int ThrowsBadAlloc(lua_State*) { throw std::bad_alloc(); }
int RaisesLuaError(lua_State* L) {
    // A local with a destructor is alive when luaL_error leaves the function without returning.
    // The %s copies its text into a Lua string first, so the message outlasts it.
    std::string held = "unwound";
    return luaL_error(L, "%s", held.c_str());
}

TEST(ScriptEngine, BindingsTurnCppExceptionsIntoLuaErrors) {
    ScriptEngine engine;
    ASSERT_TRUE(engine.Initialize());
    lua_State* L = engine.GetContext()->State();
    struct Case {
        lua_CFunction function;
        const char* message;
    };
    // The text of a C++ exception does not reach the script: "from C++" becomes a general message.
    // A bad_alloc gets Lua's own memory wording, and a genuine Lua error passes through unchanged.
    const Case cases[] = {
        {Guarded<Throws>, "internal error in an engine function"},
        {Guarded<ThrowsBadAlloc>, "not enough memory"},
        {Guarded<RaisesLuaError>, "unwound"},
    };
    for (const Case& c : cases) {
        lua_pushcfunction(L, c.function);
        ASSERT_NE(engine.GetContext()->ProtectedCall(0, 0), 0);
        EXPECT_EQ(engine.GetContext()->PopError(), c.message);
    }
    // An empty stack shows that each round removed both its function and its error message.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(ScriptEngine, NyraHoldsTheEntityApiAndOneFunctionForKeysAndActions) {
    ScriptEngine engine;
    ASSERT_TRUE(engine.Initialize());
    lua_State* L = engine.GetContext()->State();
    // Lua compares functions by identity, so true means one function under two names. Both results
    // stay on the stack, the boolean at -2 and the type name at -1.
    ASSERT_EQ(luaL_dostring(L, "return nyra.isKeyDown == nyra.isActionPressed, type(nyra.getTime)"), 0);
    EXPECT_TRUE(lua_toboolean(L, -2));
    EXPECT_STREQ(lua_tostring(L, -1), "function");
    lua_settop(L, 0);
}

TEST(ScriptEngine, RunFileReadsUserPathsAsGivenAndContentPathsInsideTheRoot) {
    LogCapture log;
    nyra::test::TempDir dir;
    nyra::test::WriteTextFile(dir / "hello.lua", "nyra.log('hello from ' .. 'exec')");
    ScriptEngine engine;
    ASSERT_TRUE(engine.Initialize());
    EXPECT_TRUE(engine.RunFile(dir / "hello.lua", core::FileOrigin::User));
    EXPECT_EQ(log.Count("[Scripting] [Lua] hello from exec"), 1u);
    // Same file and path as the run above, only the origin differs. The greeting count staying at
    // one confirms that the refused call executed nothing.
    EXPECT_FALSE(engine.RunFile(dir / "hello.lua", core::FileOrigin::Content)) << "an absolute content path";
    EXPECT_EQ(log.Count("[Scripting] Failed to read script: " + (dir / "hello.lua")), 1u);
    EXPECT_EQ(log.Count("[Lua] hello from exec"), 1u);
}

} // namespace
} // namespace nyra::scripting
