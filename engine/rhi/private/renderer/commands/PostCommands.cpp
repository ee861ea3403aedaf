// The post-processing and image commands (bloom, FXAA, lens flare, SSR, tone mapping,
// exposure, grading, vignette, dither, the upscaler and the render scale, primary visibility)
// and the atmosphere, sun and ambient-light commands (fog, aerial perspective, clouds, the
// sun's pin and spin, the sky-lighting scales and the flat mesh ambient).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <glm/geometric.hpp>

#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

namespace {

// Connects console commands to renderer fields in two groups, one for the image and one for
// atmosphere, sun and ambient light. Most handlers come from a shared maker that reports without
// an argument and otherwise parses, bounds and stores; the rest carry side effects, such as
// dropping upscaler history or restarting the path tracer's accumulation. The sun commands share
// sunDirection and the sunOverride pin: elevation, azimuth and spin set the pin, and reset clears
// it. Handlers hold raw pointers and references to the renderer, so it must outlive them.
constexpr double kDegToRad = 0.017453292;
constexpr double kRadToDeg = 57.29578;

// A real-number setting: stored as max(value, minimum) (a NaN stores the minimum), or as read
// when there is no minimum (a NaN is then stored as it is).
core::ConsoleHandler MakeRealHandler(std::string name, float* setting, std::optional<float> minimum, std::string usage) {
    // The texts are moved into the handler, which then owns them, but setting stays a raw pointer
    // to a field that has to live as long as the handler does.
    return [name = std::move(name), setting, minimum, usage = std::move(usage)](const Args& args) {
        if (!args.empty()) {
            const std::optional<float> value = ReadReal(args[0]);
            if (!value) return usage;
            // With a minimum of 0, an input of -2 stores 0. The NaN case is tested apart because
            // std::max(NaN, minimum) would return the NaN.
            if (!minimum) *setting = *value;
            else *setting = std::isnan(*value) ? *minimum : std::max(*value, *minimum);
        }
        return name + " = " + FormatReal(*setting);
    };
}

const char* TonemapName(uint32_t mode) {
    // The position in this table is the mode number, so its order has to agree with the numbers in
    // ParseTonemap.
    static const char* const kNames[5] = {"aces", "reinhard", "agx", "pbrneutral", "linear"};
    // Modes above 4 are named like the last entry, "linear", instead of indexing past the end of
    // the table.
    return kNames[std::min<uint32_t>(mode, 4)];
}

// Matches whole words exactly, including case: "agx" and "2" both give 2, while "AGX" gives an
// empty result.
std::optional<uint32_t> ParseTonemap(const std::string& word) {
    struct Name {
        const char* text;
        uint32_t mode;
    };
    // A new curve needs its word and its digit here, a name in TonemapName, and a higher limit in
    // that function's clamp.
    static const Name kWords[] = {{"aces", 0},       {"0", 0}, {"reinhard", 1},    {"1", 1}, {"agx", 2},    {"2", 2},
                                  {"pbrneutral", 3}, {"pbr-neutral", 3}, {"3", 3}, {"linear", 4}, {"4", 4}};
    for (const Name& n : kWords)
        if (word == n.text) return n.mode;
    return std::nullopt;
}

// The sun's angles: the unit direction in float, the trigonometry and the conversion to
// degrees in double.
glm::dvec3 SunUnit(const Renderer& r) {
    // The comparison with 0 fails for a zero vector and also for a NaN length. Both then count as
    // straight up, which avoids the division and gives an elevation of 90 degrees.
    const float length = glm::length(r.sunDirection);
    return length > 0.0f ? glm::dvec3(r.sunDirection / length) : glm::dvec3(0.0, 1.0, 0.0);
}
// Dividing in float can leave y a hair above 1, for which asin would return NaN; the clamp keeps
// the argument inside its domain.
double SunElevation(const Renderer& r) { return std::asin(std::clamp(SunUnit(r).y, -1.0, 1.0)); }
// The azimuth does not depend on the length: taken from the direction as it is stored.
double SunAzimuth(const Renderer& r) { return std::atan2(double(r.sunDirection.z), double(r.sunDirection.x)); }
std::string FormatDegrees(double radians) {
    char text[64];
    // Prints six decimals, enough to show the rounding of kRadToDeg: a quarter turn comes out as
    // 90.000001. The angles passed in come from asin and atan2, so the text stays far below the
    // buffer size.
    std::snprintf(text, sizeof(text), "%f", radians * kRadToDeg);
    return text;
}

} // namespace

// Registers the image group. It can run more than once for the same renderer, since a render-scale
// change rebuilds the targets and registers the group again; it therefore only registers commands
// and resets no setting.
void RegisterImageCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    const std::weak_ptr<RendererCommandHost> weak = hostPtr;
    // Dereferenced at once, so hostPtr must not be null. The primary-visibility and render-scale
    // handlers keep this plain reference and use it without a check of their own.
    RendererCommandHost& host = *hostPtr;
    auto Register = [&weak](const char* name, const char* description, core::ConsoleHandler handler,
                            NanArgument nan = NanArgument::Refused) {
        RegisterRendererCommand(weak, name, description, std::move(handler), nan);
    };
    // A minimum also takes a NaN; without one a NaN is refused.
    auto Real = [&](const char* name, const char* description, float* setting, std::optional<float> minimum, const char* usage) {
        Register(name, description, MakeRealHandler(name, setting, minimum, usage),
                 minimum ? NanArgument::Bounded : NanArgument::Refused);
    };

    Register("r.bloom", "Toggle bloom (inline threshold-Gaussian in composite). Default 1.",
             MakeBoolSettingHandler("r.bloom", &r.bloomEnabled));
    Real("r.bloom.intensity", "Bloom intensity multiplier (default 0.6).", &r.bloomIntensity, 0.0f, "usage: r.bloom.intensity <float>");
    Real("r.bloom.threshold", "Bloom brightness threshold; HDR values above this contribute. Default 1.0.", &r.bloomThreshold, 0.0f,
         "usage: r.bloom.threshold <float>");
    Real("r.bloom.radius", "Bloom kernel radius (pixel offset multiplier). Default 4.0.", &r.bloomRadius, 0.0f,
         "usage: r.bloom.radius <float>");
    Register("r.fxaa",
             "Toggle FXAA in composite (0/1). Default 1. With TAA on, FXAA is usually redundant — disable for sharper output.",
             MakeBoolSettingHandler("r.fxaa", &r.fxaaEnabled));
    Real("r.lensflare", "Anamorphic lens-flare streak strength (0 = off, ~0.45 default).", &r.lensFlareIntensity, 0.0f,
         "usage: r.lensflare <float>");
    Register("r.ssr", "Toggle screen-space reflections (0/1). Default 1.", MakeBoolSettingHandler("r.ssr", &r.ssrEnabled));
    Real("r.ssr.distance", "SSR ray-march max distance (default 50.0).", &r.ssrMaxDistance, 0.0f, "usage: r.ssr.distance <float>");
    Register("r.primary.mode", "Primary visibility: 0=raster, 1=path-traced. Caps-gated; falls back to raster when RT is unavailable.",
             [&r, &host](const Args& args) {
                 // Builds the text from the field at the moment it is called, so the same lambda
                 // serves the query and, after the store, the new state.
                 auto reply = [&r] {
                     return std::string("r.primary.mode = ") + (r.pathTracedPrimary ? "1 (path-traced)" : "0 (raster)");
                 };
                 if (args.empty()) return reply();
                 // Only the exact word "0" asks for raster; any other word counts as a request for
                 // path tracing.
                 const bool wantPathTraced = args[0] != "0";
                 // The host is asked only when path tracing is wanted, so going back to raster
                 // never depends on its answer.
                 const bool granted = wantPathTraced && host.PathTracingAvailable();
                 // Acts on a real change only: repeating the current mode keeps the accumulated
                 // image. A request that is not granted also ends here with raster, even if path
                 // tracing was on before.
                 if (granted != r.pathTracedPrimary) {
                     r.pathTracedPrimary = granted;
                     r.pathTraceAccumulatedFrames = 0;
                 }
                 if (wantPathTraced && !granted)
                     return reply() + " (requested path-traced; fell back to raster - RT caps unavailable)";
                 return reply();
             });
    Register("r.upscale", "Toggle FSR2-lite temporal-spatial upscaler (0/1). Default 1. Only active when r.renderScale < 1.",
             [&r](const Args& args) {
                 if (!args.empty()) {
                     const bool on = SwitchWordIsOn(args[0]);
                     // Compared before the store below, while the old state is still known.
                     // Repeating the current state leaves the history alone.
                     if (on != r.upscaleEnabled) r.upscaleHistoryReset = true;
                     r.upscaleEnabled = on;
                 }
                 return SwitchReply("r.upscale", r.upscaleEnabled);
             });
    Register("r.renderScale", "Render resolution scale [0.25..1.0]. 1.0 = native. Default 1.0.", [&r, &host](const Args& args) {
        if (!args.empty()) {
            const std::optional<float> value = ReadReal(args[0]);
            if (!value) return std::string("usage: r.renderScale <0.25..1.0>");
            // The limits are applied to a local copy, so the field still holds the old scale for
            // the comparison that follows. An input of 3 becomes 1, and -3 becomes 0.25.
            float scale = *value;
            if (scale > 1.0f) scale = 1.0f;
            if (scale < 0.25f) scale = 0.25f;
            // A NaN compares false both ways and never counts as a change.
            if (std::fabs(scale - r.renderScale) > 0.0001f) {
                // Stored before the resize, so that a rebuild reading the field sees the new
                // scale.
                r.renderScale = scale;
                // Rebuilds every size-dependent target, which registers this group again.
                if (host.HasSwapchain()) host.ResizeToDisplay();
                // Requested with or without a swapchain, since history gathered at the old scale
                // no longer matches the new one.
                r.upscaleHistoryReset = true;
            }
        }
        return "r.renderScale = " + FormatReal(r.renderScale);
    }, NanArgument::Bounded);
    // The one real setting of this group without a minimum, because negative stops are meaningful:
    // -1 halves the brightness. With no lower bound to fall back on, a NaN is refused.
    Real("r.exposure", "HDR exposure in log2 stops (0 = 1x, +1 = 2x brighter, -1 = 0.5x).", &r.exposureStops, std::nullopt,
         "usage: r.exposure <stops>");
    Real("r.grade.saturation",
         "Post-tonemap colour saturation. 1 = neutral; >1 punches up a vivid, stylized look; <1 mutes toward grayscale.",
         &r.gradeSaturation, 0.0f, "usage: r.grade.saturation <scale>");
    Real("r.grade.contrast",
         "Post-tonemap colour contrast about 0.5. 1 = neutral; >1 deepens shadows + brightens highlights for a punchier image; <1 flattens.",
         &r.gradeContrast, 0.0f, "usage: r.grade.contrast <scale>");
    Real("r.vignette", "Vignette intensity (0 = off, ~0.4 default, 1.0 strong). Applied pre-tonemap.", &r.vignetteIntensity, 0.0f,
         "usage: r.vignette <float>");
    Real("r.dither", "Output-space (post-gamma) dither strength (0 = off, ~1/255 = just enough). Breaks 8-bit banding.",
         &r.ditherStrength, 0.0f, "usage: r.dither <float>");
    Register("r.tonemap", "Tonemap curve: aces|reinhard|agx|pbrneutral|linear (or 0-4). Default aces.", [&r](const Args& args) {
        if (!args.empty()) {
            const std::optional<uint32_t> mode = ParseTonemap(args[0]);
            if (!mode) return std::string("usage: r.tonemap aces|reinhard|agx|pbrneutral|linear");
            // Reached only with a parsed mode, so this command stores 0 to 4 and nothing else.
            r.tonemapMode = *mode;
        }
        // Replies with the curve's name whichever spelling was typed: both "3" and "pbr-neutral"
        // report pbrneutral.
        return std::string("r.tonemap = ") + TonemapName(r.tonemapMode);
    });
}

// Registers the atmosphere, sun and ambient group. Unlike the image group it needs no direct
// access to the host, which is only passed on to the registration as a weak pointer.
void RegisterAtmosphereCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    const std::weak_ptr<RendererCommandHost> weak = hostPtr;
    auto Register = [&weak](const char* name, const char* description, core::ConsoleHandler handler,
                            NanArgument nan = NanArgument::Refused) {
        RegisterRendererCommand(weak, name, description, std::move(handler), nan);
    };
    // The minimum is a plain float here, not an optional, so each setting made this way has a
    // lower bound and can accept a NaN by storing that bound.
    auto Real = [&](const char* name, const char* description, float* setting, float minimum, const char* usage) {
        Register(name, description, MakeRealHandler(name, setting, minimum, usage), NanArgument::Bounded);
    };

    Register("r.fog", "Toggle volumetric height fog (0/1). Default 1.", MakeBoolSettingHandler("r.fog", &r.fogEnabled));
    Real("r.fog.density", "Fog density (default 0.008). Higher = thicker.", &r.fogDensity, 0.0f, "usage: r.fog.density <float>");
    Real("r.fog.height", "Fog height-falloff exponent (default 0.15). Higher = stays low.", &r.fogHeightFalloff, 0.0f,
         "usage: r.fog.height <float>");
    Real("r.fog.godrays", "God-ray intensity in fog (0 = off, ~0.5 strong). Default 0.", &r.fogGodRayIntensity, 0.0f,
         "usage: r.fog.godrays <float>");
    Register("r.aerial", "Toggle aerial perspective (depth-aware atmospheric haze). Default 1.",
             MakeBoolSettingHandler("r.aerial", &r.aerialEnabled));
    // The minimum is 100 rather than 0, which keeps the slice distance well above zero: an input
    // of 50 stores 100.
    Real("r.aerial.maxdist", "Aerial perspective LUT far-slice distance (metres). Default 32000.", &r.aerialMaxDistance, 100.0f,
         "usage: r.aerial.maxdist <float>");
    Real("r.aerial.density", "Aerial perspective density multiplier (default 1.0). Higher = thicker haze.", &r.aerialDensity, 0.0f,
         "usage: r.aerial.density <float>");
    Register("r.clouds", "Volumetric cloud coverage (0/off = clear sky). Usage: r.clouds <coverage|off>",
             MakeAmountOrOffHandler("r.clouds", &r.cloudCoverage, 1.0f, "coverage"), NanArgument::Bounded);
    Register("r.sun.elevation",
             "Sun elevation in degrees above horizon (-90 below ground, 90 zenith). Drives both sky scattering and the IBL "
             "sky/ground gradient. Takes the sun out of TimeOfDay's control until r.sun.reset.",
             [&r](const Args& args) {
                 // Worked out from sunDirection instead of a remembered angle, so the answer also
                 // follows changes made to the sun by other means.
                 if (args.empty()) return "r.sun.elevation = " + FormatDegrees(SunElevation(r));
                 const std::optional<float> e = ReadReal(args[0]);
                 if (!e) return std::string("usage: r.sun.elevation <degrees>");
                 // The azimuth has to be taken before the direction is overwritten, as it exists
                 // only inside that vector.
                 const double a = SunAzimuth(r), el = *e * kDegToRad;
                 // Spherical to Cartesian with Y up, giving unit length. An elevation of 30 at
                 // azimuth 0 gives about (0.866, 0.5, 0). At 90 the rounded kDegToRad leaves a
                 // tiny positive horizontal part, so the azimuth can still be recovered
                 // afterwards.
                 r.sunDirection = glm::vec3(std::cos(el) * std::cos(a), std::sin(el), std::cos(el) * std::sin(a));
                 // Pins the sun but leaves the spin rate as it is.
                 r.sunOverride = true;
                 // Echoes the number typed, which is not limited to -90..90. After 100 a later
                 // query reports about 80, because the direction has passed the zenith and its
                 // azimuth has turned by 180 degrees.
                 return "r.sun.elevation = " + FormatReal(*e);
             });
    Register("r.sun.azimuth", "Sun azimuth in degrees around Y axis (0 = +X, 90 = +Z).", [&r](const Args& args) {
        if (args.empty()) return "r.sun.azimuth = " + FormatDegrees(SunAzimuth(r));
        const std::optional<float> h = ReadReal(args[0]);
        if (!h) return std::string("usage: r.sun.azimuth <degrees>");
        // The mirror image of the elevation command: here the elevation is saved first.
        // SunElevation normalizes, so a stored direction of another length still yields the right
        // angle, and the new direction has unit length again.
        const double l = SunElevation(r), az = *h * kDegToRad;
        r.sunDirection = glm::vec3(std::cos(az) * std::cos(l), std::sin(l), std::sin(az) * std::cos(l));
        r.sunOverride = true;
        // Echoes the input, while a query uses atan2 and answers within -180..180: after 270 it
        // reports about -90.
        return "r.sun.azimuth = " + FormatReal(*h);
    });
    Register("r.sun.spin",
             "Rotate sun azimuth at N degrees per real-time second (0 = off). Useful for visualizing IBL/sky changes through a "
             "day cycle. Takes the sun out of TimeOfDay's control until r.sun.reset.",
             [&r](const Args& args) {
                 if (!args.empty()) {
                     const std::optional<float> rate = ReadReal(args[0]);
                     if (!rate) return std::string("usage: r.sun.spin <deg/sec>");
                     // Stored as read, without a bound, so a negative rate is kept.
                     r.sunSpinSpeed = *rate;
                     // These handlers only clear this flag, here for a new rate and in r.sun.reset
                     // for the end of the spin.
                     r.sunSpinRunning = false;
                     // Holds for a rate of 0 too: "r.sun.spin 0" stops the rotation but keeps the
                     // sun pinned until r.sun.reset.
                     r.sunOverride = true;
                 }
                 return "r.sun.spin = " + FormatReal(r.sunSpinSpeed);
             });
    Register("r.sun.reset",
             "Hand sun direction back to TimeOfDay / WeatherSystem after r.sun.elevation / r.sun.azimuth / r.sun.spin pinned it.",
             [&r](const Args&) {
                 // Clears the pin and both spin fields together, so no old rate remains when the
                 // sun is pinned again. sunDirection is not touched and keeps its last value until
                 // something else writes it.
                 r.sunOverride = false;
                 r.sunSpinSpeed = 0.0f;
                 r.sunSpinRunning = false;
                 return std::string("r.sun.reset = ok (TimeOfDay back in control)");
             });
    Real("r.ibl.specular",
         "Scale the procedural ambient specular IBL (sky reflection). 1 = default; lower (~0.1-0.3) for a matte, stylized look "
         "that won't blow flat surfaces white.",
         &r.iblSpecular, 0.0f, "usage: r.ibl.specular <scale>");
    Real("r.ibl.diffuse",
         "Scale the procedural ambient diffuse irradiance (sky SH). 1 = default; lower for less flat sky-fill so the sun + "
         "albedo carry the look.",
         &r.iblDiffuse, 0.0f, "usage: r.ibl.diffuse <scale>");
    Register("r.ambient.mesh",
             "Flat ambient FLOOR for the standard mesh path (albedo * rgb * intensity, like the terrain shader). Fills "
             "shadowed/indirect surfaces so they don't crush to black when the sky SH fill is turned down. Off by default. "
             "Usage: r.ambient.mesh <v> | <r> <g> <b> [intensity]. 0 = off.",
             [&r](const Args& args) {
                 const std::string usage = "usage: r.ambient.mesh <v> | <r> <g> <b> [intensity]";
                 // The number of words picks the form: one is a grey level, three or four are a
                 // colour with an optional intensity, and none falls through to the report.
                 if (args.size() == 1) {
                     const std::optional<float> v = ReadReal(args[0]);
                     if (!v) return usage;
                     const float c = std::isnan(*v) ? 0.0f : std::max(*v, 0.0f);
                     // The intensity follows the grey level: 0.2 stores (0.2, 0.2, 0.2, 1), while
                     // 0, a negative number or a NaN stores four zeros, which turns the floor off.
                     r.meshAmbient = glm::vec4(c, c, c, c > 0.0f ? 1.0f : 0.0f);
                 } else if (args.size() == 2) {
                     // Two words fit neither form, so they are rejected instead of being guessed
                     // at.
                     return usage;
                 } else if (args.size() >= 3) {
                     // The last entry is the intensity, which stays 1 when only three words are
                     // given.
                     float values[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                     // Words after the fourth are ignored, which also keeps the loop inside the
                     // array.
                     const size_t used = std::min<size_t>(args.size(), 4);
                     for (size_t i = 0; i < used; ++i) {
                         const std::optional<float> v = ReadReal(args[i]);
                         // Nothing has been stored yet, so one bad word leaves the whole previous
                         // ambient in place.
                         if (!v) return usage;
                         values[i] = *v;
                     }
                     // Bounds colour and intensity alike once all words are read: "0.1 0.2 -1"
                     // stores (0.1, 0.2, 0, 1).
                     for (float& v : values) v = std::isnan(v) ? 0.0f : std::max(v, 0.0f);
                     r.meshAmbient = glm::vec4(values[0], values[1], values[2], values[3]);
                 }
                 const glm::vec4& m = r.meshAmbient;
                 return "r.ambient.mesh = " + FormatReal(m.r) + " " + FormatReal(m.g) + " " + FormatReal(m.b) + " (x" +
                        FormatReal(m.a) + ")";
             },
             NanArgument::Bounded);
}

} // namespace nyra::rhi
