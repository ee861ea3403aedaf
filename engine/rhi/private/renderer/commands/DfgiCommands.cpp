// The SDF global-illumination commands (r.dfgi.*, r.surfacecache.refresh): each writes one
// renderer setting that the next frame's passes read; none creates or dispatches anything.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

namespace {

// The leading number of the text as strtod reads it, narrowed to float and held within
// +-kLargestCommandReal (NaN stays NaN); text that is no number reads as 0.
float LeadingReal(const std::string& word) {
    // strtod stops at the first character it cannot use, so "0.5x" reads as 0.5, and "1e999" reads
    // as infinity. The clamp works on the double because narrowing one outside float's range is
    // undefined.
    const double value = std::strtod(word.c_str(), nullptr);
    return std::isnan(value) ? static_cast<float>(value)
                             : static_cast<float>(std::clamp<double>(value, -kLargestCommandReal, kLargestCommandReal));
}

// A real setting clamped by `clamp`. A NaN (the text "nan") stores the lower bound rather
// than reaching the shaders.
core::ConsoleHandler MakeClampedReal(const char* format, float* setting, float (*clamp)(float), float nanValue) {
    // The handler keeps bare pointers: the format has to be a string that stays alive, as the
    // literals below do, and the setting must outlive every call. With no argument it only
    // reports.
    return [format, setting, clamp, nanValue](const Args& args) {
        if (!args.empty()) {
            // Infinity has already become a finite bound here. NaN is split off because
            // comparisons with it are false, so what a clamp function returned would depend on its
            // argument order.
            const float value = LeadingReal(args[0]);
            *setting = std::isnan(value) ? nanValue : clamp(value);
        }
        char reply[64];
        // The format must hold exactly one floating-point conversion, matching the one double
        // passed. A reply longer than 63 characters is cut, not overrun.
        std::snprintf(reply, sizeof(reply), format, static_cast<double>(*setting));
        return std::string(reply);
    };
}

} // namespace

void RegisterDfgiCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    // Commands are handed a weak reference, so passing it on here does not extend the host's
    // lifetime.
    const std::weak_ptr<RendererCommandHost> weak = hostPtr;
    // Commands take NanArgument::Refused unless they say otherwise; the ones built on
    // MakeClampedReal pass Bounded, since that handler replaces NaN itself.
    auto Register = [&weak](const char* name, const char* description, core::ConsoleHandler handler,
                            NanArgument nan = NanArgument::Refused) {
        RegisterRendererCommand(weak, name, description, std::move(handler), nan);
    };
    auto Switch = [&](const char* name, const char* description, bool* setting) {
        Register(name, description, MakeBoolSettingHandler(name, setting));
    };
    Switch("r.dfgi.global",
           "Run the per-frame Dfgi global SDF compute (default 1). When off, the SDF retains its last computed values.",
           &r.dfgiGlobalSDF);
    Switch("r.dfgi.probes",
           "Run the per-frame Dfgi screen-probe gather (default 1). Visible via r.dfgi.sdf.viz 7. When off, the probe "
           "image is stale.",
           &r.dfgiProbes);
    Switch("r.dfgi.probe.temporal",
           "Temporal exponential moving average on Dfgi probe gather (default 1). Reduces per-probe noise; needs "
           "r.dfgi.probes on.",
           &r.dfgiProbeTemporal);
    // The clamp is a lambda without captures, so it converts to the function pointer
    // MakeClampedReal takes. 1.7 stores 1; -2 and nan store 0.
    Register("r.dfgi.probe.alpha",
             "Dfgi probe temporal new-sample weight in [0, 1] (default 0.1). Smaller = stronger accumulation / more lag.",
             MakeClampedReal("r.dfgi.probe.alpha = %.3f", &r.dfgiProbeAlpha,
                             [](float v) { return std::min(1.0f, std::max(0.0f, v)); }, 0.0f), NanArgument::Bounded);
    Switch("r.dfgi.indirect",
           "PBR diffuse indirect term from Dfgi upsample buffer (default 0). Needs r.dfgi.probes + r.dfgi.upsample on "
           "to have a signal.",
           &r.dfgiIndirect);
    Switch("r.dfgi.surfacecache.enabled",
           "Probe gather samples the surface cache atlas at SDF hits (default 1). When 0, falls back to "
           "sky-LUT-at-normal placeholder.",
           &r.dfgiSurfaceCacheEnabled);
    // Only raises a flag and answers at once; asking twice before the flag is cleared still leaves
    // a single request.
    Register("r.surfacecache.refresh",
             "Force a re-bake of the Dfgi surface cache atlas. Use after changing sun direction / time of day; the bake "
             "is deterministic for fixed inputs.",
             [&r](const Args&) {
                 r.surfaceCacheBakePending = true;
                 return std::string("r.surfacecache.refresh queued");
             });
    // Has no upper limit but LeadingReal's. Text that is no number reads as 0 and so takes the
    // multiplier to 0.
    Register("r.dfgi.indirect.intensity",
             "Multiplier on the Dfgi indirect-diffuse term (default 1.0). Use to dial the contribution up/down without "
             "disabling.",
             MakeClampedReal("r.dfgi.indirect.intensity = %.3f", &r.dfgiIndirectIntensity,
                             [](float v) { return std::max(0.0f, v); }, 0.0f), NanArgument::Bounded);
    Switch("r.dfgi.upsample",
           "Run the per-frame Dfgi probe upsample (default 1). Visible via r.dfgi.sdf.viz 8. When off, the upsample "
           "image is stale.",
           &r.dfgiUpsample);
    // The floor of 0.001 keeps the sigma above zero: 0, -3, nan and plain words all store 0.001.
    Register("r.dfgi.upsample.sigma",
             "Dfgi probe upsample bilateral sigma in metres (default 1.0). Smaller = harder depth edges; larger = "
             "smoother blends.",
             MakeClampedReal("r.dfgi.upsample.sigma = %.3f m", &r.dfgiUpsampleSigma,
                             [](float v) { return std::max(0.001f, v); }, 0.001f), NanArgument::Bounded);
    Register("r.dfgi.sdf.viz",
             "Overlay debug image. 0=off, 1=cube, 2=plane, 3=sphere, 4=cylinder, 5=global slice, 6=fullscreen SDF "
             "ray-march, 7=screen-probe irradiance, 8=upsampled probe irradiance, 9=surface cache atlas, 10=meshlet "
             "visibility buffer (default 0).",
             [&r](const Args& args) {
                 if (!args.empty()) {
                     // Unlike with the real settings, text that ReadStrictInt turns down is
                     // answered with the usage line and the stored value stays.
                     const std::optional<int32_t> value = ReadStrictInt(args[0]);
                     if (!value) return std::string("usage: r.dfgi.sdf.viz <0..10>");
                     r.dfgiSdfViz = std::clamp<int32_t>(*value, 0, 575);
                 }
                 return "r.dfgi.sdf.viz = " + std::to_string(r.dfgiSdfViz);
             });
}

} // namespace nyra::rhi
