/*
 * Binds the r.rt.* console words to public fields of the Renderer, so that a command with an
 * argument changes a setting in place and a bare one reads it back. Two small factories build
 * eleven of the twelve handlers: one stores a switch, the other a number with a floor. They
 * capture raw pointers into the Renderer, which is why registration goes through a host whose
 * lifetime gates the handler. The denoiser switch has its own handler, because a change there also
 * waits for the GPU and rebinds an image.
 */
#include "rhi/private/renderer/commands/RayTracingCommands.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Console.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

namespace {

// Runs the handler only while the renderer's host lives.
void Register(const std::shared_ptr<RendererCommandHost>& host, const char* name, const char* description,
              core::ConsoleHandler handler, NanArgument nan = NanArgument::Refused) {
    RegisterRendererCommand(host, name, description, std::move(handler), nan);
}

// The name is copied into the closure, but value stays a raw pointer, so the setting must be alive
// whenever the handler runs.
core::ConsoleHandler Toggle(const char* name, bool* value) {
    return [name = std::string(name), value](const Args& args) {
        if (!args.empty()) *value = SwitchWordIsOn(args[0]);
        return SwitchReply(name, *value);
    };
}

// A value that is not a number stores the minimum.
core::ConsoleHandler AtLeast(const char* name, float minimum, float* value) {
    // There is a floor but no ceiling: with a minimum of 0.1, an input of 0.02 stores 0.1 and 250
    // stays 250. Unreadable text returns the usage before the store, so the old value survives.
    return [name = std::string(name), minimum, value](const Args& args) {
        if (!args.empty()) {
            const std::optional<float> read = ReadReal(args[0]);
            if (!read) return "usage: " + name + " <float>";
            *value = std::isnan(*read) ? minimum : std::max(*read, minimum);
        }
        return name + " = " + FormatReal(*value);
    };
}

} // namespace

void RegisterRayTracingCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& host) {
    Register(host, "r.rt.ao", "Toggle hardware ray-traced AO. Default 1 (off when RT caps absent).",
             Toggle("r.rt.ao", &r.rtAOEnabled));
    Register(host, "r.rt.ao.viz", "Show raw AO as grayscale in composite (debug). Default 0.",
             Toggle("r.rt.ao.viz", &r.rtAOViz));
    // The commands built on AtLeast are registered as Bounded, since that handler turns a NaN into
    // its minimum itself.
    Register(host, "r.rt.ao.radius", "RT AO ray tMax in metres (default 0.5).", AtLeast("r.rt.ao.radius", 0.01f, &r.rtAORadius),
             NanArgument::Bounded);
    Register(host, "r.rt.reflections", "Toggle hardware RT reflections. Default 1 (off when RT caps absent).",
             Toggle("r.rt.reflections", &r.rtReflectionsEnabled));
    Register(host, "r.rt.refraction", "Toggle raster RT refraction / global glass. Default 0.",
             Toggle("r.rt.refraction", &r.rtRefractionEnabled));
    Register(host, "r.rt.refraction.ior", "RT refraction index of refraction (default 1.5).",
             AtLeast("r.rt.refraction.ior", 1.01f, &r.rtRefractionIor), NanArgument::Bounded);
    Register(host, "r.rt.reflections.maxdist", "RT reflection ray tMax in metres (default 100).",
             AtLeast("r.rt.reflections.maxdist", 0.1f, &r.rtReflectionsMaxDistance), NanArgument::Bounded);
    Register(host, "r.rt.shadows", "Toggle hardware RT sun shadows. Default 1 (off when RT caps absent).",
             Toggle("r.rt.shadows", &r.rtShadowsEnabled));
    Register(host, "r.rt.shadows.maxdist", "RT shadow ray tMax in metres (default 1000).",
             AtLeast("r.rt.shadows.maxdist", 0.1f, &r.rtShadowsMaxDistance), NanArgument::Bounded);
    Register(host, "r.rt.gi", "Toggle hardware RT GI (diffuse indirect). Default 1 (off when RT caps absent).",
             Toggle("r.rt.gi", &r.rtGIEnabled));
    Register(host, "r.rt.gi.maxdist", "RT GI ray tMax in metres (default 100).", AtLeast("r.rt.gi.maxdist", 0.1f, &r.rtGIMaxDistance),
             NanArgument::Bounded);
    Register(host, "r.rt.gi.denoise", "Toggle the RT GI a-trous denoiser (default 1).",
             [&r, weak = std::weak_ptr<RendererCommandHost>(host)](const Args& args) {
                 if (!args.empty()) {
                     const bool on = SwitchWordIsOn(args[0]);
                     // Only a real change pays for the GPU wait and the rebind.
                     if (on != r.rtGIDenoise) {
                         r.rtGIDenoise = on;
                         // The composite may still sample the old image in a frame in flight.
                         if (auto h = weak.lock()) h->WaitDeviceIdle();
                         // The flag is already stored here, so a callback that reads it finds the
                         // new choice. With no callback set, the rebind is skipped.
                         if (r.bindRTGIOutput) r.bindRTGIOutput();
                     }
                 }
                 return SwitchReply("r.rt.gi.denoise", r.rtGIDenoise);
             });
}

} // namespace nyra::rhi
