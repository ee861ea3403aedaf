// The path tracer's material overrides (r.pt.clearcoat ... r.pt.dispersion, r.pt.sss.g,
// r.pt.thinglass), built-in test-texture switches (r.pt.albedotex ...) and its fog medium
// (r.pt.fog ...). Every value they store restarts the accumulation; a "nan" stores the lower
// bound so it can never reach the accumulation image.
#include "rhi/private/renderer/commands/PathTracerCommands.h"

#include <algorithm>
#include <cmath>

#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

// Turns console words into path tracer settings stored on the renderer. Without an argument a
// handler only reports; with one it parses, stores, zeroes the accumulated frame count and replies
// from the stored field, while an unreadable number returns the usage text before anything is
// written. Two local builders, Real and Texture, make the handlers that differ only in field,
// range and wording; thin glass and the fog colour have their own. The handlers keep pointers and
// references into the Renderer, so it must outlive them.
void RegisterPathTracerMaterialCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    const std::weak_ptr<RendererCommandHost> weak = hostPtr;
    auto Register = [&weak](const char* name, const char* description, core::ConsoleHandler handler,
                            NanArgument nan = NanArgument::Refused) {
        RegisterRendererCommand(weak, name, description, std::move(handler), nan);
    };
    // Both names are references to renderer members, so a handler that captures them by reference
    // reaches the member itself and stays valid after this function returns.
    PathTracerSettings& pt = r.pathTracer;
    uint32_t& frames = r.pathTraceAccumulatedFrames;

    // A real number clamped to lo..hi (a NaN stores lo); "off" stores offValue when allowed.
    auto Real = [&](const char* name, const char* description, float* setting, float lo, float hi, bool offWord,
                    float offValue, const char* usage) {
        // The handler runs long after Real has returned, so it copies the parameters it needs.
        // Holding name and usage as std::string also gives both return paths the same type, which
        // the lambda's deduced return type requires.
        Register(name, description,
                 [name = std::string(name), setting, lo, hi, offWord, offValue, usage = std::string(usage),
                  &frames](const Args& args) {
                     if (!args.empty()) {
                         // The word is tested before any number is read, and offValue skips the
                         // clamp. That is how clearcoat can hold -1 although its numbers are
                         // limited to 0..1.
                         if (offWord && args[0] == "off") {
                             *setting = offValue;
                         } else {
                             const std::optional<float> v = ReadReal(args[0]);
                             // Leaves before the store and the restart, so a mistyped number costs
                             // no accumulated frames.
                             if (!v) return usage;
                             *setting = std::isnan(*v) ? lo : std::clamp(*v, lo, hi);
                         }
                         // Reached after either kind of store, even when the value is the one
                         // already held.
                         frames = 0;
                     }
                     // Reads the field back, so the reply shows the clamped value: r.pt.clearcoat
                     // 3 reports 1.
                     return name + " = " + FormatReal(*setting);
                 },
                 NanArgument::Bounded);
    };
    // An infinite upper bound makes the clamp one-sided: clamp(v, 0, INFINITY) lifts negative
    // numbers to 0 and leaves larger ones alone.
    constexpr float kNoTop = INFINITY;

    // ---- Material overrides: -1 leaves every instance its own value ------------------------------
    Real("r.pt.clearcoat", "Global clearcoat override [0..1], or -1/off for per-entity.", &r.ptClearcoatOverride, 0.0f,
         1.0f, true, -1.0f, "usage: r.pt.clearcoat <0..1|off>");
    Real("r.pt.thinfilm", "Global thin-film thickness override in nm, or -1/off for per-entity.",
         &r.ptThinFilmOverride, 0.0f, kNoTop, true, -1.0f, "usage: r.pt.thinfilm <nm|off>");
    Real("r.pt.aniso", "Global anisotropy override [0..1], or -1/off for per-entity.", &r.ptAnisotropyOverride, 0.0f,
         1.0f, true, -1.0f, "usage: r.pt.aniso <0..1|off>");
    Real("r.pt.sss", "Global SSS mean-free-path override (world units), or -1/off for per-entity.",
         &r.ptSubsurfaceOverride, 0.0f, kNoTop, true, -1.0f, "usage: r.pt.sss <mfp|off>");
    Real("r.pt.hair", "Global Kajiya-Kay hair exponent override, or -1/off for per-entity.", &r.ptHairOverride, 0.0f,
         kNoTop, true, -1.0f, "usage: r.pt.hair <exponent|off>");
    Real("r.pt.cloth", "Global cloth sheen-roughness override [0..1], or -1/off for per-entity.", &r.ptClothOverride,
         0.0f, 1.0f, true, -1.0f, "usage: r.pt.cloth <0..1|off>");
    Real("r.pt.eye", "Global eye corneal-depth override in world units, or -1/off for per-entity.", &r.ptEyeOverride,
         0.0f, kNoTop, true, -1.0f, "usage: r.pt.eye <depth|off>");
    Real("r.pt.dispersion", "Global chromatic-dispersion IOR-spread override, or -1/off for per-entity.",
         &r.ptDispersionOverride, 0.0f, kNoTop, true, -1.0f, "usage: r.pt.dispersion <spread|off>");
    // The bounds stop short of -1 and 1, where the Henyey-Greenstein function degenerates to 0/0
    // along its peak. An input of 1 stores 0.95, a NaN stores -0.95, and "off" is no keyword here.
    Real("r.pt.sss.g", "SSS Henyey-Greenstein phase asymmetry [-1,1] (0 = isotropic).", &pt.sssG, -0.95f, 0.95f, false,
         0.0f, "usage: r.pt.sss.g <-1..1>");
    Register("r.pt.thinglass",
             "Toggle path-tracer thin-walled glass (0 = solid dielectric, 1 = thin slab). Default 0.",
             [&pt, &frames](const Args& args) {
                 if (!args.empty()) {
                     // There is no usage reply on this path: whatever the first word is, it sets
                     // the switch one way or the other and restarts the accumulation.
                     pt.thinGlass = SwitchWordIsOn(args[0]);
                     frames = 0;
                 }
                 return SwitchReply("r.pt.thinglass", pt.thinGlass);
             });

    // ---- Built-in test textures: any non-zero number switches one in ----------------------------
    auto Texture = [&](const char* name, const char* description, bool* setting, const char* usage) {
        Register(name, description,
                 [name = std::string(name), setting, usage = std::string(usage), &frames](const Args& args) {
                     if (!args.empty()) {
                         // Must read as an integer. Negative numbers count as non-zero, so -1
                         // switches the texture on just as 1 does.
                         const std::optional<int32_t> v = ReadStrictInt(args[0]);
                         if (!v) return usage;
                         *setting = *v != 0;
                         frames = 0;
                     }
                     // The setting is a bool, so the number typed is not kept: after 7 the reply
                     // is 1.
                     return name + " = " + (*setting ? "1" : "0");
                 });
    };
    Texture("r.pt.albedotex", "Path-tracer albedo texture: 0 = untextured (white), 1 = built-in checker.",
            &r.ptAlbedoTexture, "usage: r.pt.albedotex <0|1>");
    Texture("r.pt.emissivetex", "Path-tracer emissive texture: 0 = flat emissive, 1 = built-in checker.",
            &r.ptEmissiveTexture, "usage: r.pt.emissivetex <0|1>");
    Texture("r.pt.normaltex", "Path-tracer normal map: 0 = geometric normal, 1 = built-in wavy normal map.",
            &r.ptNormalTexture, "usage: r.pt.normaltex <0|1>");
    Texture("r.pt.ormtex", "Path-tracer ORM texture: 0 = flat metal/roughness, 1 = built-in checker.", &r.ptOrmTexture,
            "usage: r.pt.ormtex <0|1>");

    // ---- The fog medium -------------------------------------------------------------------------
    Real("r.pt.fog", "Path-tracer global fog density (extinction per world unit), or 0/off to disable.", &pt.fogDensity,
         0.0f, kNoTop, true, 0.0f, "usage: r.pt.fog <density|off>");
    Real("r.pt.fog.g", "Path-tracer fog Henyey-Greenstein anisotropy g [-1,1] (0 = isotropic).", &pt.fogG, -0.95f,
         0.95f, false, 0.0f, "usage: r.pt.fog.g <-0.95..0.95>");
    Real("r.pt.fog.height", "Path-tracer fog height falloff per world unit (0 = uniform fog).", &pt.fogHeight, 0.0f,
         kNoTop, true, 0.0f, "usage: r.pt.fog.height <falloff|off>");
    // The top bound keeps the albedo below 1, so some energy is lost at each scattering; an input
    // of 1 stores 0.95.
    Real("r.pt.fog.albedo", "Path-tracer fog scattering albedo [0,1) for multiple scattering (0 = single-scatter).",
         &pt.fogAlbedo, 0.0f, 0.95f, true, 0.0f, "usage: r.pt.fog.albedo <0..0.95|off>");
    Register("r.pt.fog.color", "Path-tracer fog scattering colour <r g b> (white = neutral).",
             [&pt, &frames](const Args& args) {
                 const std::string usage = "usage: r.pt.fog.color <r g b>";
                 if (!args.empty()) {
                     // Words after the third are ignored.
                     if (args.size() < 3) return usage;
                     // Collected locally and stored only once all three words have been read: "1
                     // 0.5 x" returns the usage text and leaves both the colour and the
                     // accumulation as they were.
                     float c[3];
                     for (int i = 0; i < 3; ++i) {
                         const std::optional<float> v = ReadReal(args[i]);
                         if (!v) return usage;
                         // The NaN test is needed because std::max(NaN, 0) compares false and
                         // returns its first argument, the NaN. There is no upper limit, so
                         // components above 1 are kept.
                         c[i] = std::isnan(*v) ? 0.0f : std::max(*v, 0.0f);
                     }
                     pt.fogColor = glm::vec3(c[0], c[1], c[2]);
                     frames = 0;
                 }
                 return "r.pt.fog.color = (" + FormatReal(pt.fogColor.x) + ", " + FormatReal(pt.fogColor.y) + ", " +
                        FormatReal(pt.fogColor.z) + ")";
             }, NanArgument::Bounded);
}

} // namespace nyra::rhi
