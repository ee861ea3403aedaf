// Feeds arbitrary bytes to the Lua host as one chunk: the text-only loader, then one protected
// call under a small instruction budget and memory cap, with the entity API on a small world.
// Nothing may crash, hang or leave the host unusable: a plain chunk must still run afterwards.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scripting/LuaBindings.h"
#include "scripting/ScriptEngine.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace {

struct Host {
    Host() {
        nyra::scripting::ScriptSandboxSettings settings;
        settings.instructionBudget = 200'000;
        settings.memoryLimitBytes = uint64_t{32} << 20;
        engine.Initialize(settings);
        nyra::scripting::SetWorld(&world);
        world.CreateEntityWith(nyra::Transform{}, nyra::Name::Make("fuzz"));
    }
    nyra::core::World world;
    nyra::scripting::ScriptEngine engine;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    host.engine.RunString(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
    if (!host.engine.RunString("local t = {} for i = 1, 10 do t[i] = i end", "check")) std::abort();
    return 0;
}
