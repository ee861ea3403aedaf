// Feeds random argument lists to the 21 test-caster commands over one World with fake
// textures. No handler may crash or answer with nothing, and nothing but the casters may
// appear in the World.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/TestCasterCommands.h"
#include "world/World.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nyra;
    static std::unique_ptr<core::World> world = std::make_unique<core::World>();
    static uint32_t runs = 0;
    // A fresh world now and then, as a scene load would give, with the old ids still held.
    if (++runs % 64 == 0) world = std::make_unique<core::World>();
    static const app::TestCasterHooks hooks = [] {
        app::TestCasterHooks h;
        h.world = [] { return world.get(); };
        h.textures = [] { return std::optional<app::TestCasterTextures>(app::TestCasterTextures{1, 2, 3, 4, 5, 6}); };
        h.loadTexture = [](const std::string& path, bool) { return path.size() % 2 ? 7u : 0u; };
        return h;
    }();
    if (size == 0) return 0;
    const std::string name = app::kTestCasterCommandNames[data[0] % 21];
    std::vector<std::string> args;
    std::string word;
    for (size_t i = 1; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0' || c == ' ') {
            if (!word.empty()) args.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) args.push_back(word);
    const std::string reply = app::RunTestCasterCommand(hooks, name, args);
    if (reply.empty()) __builtin_trap();
    if (world->LiveCount() > 100000) {
        app::RunTestCasterCommand(hooks, "r.vsm.testcaster.add", {"clear"});
    }
    return 0;
}
