/*
 * Draws a triangle in the base colour of an entity's material parameters and reads back the centre
 * pixel, to show when an edited instance file reaches the picture. The file is read when the dirty
 * flag is set, and the update clears the flag, so an edit alone changes nothing. The material
 * cache is shared by the process and is therefore reset at both ends.
 */
#include "rhi/Material.h"

#include "GpuTestFixture.h"
#include "world/World.h"

using namespace nyra;
using namespace nyra::rhi;

namespace {

const char* kTintFragment = R"(#version 450
layout(location = 0) out vec4 color;
layout(push_constant) uniform Push { vec4 baseColor; } push;
void main() { color = push.baseColor; }
)";

class MaterialInstanceDraw : public test::GpuFixture {};

std::string InstanceFile(const char* color) {
    return std::string(R"({"overrides": {"baseColor": {"override": true, "value": )") + color + "}}}";
}

} // namespace

TEST_F(MaterialInstanceDraw, ParameterChangeShowsInTheNextFrame) {
    MaterialCache::Get().Reset();
    test::WriteTextFile(dir / "tint.matinst", InstanceFile("[1, 0, 0, 1]"));
    core::World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, MaterialParams{});
    MaterialInstance instance;
    SetFixedText(instance.path, "tint.matinst");
    instance.dirty = 1;
    world.AddComponent(e, instance);

    test::TrianglePipeline pipeline;
    ASSERT_TRUE(pipeline.Create(gpu.device, vertex, Fragment(kTintFragment), {}));
    const int renderer = 0;
    // The update must run before the parameters are fetched and recorded. The 16 bytes pushed are
    // the four floats of baseColor, which is the shader's whole push block.
    auto frame = [&] {
        UpdateMaterials(world, &renderer, {});
        const MaterialParams* params = world.GetComponent<MaterialParams>(e);
        return Centre(target.Render([&](VkCommandBuffer cmd) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
            vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, &params->baseColor);
            vkCmdDraw(cmd, 3, 1, 0, 0);
        }));
    };
    EXPECT_EQ(frame(), (std::vector<int>{255, 0, 0, 255}));

    test::WriteTextFile(dir / "tint.matinst", InstanceFile("[0, 0, 1, 1]"));
    EXPECT_EQ(frame(), (std::vector<int>{255, 0, 0, 255})); // not dirty: the file is not read again
    // Setting the flag again makes the next update read the rewritten file, and red turns to blue.
    world.GetComponent<MaterialInstance>(e)->dirty = 1;
    EXPECT_EQ(frame(), (std::vector<int>{0, 0, 255, 255}));
    MaterialCache::Get().Reset();
}
