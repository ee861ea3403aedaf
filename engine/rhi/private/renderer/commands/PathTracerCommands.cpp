// r.pt, r.pt.bounces ... r.pt.mblur and the r.pt.light / r.pt.arealight / r.pt.meshlight
// families. NaN arguments: a bounded value stores its lower bound, as the generic number
// handler does, so that a "nan" can never reach the accumulation image; a value without a
// bound (a position, a motion-blur velocity) counts as unreadable.
#include "rhi/private/renderer/commands/PathTracerCommands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <glm/geometric.hpp>

#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

// Reads a decimal number into 32 bits, with leading spaces and one sign allowed. Text after the
// digits is ignored, so "12abc" reads as 12. A minus sign wraps the value instead of failing: "-1"
// gives 4294967295, which a caller that clamps will see as very large and not as small.
std::optional<uint32_t> ReadUnsigned32(const std::string& word) {
    size_t i = 0;
    while (i < word.size() && std::isspace(static_cast<unsigned char>(word[i]))) ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        negative = word[i] == '-';
        ++i;
    }
    // A digit must follow at once. Without this test strtoull would skip further spaces and accept
    // a second sign of its own, as in "+-5".
    if (i >= word.size() || !std::isdigit(static_cast<unsigned char>(word[i]))) return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(word.c_str() + i, nullptr, 10);
    // The second test is needed because unsigned long long is wider than 32 bits: 4294967295
    // passes, while 4294967296 does not overflow strtoull and is refused here.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return std::nullopt;
    const uint32_t value = static_cast<uint32_t>(magnitude);
    // Unsigned subtraction wraps by definition, so "-2" becomes 4294967294 without undefined
    // behaviour.
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

namespace {

// Pi divided by 180; the spotlight angles are typed in degrees and std::cos takes radians.
constexpr float kDegToRad = 0.017453292f;

// NaN has to be caught first in both helpers, since std::max and std::clamp would return it
// unchanged when it is their first argument.
float AtLeast(float value, float minimum) { return std::isnan(value) ? minimum : std::max(value, minimum); }
// Requires lo to be no greater than hi, as std::clamp does.
float Within(float value, float lo, float hi) { return std::isnan(value) ? lo : std::clamp(value, lo, hi); }

// A real number that has no bound: a NaN is refused like an unreadable word.
std::optional<float> ReadFinite(const std::string& word) {
    const std::optional<float> v = ReadReal(word);
    if (!v || std::isnan(*v)) return std::nullopt;
    return v;
}

// Uses brackets and commas, so the reply is not in the form that the command accepts as input.
std::string Vec3Reply(const char* name, const glm::vec3& v) {
    return std::string(name) + " = (" + FormatReal(v.x) + ", " + FormatReal(v.y) + ", " + FormatReal(v.z) + ")";
}

} // namespace

// Registers the path-tracer commands, mostly through the Toggle, Real and Int helpers, and by hand
// where a command has several words or edits a light. Handlers refer to fields inside r, so the
// Renderer must outlive them. Light lists are a fixed array plus a count: only the entries below
// the count are live, and the colour, radius and spot commands edit the last live one.
void RegisterPathTracerCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    const std::weak_ptr<RendererCommandHost> weak = hostPtr;
    // The real-number commands below bound a NaN themselves (or refuse it with their usage).
    auto Register = [&weak](const char* name, const char* description, core::ConsoleHandler handler,
                            NanArgument nan = NanArgument::Refused) {
        RegisterRendererCommand(weak, name, description, std::move(handler), nan);
    };
    PathTracerSettings& pt = r.pathTracer;
    // Setting this to 0 starts the accumulation again. A handler does so after storing a value
    // that changes the traced image, as older samples were taken with the old value.
    uint32_t& frames = r.pathTraceAccumulatedFrames;

    // A toggle: any word but "0" turns it on; restarts (when asked) even when unchanged.
    auto Toggle = [&](const char* name, const char* description, bool* setting, bool restarts) {
        // The closure outlives this function, so it copies the name, pointer and flag. Capturing
        // frames by reference is still valid later, because it refers to the field in the Renderer
        // and not to the local name.
        Register(name, description, [name = std::string(name), setting, restarts, &frames](const Args& args) {
            if (!args.empty()) {
                *setting = SwitchWordIsOn(args[0]);
                if (restarts) frames = 0;
            }
            return SwitchReply(name, *setting);
        });
    };
    // A bounded real number; `offWord` lets "off" store the lower bound.
    struct RealRule {
        // Both ends are inclusive, and lo doubles as the value stored for "off" and for NaN.
        float lo, hi;
        // When false, "off" gets no special treatment and goes to ReadReal like any other word.
        bool offWord;
        bool restarts;
    };
    // The setting is written only after the word has been read, so a usage reply leaves both the
    // value and the accumulated frames alone. A restart happens even if the new value equals the
    // old one.
    auto Real = [&](const char* name, const char* description, float* setting, RealRule rule, const char* usage) {
        Register(name, description, [name = std::string(name), setting, rule, usage = std::string(usage), &frames](const Args& args) {
            if (!args.empty()) {
                if (rule.offWord && args[0] == "off") {
                    *setting = rule.lo;
                } else {
                    const std::optional<float> v = ReadReal(args[0]);
                    if (!v) return usage;
                    *setting = Within(*v, rule.lo, rule.hi);
                }
                if (rule.restarts) frames = 0;
            }
            // Built from the stored value, so a clamped input shows up as its bound.
            return name + " = " + FormatReal(*setting);
        }, NanArgument::Bounded);
    };
    // The integer counterpart of Real. It has no "off" word, and a word that ReadStrictInt refuses
    // returns the usage text before anything changes.
    auto Int = [&](const char* name, const char* description, int32_t* setting, int32_t lo, int32_t hi, bool restarts,
                   const char* usage) {
        Register(name, description,
                 [name = std::string(name), setting, lo, hi, restarts, usage = std::string(usage), &frames](const Args& args) {
                     if (!args.empty()) {
                         const std::optional<int32_t> v = ReadStrictInt(args[0]);
                         if (!v) return usage;
                         *setting = std::clamp(*v, lo, hi);
                         if (restarts) frames = 0;
                     }
                     return name + " = " + std::to_string(*setting);
                 });
    };
    // An infinite upper bound lets the same clamp serve settings that are limited only from below.
    constexpr float kNoTop = INFINITY;

    Toggle("r.pt", "Toggle reference path-tracer mode. Default 0 (off when RT caps absent).", &r.pathTracedPrimary, true);
    Register("r.pt.bounces", "Path tracer max bounces per path (default 8).", [&pt, &frames](const Args& args) {
        if (!args.empty()) {
            // ReadUnsigned32 wraps negative input, so "-1" arrives as 4294967295 and is clamped to
            // 32, while "0" is raised to 1.
            const std::optional<uint32_t> v = ReadUnsigned32(args[0]);
            if (!v) return std::string("usage: r.pt.bounces <1..32>");
            pt.bounces = std::clamp<uint32_t>(*v, 1u, 32u);
            frames = 0;
        }
        return "r.pt.bounces = " + std::to_string(pt.bounces);
    });
    // No restart: the denoiser switch leaves the accumulated frames as they are, and so do its
    // variance and firefly settings.
    Toggle("r.pt.denoise", "Toggle the path-tracer spatial denoiser. Default 0.", &pt.denoise, false);
    Int("r.pt.denoise.variance", "Path-tracer denoiser variance edge-stop: 0 off, 1 per-pass 3x3, 2 filtered.",
        &pt.denoiseVariance, 0, 2, false, "usage: r.pt.denoise.variance <0|1|2>");
    Register("r.pt.denoise.firefly", "Path-tracer denoiser firefly clamp threshold K (0 = off).", [&pt](const Args& args) {
        if (!args.empty()) {
            if (args[0] == "off") {
                pt.denoiseFirefly = 0.0f;
                return std::string("r.pt.denoise.firefly = 0");
            }
            const std::optional<float> v = ReadReal(args[0]);
            if (!v) return std::string("usage: r.pt.denoise.firefly <K> | off");
            // Bounded only from below: -3 and NaN both store 0, the off value.
            pt.denoiseFirefly = AtLeast(*v, 0.0f);
        }
        return "r.pt.denoise.firefly = " + FormatReal(pt.denoiseFirefly);
    }, NanArgument::Bounded);
    Real("r.pt.adaptive", "Path-tracer adaptive-sampling sensitivity (0 = off, every pixel traced).", &pt.adaptive,
         {0.0f, kNoTop, true, true}, "usage: r.pt.adaptive <sensitivity> | off");
    // The lower bound is 1, the off value, so typing 0 also turns the extra samples off.
    Int("r.pt.adaptive.max", "Path-tracer adaptive max samples per pixel per frame (1 = off).", &pt.adaptiveMax, 1, 16, true,
        "usage: r.pt.adaptive.max <1..16>");
    // "off" is not accepted here, so a delta sun is asked for with 0. A larger angle is cut: 45
    // stores 30.
    Real("r.pt.sunsize", "Path-tracer sun disk half-angle in degrees (0 = delta sun).", &pt.sunSize, {0.0f, 30.0f, false, true},
         "usage: r.pt.sunsize <degrees>");
    Toggle("r.pt.envis", "Toggle path-tracer environment-map importance sampling. Default 0.", &pt.envImportance, true);
    Real("r.pt.dof.aperture", "Path-tracer depth-of-field aperture radius (world units), 0 = pinhole.", &pt.dofAperture,
         {0.0f, kNoTop, true, true}, "usage: r.pt.dof.aperture <radius|off>");
    // The lower bound of 0.01 keeps the focus distance above zero, also for 0, negative and NaN
    // input.
    Real("r.pt.dof.focus", "Path-tracer depth-of-field focus distance (world units).", &pt.dofFocus, {0.01f, kNoTop, false, true},
         "usage: r.pt.dof.focus <distance>");
    // Only a negative count is changed by the bounds: -3 stores 0, the circular aperture.
    Int("r.pt.dof.blades", "Path-tracer depth-of-field aperture blade count (N>=3 polygon, 0 = circular).", &pt.dofBlades, 0,
        INT32_MAX, true, "usage: r.pt.dof.blades <count>");
    Register("r.pt.mblur", "Path-tracer camera motion-blur velocity <x y z> (world units/shutter), or off.",
             [&pt, &frames](const Args& args) {
                 if (!args.empty()) {
                     if (args[0] == "off") {
                         pt.motionBlur = glm::vec3(0.0f);
                     } else {
                         if (args.size() < 3) return std::string("usage: r.pt.mblur <x y z|off>");
                         // Read into a local first, so a bad second or third word leaves the
                         // earlier velocity whole and does not restart the accumulation.
                         glm::vec3 v;
                         for (int i = 0; i < 3; ++i) {
                             const std::optional<float> c = ReadFinite(args[i]);
                             if (!c) return std::string("usage: r.pt.mblur <x y z|off>");
                             v[i] = *c;
                         }
                         pt.motionBlur = v;
                     }
                     // Reached by both "off" and a full vector; the usage replies above have
                     // returned by then.
                     frames = 0;
                 }
                 return Vec3Reply("r.pt.mblur", pt.motionBlur);
             }, NanArgument::Bounded);

    // ---- Point and spot lights ------------------------------------------------------------------
    // x y z intensity: the position must be a number, the intensity is at least 0.
    auto ParsePointLight = [](const Args& args, PTLight& out) {
        // The caller must have checked for four words. out is written only after all of them have
        // been read, so a failed parse leaves it untouched.
        glm::vec3 p;
        for (int i = 0; i < 3; ++i) {
            const std::optional<float> c = ReadFinite(args[i]);
            if (!c) return false;
            p[i] = *c;
        }
        const std::optional<float> intensity = ReadReal(args[3]);
        if (!intensity) return false;
        // The fourth component carries the intensity, and a negative or NaN intensity becomes 0.
        out.posInt = glm::vec4(p, AtLeast(*intensity, 0.0f));
        // White, with a radius of 0 in the fourth component; r.pt.light.color and
        // r.pt.light.radius change these later.
        out.colRad = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
        // No spotlight cone: a cosine of -1 is the one for 180 degrees, so no direction lies
        // outside it. The "off" form of r.pt.light.spot writes the same two vectors.
        out.spotAxisCos = glm::vec4(0.0f, 0.0f, 0.0f, -1.0f);
        // -2 lies below any possible cosine, so it cannot be confused with a real inner angle.
        out.spotInner = glm::vec4(-2.0f, 0.0f, 0.0f, 0.0f);
        return true;
    };
    // The parser is captured by value, because the handler runs long after this function's locals
    // are gone.
    Register("r.pt.light", "Path-tracer point light <x y z> <intensity> (replaces all), or off.",
             [&pt, &frames, ParsePointLight](const Args& args) {
                 if (args.empty()) return "r.pt.light: " + std::to_string(pt.lightCount) + " light(s)";
                 if (args[0] == "off") {
                     pt.lightCount = 0;
                     frames = 0;
                     return std::string("r.pt.light: cleared");
                 }
                 const std::string usage = "usage: r.pt.light <x y z intensity|off>";
                 PTLight light;
                 // The word count is tested first, since the parser indexes args[3] unchecked. A
                 // refused light leaves the existing list in place.
                 if (args.size() < 4 || !ParsePointLight(args, light)) return usage;
                 pt.lights[0] = light;
                 // Setting the count to 1 is what drops the other lights; their slots are not
                 // cleared.
                 pt.lightCount = 1;
                 frames = 0;
                 return std::string("r.pt.light: 1 light");
             }, NanArgument::Bounded);
    Register("r.pt.light.add", "Path-tracer: append another point light <x y z> <intensity>.",
             [&pt, &frames, ParsePointLight](const Args& args) {
                 const std::string usage = "usage: r.pt.light.add <x y z intensity>";
                 if (args.size() < 4) return usage;
                 // Tested before the numbers are parsed, so a full list reports the limit even
                 // when the words are bad. It also keeps the write index below
                 // kMaxPathTracerLights.
                 if (pt.lightCount >= kMaxPathTracerLights) return std::string("r.pt.light.add: light limit reached");
                 PTLight light;
                 if (!ParsePointLight(args, light)) return usage;
                 // The old count is the index of the new light: with two lights the third goes
                 // into slot 2 and the count becomes 3.
                 pt.lights[pt.lightCount++] = light;
                 frames = 0;
                 return "r.pt.light.add: " + std::to_string(pt.lightCount) + " light(s)";
             }, NanArgument::Bounded);
    Register("r.pt.light.clear", "Path-tracer: remove all point lights.", [&pt, &frames](const Args&) {
        // Only the count is reset. The slots keep their old contents, which are overwritten when
        // lights are added again.
        pt.lightCount = 0;
        frames = 0;
        return std::string("r.pt.light.clear: ok");
    });
    Register("r.pt.light.color", "Path-tracer point-light colour <r g b> (edits the last light).", [&pt, &frames](const Args& args) {
        const std::string usage = "usage: r.pt.light.color <r g b>";
        if (args.empty()) return std::string("r.pt.light.color: ok");
        if (args.size() < 3) return usage;
        // Must come before the last light is taken, as index lightCount - 1 does not exist for an
        // empty list.
        if (pt.lightCount == 0) return std::string("r.pt.light.color: no light");
        glm::vec3 c;
        for (int i = 0; i < 3; ++i) {
            const std::optional<float> v = ReadReal(args[i]);
            if (!v) return usage;
            c[i] = AtLeast(*v, 0.0f);
        }
        PTLight& last = pt.lights[pt.lightCount - 1];
        // The fourth component is the light's radius, so it is carried over; a plain colour vector
        // would lose the soft-shadow setting.
        last.colRad = glm::vec4(c, last.colRad.w);
        frames = 0;
        return std::string("r.pt.light.color: ok");
    }, NanArgument::Bounded);
    Register("r.pt.light.radius", "Path-tracer point-light radius for soft shadows (edits the last light).",
             [&pt, &frames](const Args& args) {
                 if (args.empty()) return std::string("r.pt.light.radius: ok");
                 if (pt.lightCount == 0) return std::string("r.pt.light.radius: no light");
                 float radius = 0.0f;
                 if (args[0] != "off") {
                     const std::optional<float> v = ReadReal(args[0]);
                     if (!v) return std::string("usage: r.pt.light.radius <radius|off>");
                     radius = AtLeast(*v, 0.0f);
                 }
                 // Touches only the fourth component, so the colour set earlier survives. "off"
                 // arrives here as 0.
                 pt.lights[pt.lightCount - 1].colRad.w = radius;
                 frames = 0;
                 return std::string("r.pt.light.radius: ok");
             }, NanArgument::Bounded);
    Register("r.pt.light.spot", "Path-tracer spotlight cone <dx dy dz> <outerDeg> [innerDeg], or off (edits the last light).",
             [&pt, &frames](const Args& args) {
                 const std::string usage = "usage: r.pt.light.spot <dx dy dz outerDeg [innerDeg]|off>";
                 if (args.empty()) return std::string("r.pt.light.spot: ok");
                 if (pt.lightCount == 0) return std::string("r.pt.light.spot: no light");
                 PTLight& last = pt.lights[pt.lightCount - 1];
                 // Puts back the values a new point light starts with, which makes the light shine
                 // in all directions again.
                 if (args[0] == "off") {
                     last.spotAxisCos = glm::vec4(0.0f, 0.0f, 0.0f, -1.0f);
                     last.spotInner = glm::vec4(-2.0f, 0.0f, 0.0f, 0.0f);
                     frames = 0;
                     return std::string("r.pt.light.spot: ok");
                 }
                 if (args.size() < 4) return usage;
                 glm::vec3 axis;
                 for (int i = 0; i < 3; ++i) {
                     const std::optional<float> v = ReadFinite(args[i]);
                     if (!v) return usage;
                     axis[i] = *v;
                 }
                 // Compares the squared length, so the limit is a length of 0.0001. It guards the
                 // division below, which would give NaN for a zero axis.
                 if (glm::dot(axis, axis) < 1e-8f) return std::string("usage: r.pt.light.spot needs a non-zero axis");
                 const std::optional<float> outerRead = ReadReal(args[3]);
                 if (!outerRead) return usage;
                 // Held between 1 and 89 degrees. The lower end also matters for the inner angle,
                 // whose upper limit is this value less half a degree.
                 const float outer = Within(*outerRead, 1.0f, 89.0f);
                 // Stores a unit axis with the cosine of the outer angle beside it: 60 degrees
                 // gives about 0.5.
                 last.spotAxisCos = glm::vec4(axis / std::sqrt(glm::dot(axis, axis)), std::cos(outer * kDegToRad));
                 // Stays at this marker when no inner angle is typed, the same value that a light
                 // without a cone has.
                 float innerCos = -2.0f;
                 if (args.size() >= 5) {
                     // NOTE: a bad inner angle leaves the axis and outer cone just stored.
                     const std::optional<float> innerRead = ReadReal(args[4]);
                     if (!innerRead) return usage;
                     // The inner cone stays at least half a degree inside the outer one: outer 30
                     // and inner 40 give 29.5. With the smallest outer angle of 1 both limits are
                     // 0.5, so the clamp range is never inverted.
                     innerCos = std::cos(Within(*innerRead, 0.5f, outer - 0.5f) * kDegToRad);
                 }
                 last.spotInner = glm::vec4(innerCos, 0.0f, 0.0f, 0.0f);
                 frames = 0;
                 return std::string("r.pt.light.spot: ok");
             }, NanArgument::Bounded);

    // ---- Area lights --------------------------------------------------------------------------
    auto ParseArea = [](const Args& args, PTAreaLight& out) { return ParseAreaLightArgs(args, out); };
    // Replaces the whole list with one light, or empties it with "off". A new light always starts
    // white, so its colour has to be set again with r.pt.arealight.color.
    Register("r.pt.arealight", "Path-tracer area light: <cx cy cz> <nx ny nz> <halfW> <halfH> <intensity>, or off.",
             [&pt, &frames, ParseArea](const Args& args) {
                 if (args.empty()) return "r.pt.arealight: " + std::to_string(pt.areaLightCount) + " light(s)";
                 if (args[0] == "off") {
                     pt.areaLightCount = 0;
                     frames = 0;
                     return std::string("r.pt.arealight = off");
                 }
                 PTAreaLight light;
                 if (args.size() < 9 || !ParseArea(args, light))
                     return std::string("usage: r.pt.arealight <cx cy cz> <nx ny nz> <halfW> <halfH> <intensity> | off");
                 // Written only after the parse has succeeded, so bad input leaves the earlier
                 // lights and their count unchanged.
                 pt.areaLights[0] = light;
                 pt.areaLightCount = 1;
                 frames = 0;
                 // Shows the intensity after bounding, so a typed -5 is reported as 0.
                 return "r.pt.arealight: 1 light (intensity " + FormatReal(light.a0.w) + ")";
             }, NanArgument::Bounded);
    Register("r.pt.arealight.add", "Path-tracer: append another area light <cx cy cz> <nx ny nz> <halfW> <halfH> <intensity>.",
             [&pt, &frames, ParseArea](const Args& args) {
                 const std::string usage = "usage: r.pt.arealight.add <cx cy cz> <nx ny nz> <halfW> <halfH> <intensity>";
                 if (args.size() < 9) return usage;
                 // Refuses the ninth light: a count of 7 still fills slot 7 and becomes 8, and
                 // from then on each add is turned away.
                 if (pt.areaLightCount > 7) return std::string("r.pt.arealight.add: area-light limit reached");
                 PTAreaLight light;
                 if (!ParseArea(args, light)) return usage;
                 pt.areaLights[pt.areaLightCount++] = light;
                 frames = 0;
                 return "r.pt.arealight.add: " + std::to_string(pt.areaLightCount) + " light(s)";
             }, NanArgument::Bounded);
    Register("r.pt.arealight.clear", "Path-tracer: remove all area lights.", [&pt, &frames](const Args&) {
        pt.areaLightCount = 0;
        frames = 0;
        return std::string("r.pt.arealight.clear: ok");
    });
    Register("r.pt.arealight.color", "Path-tracer area light colour <r g b> (edits the last light).",
             [&pt, &frames](const Args& args) {
                 const std::string usage = "usage: r.pt.arealight.color <r g b>";
                 // No arguments also give the usage text, unlike r.pt.light.color, which answers
                 // "ok" to an empty call.
                 if (args.size() < 3) return usage;
                 // Protects the index areaLightCount - 1 below, which needs at least one light.
                 if (pt.areaLightCount == 0) return std::string("r.pt.arealight.color: no light");
                 glm::vec3 c;
                 for (int i = 0; i < 3; ++i) {
                     const std::optional<float> v = ReadReal(args[i]);
                     if (!v) return usage;
                     c[i] = AtLeast(*v, 0.0f);
                 }
                 PTAreaLight& last = pt.areaLights[pt.areaLightCount - 1];
                 // The fourth component is the half height of the light, not part of its colour,
                 // and must be carried over.
                 last.a2 = glm::vec4(c, last.a2.w);
                 frames = 0;
                 return std::string("r.pt.arealight.color set");
             }, NanArgument::Bounded);
    Toggle("r.pt.arealight.visible", "Toggle whether the path-tracer area-light quad is directly visible. Default 0.",
           &pt.areaLightVisible, true);
    Toggle("r.pt.arealight.mis", "Toggle multiple-importance sampling for the path-tracer area light. Default 0.",
           &pt.areaLightMis, true);

    // ---- Mesh emitters --------------------------------------------------------------------------
    Register("r.pt.meshlight", "Toggle path-tracer mesh-emitter lights (NEE for emissive geometry). Default 0.",
             [&pt, &frames](const Args& args) {
                 // Written by hand instead of through Toggle because the query also reports the
                 // number of emissive triangles.
                 if (args.empty())
                     return std::string("r.pt.meshlight = ") + (pt.meshLights ? "1" : "0") + " (" +
                            std::to_string(pt.emissiveTriangleCount) + " emissive tris)";
                 pt.meshLights = SwitchWordIsOn(args[0]);
                 // Restarts even when the switch keeps its value, as the toggles with a restart
                 // do.
                 frames = 0;
                 return SwitchReply("r.pt.meshlight", pt.meshLights);
             });
    Toggle("r.pt.meshlight.mis", "Toggle multiple-importance sampling for the path-tracer mesh-emitter lights. Default 0.",
           &pt.meshLightMis, true);
    // Any integer is accepted and clamped, so 5 selects pattern 1 and -1 selects pattern 0.
    Int("r.pt.meshlight.pattern", "Path-tracer mesh-emitter procedural emissive pattern (0 = flat, 1 = checker).",
        &pt.meshLightPattern, 0, 1, true, "usage: r.pt.meshlight.pattern <0|1>");

    // Passes on the shared pointer it was given, not the weak one made for the commands above.
    RegisterPathTracerMaterialCommands(r, hostPtr);
}

// Turns nine words into an area light: centre, normal, half width, half height, intensity. Returns
// false for too few words, an unreadable one or a NaN centre, and out is then untouched. Used by
// both r.pt.arealight and r.pt.arealight.add. Zero, negative or NaN sizes are raised to 0.001, and
// a negative or NaN intensity becomes 0.
bool ParseAreaLightArgs(const std::vector<std::string>& args, PTAreaLight& out) {
    if (args.size() < 9) return false;
    float v[9];
    for (int i = 0; i < 9; ++i) {
        const std::optional<float> read = ReadReal(args[i]);
        if (!read) return false;
        v[i] = *read;
    }
    // The centre has no bound, so a NaN there is unreadable.
    if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2])) return false;
    PTAreaLight light;
    // Each vector carries a scalar in its fourth component: the intensity here, the half width
    // beside the normal and the half height beside the colour.
    light.a0 = glm::vec4(v[0], v[1], v[2], AtLeast(v[8], 0.0f));
    const glm::vec3 n(v[3], v[4], v[5]);
    // The typed normal need not have unit length: "0 0 2" has length 2 and is stored as 0 0 1. A
    // zero normal would divide by zero, so it takes the downward fallback below.
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A NaN length fails the test too: such a light faces down.
    light.a1 = glm::vec4(length > 0.000001f ? n / length : glm::vec3(0.0f, -1.0f, 0.0f), AtLeast(v[6], 0.001f));
    light.a2 = glm::vec4(1.0f, 1.0f, 1.0f, AtLeast(v[7], 0.001f));
    out = light;
    return true;
}

} // namespace nyra::rhi
