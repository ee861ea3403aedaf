/*
 * Registers the virtual shadow map commands and the global material overrides. The lambdas parse
 * their words, limit the values and write Renderer fields; they start no GPU work themselves. A
 * number that cannot be read returns a usage text before anything is stored, except in
 * r.vsm.sparse.maxdist, which reads leniently. Four of the material overrides store -1 for the
 * word "off", while emissive keeps a separate flag beside its colour. Metallic, roughness and
 * emissive also write their replies to the log.
 */
#include "rhi/private/renderer/commands/ShadowMaterialCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/Log.h"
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

// size includes the terminator, so longer text is cut at size - 1 characters, and it must be above
// 0. The values pass through C varargs, so their types have to match the format: %u needs an
// unsigned int, and a std::string cannot be passed.
template <typename... T>
std::string Format(size_t size, const char* format, T... values) {
    std::vector<char> buffer(size);
    std::snprintf(buffer.data(), size, format, values...);
    // The text is copied into the returned std::string before the buffer is destroyed.
    return buffer.data();
}

// The float overrides' reply.
std::string RealReply(const char* name, float value) { return std::string(name) + " = " + FormatReal(value); }

// Hands the reply back, so a handler can log and answer in one return statement.
std::string Logged(std::string reply) {
    LogRendering.Info("{}", reply);
    return reply;
}

} // namespace

void RegisterVSMCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& host) {
    // The lambda spells out its return type because it returns both a literal and a std::string,
    // which would not deduce to one type.
    Register(host, "r.vsm", "Toggle Virtual Shadow Map atlas (0 = cascade shadows, 1 = VSM atlas). Default 0.",
             [&r](const Args& args) -> std::string {
                 if (!args.empty()) {
                     const bool on = SwitchWordIsOn(args[0]);
                     // The refusal comes before the store, so vsmEnabled keeps its value.
                     // Switching off is still accepted where there is no atlas.
                     if (r.vsmUnavailable && on)
                         return "r.vsm unavailable: this mobile tier allocates no VSM atlas (cascade shadows only)";
                     r.vsmEnabled = on;
                 }
                 return SwitchReply("r.vsm", r.vsmEnabled);
             });
    Register(host, "r.vsm.debug", "Overlay VSM atlas thumbnail in lower-right (default 0).",
             MakeBoolSettingHandler("r.vsm.debug", &r.vsmDebug));
    Register(host, "r.vsm.stats", "Log per-tile VSM draw/cull counts each frame (default 0).",
             MakeBoolSettingHandler("r.vsm.stats", &r.vsmStats));
    Register(host, "r.vsm.sparse.maxtiles",
             "Cap the number of VSM clipmap tiles kept resident (1..4). Inactive tiles get unbound; sampling them reads "
             "undefined. Default = 4 (no eviction). No-op when sparse residency is off.",
             [&r](const Args& args) -> std::string {
                 if (!args.empty()) {
                     const std::optional<int32_t> value = ReadStrictInt(args[0]);
                     if (!value) return "usage: r.vsm.sparse.maxtiles <1..4>";
                     // At least one tile always stays allowed: 0 stores 1, and 9 stores 4.
                     r.vsmMaxTiles = std::clamp(*value, 1, 4);
                 }
                 return Format(64, "r.vsm.sparse.maxtiles = %d", r.vsmMaxTiles);
             });
    Register(host, "r.vsm.sparse.maxdist",
             "Evict VSM tiles whose inner boundary is past <meters>. Default 1000 (no eviction since outer extent is 200 m). "
             "Set smaller than your visible scene depth at your own risk.",
             [&r](const Args& args) -> std::string {
                 if (!args.empty()) {
                     // Lenient: a word that is no number reads as 0 and meets the 1 m floor; NaN
                     // takes the floor too.
                     const float value = static_cast<float>(std::strtod(args[0].c_str(), nullptr));
                     // strtod stops at the first character that does not fit, so "50m" reads as
                     // 50. NaN needs its own branch, because comparisons with it are false and
                     // std::clamp would not move it to a bound.
                     r.vsmMaxDistance = std::isnan(value) ? 1.0f : std::clamp(value, 1.0f, kLargestCommandReal);
                 }
                 return Format(64, "r.vsm.sparse.maxdist = %.1f m", static_cast<double>(r.vsmMaxDistance));
             }, NanArgument::Bounded);
    Register(host, "r.vsm.sparse.maxpages",
             "Per-tile page cap for sparse VSM residency. Default = pagesPerTile (no per-page eviction). Smaller caps free "
             "per-page memory but unbound pages read undefined.",
             [&r](const Args& args) -> std::string {
                 if (args.empty())
                     return Format(80, "r.vsm.sparse.maxpages = %u (of %u per tile, %ux%u grid)", r.vsmMaxPages,
                                   r.vsmPagesPerTile, r.vsmPageGridX, r.vsmPageGridY);
                 const std::optional<int32_t> value = ReadStrictInt(args[0]);
                 if (!value) return "usage: r.vsm.sparse.maxpages <count>";
                 // Clamped as a signed number before the cast, so -5 becomes 0 and not a huge
                 // count. The ceiling of 256 is fixed and does not depend on vsmPagesPerTile.
                 r.vsmMaxPages = static_cast<uint32_t>(std::clamp(*value, 0, 256));
                 return Format(64, "r.vsm.sparse.maxpages = %u", r.vsmMaxPages);
             });
}

void RegisterMaterialOverrideCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& host) {
    // Metallic and roughness: "off" stores -1, a number is lowered to 1 but has no lower bound
    // (any negative value is off). Replies are logged.
    auto unitOverride = [](const char* name, const char* usage, float* setting) {
        // The returned handler keeps name and usage as plain pointers, so they must live as long
        // as the command; the string literals passed below do. unitOverride itself may be
        // destroyed when this function returns, because the handlers hold their own copies of the
        // captures.
        return [name, usage, setting](const Args& args) -> std::string {
            if (!args.empty()) {
                if (args[0] == "off") {
                    *setting = -1.0f;
                    return Logged(std::string(name) + " = off");
                }
                const std::optional<float> value = ReadReal(args[0]);
                // The usage text is returned without a store and without a log line.
                if (!value) return usage;
                *setting = *value > 1.0f ? 1.0f : *value;
            }
            return Logged(RealReply(name, *setting));
        };
    };
    Register(host, "r.material.metallic", "Global metallic override [0..1], or -1/off to use per-entity MaterialParams.",
             unitOverride("r.material.metallic", "usage: r.material.metallic <0..1|off>", &r.materialMetallicOverride));
    Register(host, "r.material.roughness", "Global roughness override [0..1], or -1/off to use per-entity MaterialParams.",
             unitOverride("r.material.roughness", "usage: r.material.roughness <0..1|off>", &r.materialRoughnessOverride));
    Register(host, "r.material.emissive", "Global emissive override: <v> | <r> <g> <b> | off.", [&r](const Args& args) -> std::string {
        if (!args.empty()) {
            if (args[0] == "off") {
                // Clears only the flag; the stored colour stays as it was.
                r.materialEmissiveOverrideEnabled = false;
            } else {
                // Every component is read before any is stored: one bad word changes nothing.
                const std::optional<float> red = ReadReal(args[0]);
                // Missing components fall back to red: "2" gives (2, 2, 2), and "1 2" gives (1, 2,
                // 1).
                const std::optional<float> green = args.size() >= 2 ? ReadReal(args[1]) : red;
                const std::optional<float> blue = args.size() >= 3 ? ReadReal(args[2]) : red;
                if (!red || !green || !blue) return "usage: r.material.emissive <v>|<r> <g> <b>|off";
                r.materialEmissiveOverride = {*red, *green, *blue};
                r.materialEmissiveOverrideEnabled = true;
            }
        }
        // Needed for a bare query as well as for "off", since the colour field can still hold an
        // old value while the override is disabled.
        if (!r.materialEmissiveOverrideEnabled) return Logged("r.material.emissive = off");
        const glm::vec3& c = r.materialEmissiveOverride;
        return Logged("r.material.emissive = " + FormatReal(c.r) + " " + FormatReal(c.g) + " " + FormatReal(c.b));
    });
    // This override is limited on both sides, so 1.7 stores 1, and its reply goes to the console
    // without being logged.
    Register(host, "r.material.transmission", "Global transmission override [0..1], or -1/off for per-entity.",
             [&r](const Args& args) -> std::string {
                 if (!args.empty()) {
                     if (args[0] == "off") {
                         r.materialTransmissionOverride = -1.0f;
                     } else {
                         const std::optional<float> value = ReadReal(args[0]);
                         if (!value) return "usage: r.material.transmission <0..1|off>";
                         // A NaN stays as read (off for the readers, which test >= 0).
                         r.materialTransmissionOverride = std::isnan(*value) ? *value : std::clamp(*value, 0.0f, 1.0f);
                     }
                 }
                 return RealReply("r.material.transmission", r.materialTransmissionOverride);
             });
    // Registered as Bounded, since the handler gives a NaN the 1.01 floor itself.
    Register(host, "r.material.ior", "Global index-of-refraction override, or -1/off for per-entity.", [&r](const Args& args) -> std::string {
        if (!args.empty()) {
            if (args[0] == "off") {
                r.materialIorOverride = -1.0f;
            } else {
                const std::optional<float> value = ReadReal(args[0]);
                if (!value) return "usage: r.material.ior <float|off>";
                // An index of 1.0 is raised to 1.01 and 1.5 is kept; there is no upper bound here.
                r.materialIorOverride = std::isnan(*value) ? 1.01f : std::max(*value, 1.01f);
            }
        }
        return RealReply("r.material.ior", r.materialIorOverride);
    }, NanArgument::Bounded);
}

} // namespace nyra::rhi
