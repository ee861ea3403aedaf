// The mesh-shader family: the cube demo, the visibility-buffer path and its scene options.
#include <algorithm>
#include <cmath>

#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {

// Builds the handler for an amount that can be switched off. The texts are moved into the closure,
// while setting stays a raw pointer that must outlive the command. With a maximum of 1, "1.7"
// stores 1, "-2" stores 0 and "nan" stores 0, since std::clamp alone would let NaN through. The
// maximum must not be negative, as std::clamp needs its lower bound to be no greater than its
// upper one.
core::ConsoleHandler MakeAmountOrOffHandler(std::string name, float* setting, float maximum, std::string wordInUsage) {
    return [name = std::move(name), setting, maximum, word = std::move(wordInUsage)](const std::vector<std::string>& args) {
        if (!args.empty()) {
            if (args[0] == "off") {
                *setting = 0.0f;
                // Only this call answers "off"; a later query prints the stored zero as a number.
                return name + " = off";
            }
            const std::optional<float> value = ReadReal(args[0]);
            // An unreadable word returns before the store, so the earlier amount survives.
            if (!value) return "usage: " + name + " <" + word + "|off>";
            *setting = std::isnan(*value) ? 0.0f : std::clamp(*value, 0.0f, maximum);
        }
        return name + " = " + FormatReal(*setting);
    };
}

// Keeps a pointer to a Renderer field in the handler, so r must outlive the command.
void RegisterMeshShaderDemoCommand(Renderer& r, const std::shared_ptr<RendererCommandHost>& host) {
    RegisterRendererCommand(host, "r.meshshader_demo", "Toggle the mesh-shader cube demo (0/1). Default 0.",
                            MakeBoolSettingHandler("r.meshshader_demo", &r.meshShaderDemoEnabled));
}

// Registers the meshlet switches together with the parallax and cloud amounts. Every handler here
// writes one Renderer field and checks no other setting, so the dependencies named in the help
// texts are not enforced when a command is typed.
void RegisterMeshletCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& host) {
    RegisterRendererCommand(host, "r.meshlet_demo",
                            "Toggle the meshlet-driven cube demo (0/1). Renders the cube via vkCmdDrawMeshTasksEXT(meshletCount,1,1) "
                            "reading the GPU meshlet SSBOs.",
                            MakeBoolSettingHandler("r.meshlet_demo", &r.meshletDemoEnabled));
    RegisterRendererCommand(host, "r.meshlet.colorize",
                            "Debug viz: paint each meshlet with a hash-derived color (0/1). Makes meshlet boundaries + culling "
                            "visible in the meshlet-driven cube.",
                            MakeBoolSettingHandler("r.meshlet.colorize", &r.meshletColorize));
    // NaN is marked as Bounded because the handler itself turns it into 0.
    RegisterRendererCommand(host, "r.pom", "Raster parallax occlusion mapping depth scale (0/off disables). Usage: r.pom <scale|off>",
                            MakeAmountOrOffHandler("r.pom", &r.pomScale, kLargestCommandReal, "scale"),
                            NanArgument::Bounded);
    RegisterRendererCommand(host, "r.pom.shadow",
                            "Parallax occlusion self-shadowing toggle (0/1). Needs r.pom or a per-material height map active. Usage: "
                            "r.pom.shadow <0|1>",
                            MakeBoolSettingHandler("r.pom.shadow", &r.pomSelfShadow));
    // Coverage is a fraction, so the maximum is 1: "2" stores 1 and not 2.
    RegisterRendererCommand(host, "r.clouds", "Volumetric cloud coverage (0/off = clear sky). Usage: r.clouds <coverage|off>",
                            MakeAmountOrOffHandler("r.clouds", &r.cloudCoverage, 1.0f, "coverage"),
                            NanArgument::Bounded);
    RegisterRendererCommand(host, "r.meshlet.static",
                            "Drive the meshlet visibility pass from real ECS entities (0/1). When on (and r.meshlet_demo=1), "
                            "iterates Transform+MeshComponent entities through the same VID + resolve path instead of the 3x3 demo "
                            "grid. Skinned entities skip the meshlet path. Resolve still shades ndotl pending PBR parity (R6.11c-2).",
                            MakeBoolSettingHandler("r.meshlet.static", &r.meshletStatic));
}

} // namespace nyra::rhi
