// The shadow test casters: console commands that place simple mesh entities in the engine's
// World (r.vsm.testcaster, r.vsm.testcaster.add) and dress the last added one's
// MaterialParams with colours, numbers and the renderer's built-in test textures (the 19
// material commands). The casters are ordinary entities; their ids are kept process-wide and
// tested for life before every use. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nyra::core {
class World;
}

namespace nyra::app {

// Texture ids of the renderer's procedural test textures (0 for one that was not made).
struct TestCasterTextures {
    uint32_t checker = 0, wavyNormal = 0, orm = 0, domes = 0, hairGradient = 0, grassGradient = 0;
};

struct TestCasterHooks {
    // The engine's World, or null ("no ECS world").
    std::function<core::World*()> world;
    // The renderer's test textures; empty without a renderer ("no renderer").
    std::function<std::optional<TestCasterTextures>()> textures;
    // Loads an image through the renderer's content path; 0 when it cannot.
    std::function<uint32_t(const std::string& path, bool srgb)> loadTexture;
};

// The 21 command names in registration order.
extern const char* const kTestCasterCommandNames[21];

// The reply of test-caster command `name` for its words; "" for a name that is no such command.
std::string RunTestCasterCommand(const TestCasterHooks& hooks, const std::string& name, const std::vector<std::string>& args);

// Registers (or re-registers with new hooks) all 21 commands with their help texts.
void RegisterTestCasterCommands(TestCasterHooks hooks);

// Forgets the single cube and the list of added casters (their entities are left alone).
void ForgetTestCasters();

} // namespace nyra::app
