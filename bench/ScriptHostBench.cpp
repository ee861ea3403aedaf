// The script host's calls from Lua.
//   BM_HostCalls: nanoseconds per nyra.hudText (a host member that does little) and per
//     nyra.getSocket (a skeleton socket through the cache and the bone chain), against an empty
//     Lua function call in the same loop shape.
//   BM_SaveNumber: one nyra.saveNumber (read, merge, atomic write of script_values.json) against
//     a bare WriteFileAtomic of the same bytes in the same run: save_vs_write = save / write.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/Files.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptHost.h"
#include "scripting/ScriptValueStore.h"
#include "scripting/SkeletonSockets.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace {

using namespace nyra;

// Runs the callable once and returns the elapsed nanoseconds. The steady clock never goes
// backwards, so a change of the system time can't give a negative result. The two clock reads are
// part of the figure, which is why the Lua loops below make 20,000 calls per measurement.
template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// A folder of its own for the benchmark's files; removed at the end.
struct BenchDir {
    BenchDir() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // string literal.
        char name[] = "/tmp/nyra-hostbench-XXXXXX";
        path = mkdtemp(name) ? name : "/tmp";
    }
    ~BenchDir() { std::filesystem::remove_all(path); }
    std::string path;
};

void BM_HostCalls(benchmark::State& state) {
    BenchDir dir;
    // Models are content paths: relative to the working folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back on the way out; later
    // benchmarks would otherwise resolve relative paths in a deleted folder.
    std::filesystem::current_path(dir.path);
    const std::string model = "Rig.gltf";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before a script looks for the socket.
    std::ofstream(model + ".nyraskel") << R"({"bones": [{"name": "root", "position": [0, 1, 0]},
        {"name": "hand", "parent": 0, "position": [0, 1, 0]}], "sockets": [{"name": "muzzle", "bone": "hand"}]})";
    core::World world;
    scripting::ScriptEngine engine;
    scripting::ScriptSandboxSettings settings;
    // 2^40 instructions is far more than a loop of 20,000 short calls uses, so the budget does not
    // cut a timed chunk short.
    settings.instructionBudget = uint64_t{1} << 40;
    engine.Initialize(settings);
    scripting::SetWorld(&world);
    const EntityID e = world.CreateEntityWith(Transform{});
    MeshAsset mesh;
    std::snprintf(mesh.path, sizeof(mesh.path), "%s", model.c_str());
    world.AddComponent(e, mesh);
    std::string hudText;
    scripting::ScriptHost host;
    // Both lambdas hold references to locals of this function, so the host must not be called once
    // those are gone.
    host.hudText = [&](int32_t, const std::string& text) { hudText = text; };
    host.getSocket = [&](EntityID id, const std::string& name, glm::vec3& p) {
        return scripting::FindSocketPosition(world, nullptr, id, name, p);
    };
    scripting::SetScriptHost(std::move(host));
    char setup[128];
    // 17 significant digits carry a double through text and back without loss, so Lua gets the
    // exact entity number.
    std::snprintf(setup, sizeof(setup), "bench_e = %.17g function bench_empty() end", scripting::EntityToLuaNumber(e));
    engine.RunString(setup, "setup");
    // assert turns a nil result into a Lua error, and RunString then returns false. Without this
    // check the loop could time failed lookups.
    if (!engine.RunString("assert(nyra.getSocket(bench_e, 'muzzle'))", "check")) {
        state.SkipWithError("the socket was not found");
        std::filesystem::current_path(previous);
        return;
    }
    constexpr int kCalls = 20000;
    const std::string loop = "for i = 1, " + std::to_string(kCalls) + " do ";
    const std::string hud = loop + "nyra.hudText('Score') end";
    const std::string socket = loop + "local x, y, z = nyra.getSocket(bench_e, 'muzzle') end";
    // Takes the same two arguments as the getSocket call, so the difference between the two
    // figures is what the binding and the lookup cost.
    const std::string empty = loop + "bench_empty(bench_e, 'muzzle') end";
    double hudNs = 0.0, socketNs = 0.0, emptyNs = 0.0;
    for (auto _ : state) {
        const double a = TimeNs([&] { engine.RunString(hud, "hud"); });
        const double b = TimeNs([&] { engine.RunString(socket, "socket"); });
        emptyNs += TimeNs([&] { engine.RunString(empty, "empty"); });
        // The empty loop is left out of the iteration time and only appears in its own counter.
        state.SetIterationTime((a + b) * 1e-9);
        hudNs += a;
        socketNs += b;
    }
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    state.counters["hudText_ns"] = hudNs / calls;
    state.counters["getSocket_ns"] = socketNs / calls;
    state.counters["empty_call_ns"] = emptyNs / calls;
    scripting::SetScriptHost(scripting::ScriptHost{});
    engine.Shutdown();
    std::filesystem::current_path(previous);
    // The text proves that the calls reached the lambda; it is checked only if the timed loop ran.
    if (socketNs > 0.0 && hudText != "Score") state.SkipWithError("hudText did not reach the host");
}
BENCHMARK(BM_HostCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveNumber(benchmark::State& state) {
    BenchDir dir;
    const scripting::ScriptValueStore store(dir.path, std::string("Bench"));
    // Fills the file with 20 keys first, so that each timed save has other entries to read and
    // keep.
    for (int i = 0; i < 20; ++i) store.SaveNumber("key" + std::to_string(i), i * 1.5);
    std::stringstream text;
    text << std::ifstream(store.Path()).rdbuf();
    const std::string bytes = text.str();
    const std::string bare = dir.path + "/bare.json";
    double saveNs = 0.0, writeNs = 0.0;
    int i = 0;
    for (auto _ : state) {
        // key7 is one of the 20 keys above, so the save replaces a value and the number of entries
        // stays the same. The counter makes every saved number different.
        const double a = TimeNs([&] { store.SaveNumber("key7", ++i); });
        // Writes the bytes read before the loop, into the same folder, so both sides use the same
        // file system and nearly the same size.
        writeNs += TimeNs([&] { core::WriteFileAtomic(bare, bytes); });
        state.SetIterationTime(a * 1e-9);
        saveNs += a;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["save_us"] = saveNs / n / 1000.0;
    state.counters["write_us"] = writeNs / n / 1000.0;
    state.counters["save_vs_write"] = writeNs > 0.0 ? saveNs / writeNs : 0.0;
}
BENCHMARK(BM_SaveNumber)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
