// Gives every new MeshAsset entity of the world something to draw, once per rendered frame before
// the renderer's frame starts: the imported model's mesh slot in its MeshComponent, its levels of
// detail, its texture in MaterialParams and the material its settings name. Main thread only.
#pragma once

namespace nyra::core {
class World;
}

namespace nyra::rhi {
class Renderer;
}

namespace nyra::asset {

struct MeshAssetSystem {
    // Handles each MeshAsset whose imported flag is clear, in world order, and sets the flag
    // first (a failed import is not retried). An entity whose AnimGraph names an anim graph
    // and has not failed is left to the animated-mesh runtime.
    static void Update(core::World& world, rhi::Renderer& renderer);
};

} // namespace nyra::asset
