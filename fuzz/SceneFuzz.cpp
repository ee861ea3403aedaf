// Feeds arbitrary text to the scene and prefab readers. A refused file must leave the world
// exactly as it was; an accepted one must save to text that loads again.
#include <cstdint>
#include <string>
#include <string_view>

#include "world/Components.h"
#include "world/Scene.h"
#include "world/World.h"

namespace {

// Gives the world an entity and a changed setting, so there is existing state for a refused load
// to disturb.
void Populate(nyra::core::World& world) {
    const nyra::EntityID e = world.CreateEntity();
    world.AddComponent(e, nyra::Transform{});
    world.AddComponent(e, nyra::Name::Make("Existing"));
    world.GetResource<nyra::WorldSettings>().timeScale = 0.25f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    nyra::core::World world;
    Populate(world);
    // Worlds are compared through their saved text, so a refused load is held to whatever the
    // writer puts out.
    const std::string before = nyra::core::WriteSceneText(world);
    if (!nyra::core::LoadSceneText(world, text, "fuzz.json", nyra::core::SceneLoadMode::Replace)) {
        if (nyra::core::WriteSceneText(world) != before) __builtin_trap();
    } else {
        const std::string saved = nyra::core::WriteSceneText(world);
        // A fresh world, so the live count after loading comes from the saved text alone. Only the
        // counts are compared, not the components.
        nyra::core::World reloaded;
        if (!nyra::core::LoadSceneText(reloaded, saved, "resaved.json")) __builtin_trap();
        if (reloaded.LiveCount() != world.LiveCount()) __builtin_trap();
    }

    // A second world, because an accepted scene has already replaced the contents of the first.
    nyra::core::World prefabWorld;
    Populate(prefabWorld);
    const std::string prefabBefore = nyra::core::WriteSceneText(prefabWorld);
    const nyra::EntityID root = nyra::core::InstantiatePrefabText(prefabWorld, text, "fuzz.prefab");
    // An invalid root is how a refusal shows; the same input is tried here as a prefab, whether or
    // not it loaded as a scene.
    if (!root.IsValid() && nyra::core::WriteSceneText(prefabWorld) != prefabBefore) __builtin_trap();
    if (root.IsValid() && !prefabWorld.HasComponent<nyra::PrefabInstance>(root)) __builtin_trap();
    return 0;
}
