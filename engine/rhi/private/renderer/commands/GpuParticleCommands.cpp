// The GPU particle commands: the burst of r.particles.gpu, the settings of the single
// emitter, and the two VFX conversions. Each argument is stored as soon as it is read, so a
// bad later argument leaves the earlier ones in place and replies with the usage text.
#include <algorithm>
#include <cmath>
#include <optional>

#include "rhi/GpuParticles.h"
#include "rhi/Renderer.h"
#include "rhi/VFXSystem.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

namespace {

// The larger of the value and 0; a word that is not a number gives 0.
float NonNegative(const std::string& word) {
    // NaN is tested before std::max, which would return it: a comparison with NaN is false, so
    // std::max(NaN, 0) yields its first argument.
    const std::optional<float> v = ReadReal(word);
    if (!v || std::isnan(*v)) return 0.0f;
    return std::max(*v, 0.0f);
}

// Three real numbers from args[first..first+2]; empty when one does not read.
std::optional<glm::vec3> ReadVec3(const Args& args, size_t first) {
    // The caller must make sure that args holds at least first + 3 words, as the index is not
    // checked. The result is handed back whole or not at all, so callers never store a partly read
    // vector.
    glm::vec3 v(0.0f);
    for (int c = 0; c < 3; ++c) {
        const std::optional<float> x = ReadReal(args[first + c]);
        if (!x) return std::nullopt;
        v[c] = *x;
    }
    return v;
}

// Shared end of both VFX commands. It refuses when the particles are not ready or the system has
// no emitters, before anything in the Renderer changes. appliedText has to end with an opening
// bracket, because the count and the closing bracket are appended to it.
std::string ApplySystem(Renderer& r, const VFXSystem& system, const char* appliedText) {
    if (!r.gpuParticlesReady) return "GPU particles not available";
    if (system.emitters.empty()) return "VFX system has no emitters";
    r.ApplyVFXSystemToGPUParticles(system, glm::vec3(0.0f, 1.0f, -1.0f));
    // The count is read after the system has been applied, so the reply reports the value the
    // Renderer holds at that point.
    return std::string(appliedText) + std::to_string(r.gpuParticleCount) + " particles)";
}

} // namespace

// The handlers capture r by reference, so the Renderer must outlive the registered commands. The
// Register helper itself is used only during this call and is not kept by any handler.
void RegisterGPUParticleCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& host) {
    // Registration is given a weak pointer, so this function adds no owner to the host.
    const std::weak_ptr<RendererCommandHost> weak = host;
    auto Register = [&](const char* name, const char* description, core::ConsoleHandler handler,
                        NanArgument nan = NanArgument::Refused) {
        // Commands that do their own NaN handling through NonNegative pass NanArgument::Bounded;
        // the others keep the default, Refused.
        RegisterRendererCommand(weak, name, description, std::move(handler), nan);
    };

    Register("r.particles.gpu", "Seed the GPU particle pool with a burst of <n> particles (0 = clear).",
             [&r](const Args& args) -> std::string {
                 if (args.empty()) return "r.particles.gpu = " + std::to_string(r.gpuParticleCount) + " particle(s)";
                 // The word is parsed before readiness is tested, so a bad number gets the usage
                 // text even when the particles are unavailable, and neither case touches the
                 // stored count.
                 const std::optional<int32_t> n = ReadStrictInt(args[0]);
                 if (!n) return "usage: r.particles.gpu <n>";
                 if (!r.gpuParticlesReady) return "r.particles.gpu: GPU particles unavailable";
                 // Bounded to the pool size: -5 stores 0, and a count above kGPUParticlePoolSize
                 // stores exactly that size.
                 r.gpuParticleCount = std::clamp<int32_t>(*n, 0, static_cast<int32_t>(kGPUParticlePoolSize));
                 // A burst ends VFX mode, also when the count is 0. Both the count and this flag
                 // are stored before the emitter parameters are built from the Renderer.
                 r.gpuParticleVfxMode = false;
                 // With a count of 0 nothing is seeded or uploaded and the frame counter is left
                 // alone; the stored count alone carries the clear.
                 if (r.gpuParticleCount > 0) {
                     const GPUEmitterParams emitter = r.BuildGPUEmitterParams();
                     std::vector<GPUParticle> particles(static_cast<size_t>(r.gpuParticleCount));
                     Renderer::SeedGPUParticles(particles, emitter);
                     // The frame counter starts again with the new burst, before the freshly
                     // seeded particles are uploaded.
                     r.gpuParticleFrame = 0;
                     r.UploadGPUParticles(particles);
                 }
                 return "r.particles.gpu: " + std::to_string(r.gpuParticleCount) + " particle(s)";
             });
    Register("r.particles.curl", "GPU particle curl-noise turbulence strength (0 = off).", [&r](const Args& args) {
        // A word that is no number turns the turbulence off here instead of giving a usage reply,
        // because NonNegative maps it to 0.
        if (!args.empty()) r.gpuParticleCurlStrength = NonNegative(args[0]);
        return "r.particles.curl = " + FormatReal(r.gpuParticleCurlStrength);
    }, NanArgument::Bounded);
    Register("r.particles.shape", "GPU particle emitter shape: <0 point|1 sphere|2 box> [sx sy sz].",
             [&r](const Args& args) -> std::string {
                 const char* usage = "usage: r.particles.shape <0|1|2> [sx sy sz]";
                 if (args.empty()) return "r.particles.shape = " + std::to_string(r.gpuParticleShape);
                 const std::optional<int32_t> shape = ReadStrictInt(args[0]);
                 if (!shape) return usage;
                 // Out-of-range shapes are pulled in, so 7 becomes 2 and -1 becomes 0. The shape
                 // is stored before the size is read and stays changed if the size turns out bad.
                 r.gpuParticleShape = std::clamp<int32_t>(*shape, 0, 2);
                 // The size needs all three of its words. With only one or two of them, the shape
                 // changes and the size words are ignored.
                 if (args.size() >= 4) {
                     const std::optional<glm::vec3> size = ReadVec3(args, 1);
                     if (!size) return usage;
                     r.gpuParticleEmitterSize = *size;
                 }
                 return "r.particles.shape = " + std::to_string(r.gpuParticleShape);
             });
    Register("r.particles.attractor", "GPU particle point attractor: <x y z> <strength> (+pull / -push, 0 = off).",
             [&r](const Args& args) -> std::string {
                 const char* usage = "usage: r.particles.attractor <x y z> <strength>";
                 if (args.empty()) return "r.particles.attractor strength = " + FormatReal(r.gpuParticleAttractorStrength);
                 // One to three words give the usage text before anything is stored; this also
                 // guarantees that args[3] exists below.
                 if (args.size() < 4) return usage;
                 const std::optional<glm::vec3> position = ReadVec3(args, 0);
                 if (!position) return usage;
                 r.gpuParticleAttractorPos = *position;
                 const std::optional<float> strength = ReadReal(args[3]);
                 if (!strength) return usage;
                 // The strength is not clamped, because its sign carries the direction: positive
                 // pulls and negative pushes.
                 r.gpuParticleAttractorStrength = *strength;
                 return "r.particles.attractor set (strength " + FormatReal(r.gpuParticleAttractorStrength) + ")";
             });
    Register("r.particles.cone", "GPU particle launch cone: <ax ay az> <angleDeg> <speedMin> <speedMax>.",
             [&r](const Args& args) -> std::string {
                 const char* usage = "usage: r.particles.cone <ax ay az> <angleDeg> <speedMin> <speedMax>";
                 // Unlike most of its neighbours this command has no query form: no arguments at
                 // all also gives the usage text.
                 if (args.size() < 6) return usage;
                 const std::optional<glm::vec3> axis = ReadVec3(args, 0);
                 if (!axis) return usage;
                 // The axis is stored as typed, without being normalised here.
                 r.gpuParticleConeAxis = *axis;
                 const std::optional<float> angle = ReadReal(args[3]);
                 if (!angle) return usage;
                 // Typed in degrees, stored in radians: 90 becomes about 1.571, and 200 is first
                 // cut to 180 and becomes about 3.142.
                 r.gpuParticleConeAngle = std::clamp(*angle, 0.0f, 180.0f) * (3.14159265f / 180.0f);
                 const std::optional<float> speedMin = ReadReal(args[4]);
                 if (!speedMin) return usage;
                 r.gpuParticleSpeedMin = std::max(*speedMin, 0.0f);
                 const std::optional<float> speedMax = ReadReal(args[5]);
                 if (!speedMax) return usage;
                 // The lower speed must be stored first, as it is the floor of the upper one. "5
                 // 2" therefore stores 5 and 5, which keeps the range from being inverted.
                 r.gpuParticleSpeedMax = std::max(*speedMax, r.gpuParticleSpeedMin);
                 return "r.particles.cone set";
             });
    Register("r.particles.stretch", "GPU particle velocity-stretch factor (0 = round billboards).",
             [&r](const Args& args) -> std::string {
                 if (args.empty()) return "usage: r.particles.stretch <factor>";
                 // The reply does not echo the value, so an unreadable word, which stores 0, gets
                 // the same answer as a good one.
                 r.gpuParticleStretch = NonNegative(args[0]);
                 return "r.particles.stretch set";
             }, NanArgument::Bounded);
    Register("r.particles.soft", "GPU particle soft-fade distance vs scene depth (0 = hard / off).",
             [&r](const Args& args) -> std::string {
                 if (args.empty()) return "usage: r.particles.soft <range>";
                 r.gpuParticleSoftRange = NonNegative(args[0]);
                 return "r.particles.soft set";
             }, NanArgument::Bounded);
    // Takes no arguments; words typed after the name are ignored. The system is built anew on each
    // call.
    Register("r.particles.gpu.vfx", "Apply the default VFX system asset to the GPU particle path.", [&r](const Args&) {
        return ApplySystem(r, MakeSparksVFXSystem(), "GPU particles: VFX system applied (");
    });
    Register("r.particles.gpu.vfx.multi", "Apply a 2-emitter demo VFX system to the GPU particle path.", [&r](const Args&) {
        return ApplySystem(r, MakeTwoEmitterDemoVFXSystem(), "GPU particles: 2-emitter VFX system applied (");
    });
}

} // namespace nyra::rhi
