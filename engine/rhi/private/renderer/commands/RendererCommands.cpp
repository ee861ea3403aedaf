/*
 * Registers the renderer's general console commands: scene culling and drawing, frame
 * post-processing, temporal anti-aliasing, variable-rate shading and reflection probes. A
 * Registrar holds the host weakly and passes commands on for registration, while the handlers
 * write straight into the Renderer they were given. Simple switches and numbers come from shared
 * handler factories; commands that need extra checks, a device query or a rebuild have their own
 * lambdas. Those lambdas capture references to the Renderer or the host, so they depend on the
 * host check made before they run. The post-processing group also pulls in the image, atmosphere
 * and path tracer commands.
 */
#include "rhi/private/renderer/commands/RendererCommands.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "rhi/private/renderer/commands/PathTracerCommands.h"
#include "rhi/private/vulkan/VulkanSwapchain.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

// Same names and order as the registrations in RegisterCullPipelineCommands. The size is repeated
// in the header's extern declaration, so both change together.
const char* const kCullPipelineCommandNames[12] = {
    "r.cull",      "r.mdi",       "r.prerotate",       "r.sky",            "r.composite.easu", "r.scene.lite",
    "r.viewmode",  "r.wireframe", "r.shadow.cascades", "r.scene.skipslot", "r.scene.draws",    "r.cullstats"};

// Same names and order as the registrations in RegisterFrameCommands; the size must also match the
// header's extern declaration.
const char* const kFrameCommandNames[13] = {"r.ssao",       "r.dof",          "r.motionblur",  "r.ca",
                                             "r.contactshadows", "r.dof.focus", "r.dof.range", "r.debug.ground",
                                             "r.ground.plane", "r.debug.frustum", "r.vrs",       "r.vrs.enable",
                                             "r.vrs.rate"};

namespace {

// The registration of one command whose handler runs only while the renderer's host lives.
struct Registrar {
    // Held weakly, so a Registrar does not by itself keep the host alive.
    std::weak_ptr<RendererCommandHost> host;
    void operator()(const char* name, const char* description, core::ConsoleHandler handler,
                    NanArgument nan = NanArgument::Refused) const {
        RegisterRendererCommand(host, name, description, std::move(handler), nan);
    }
};

// A strict integer clamped to [lo, hi], with its usage text for an unreadable argument.
template <typename T>
core::ConsoleHandler MakeClampedIntHandler(const char* name, T* setting, int32_t lo, int32_t hi, const char* usage) {
    // name and usage are copied into the closure, while setting stays a pointer and must be valid
    // whenever the handler runs. With bounds 1 and 4, an input of 9 stores 4 and 0 stores 1.
    return [name = std::string(name), setting, lo, hi, usage = std::string(usage)](const Args& args) {
        if (!args.empty()) {
            // The clamp below works on the int32_t before the cast to T, so with a lower bound of
            // 0 or more a negative input cannot wrap to a huge unsigned value. Unreadable text
            // leaves the setting alone.
            const std::optional<int32_t> value = ReadStrictInt(args[0]);
            if (!value) return usage;
            *setting = static_cast<T>(std::clamp(*value, lo, hi));
        }
        // The cast gives std::to_string one integer type whatever T is, and a signed setting of -1
        // still prints as -1.
        return name + " = " + std::to_string(static_cast<int64_t>(*setting));
    };
}

} // namespace

void RegisterCullPipelineCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    const Registrar Register{hostPtr};
    // Dereferenced at once, so hostPtr must not be null. The lambda that captures this reference
    // relies on not being run after the host is gone.
    RendererCommandHost& host = *hostPtr;
    Register("r.cull", "Toggle GPU compute frustum culling (0/1). Default 1.", MakeBoolSettingHandler("r.cull", &r.gpuCullEnabled));
    Register("r.mdi",
             "Toggle the single multi-draw-indirect static batch (0/1). Default 1. 0 forces the per-slot drawCount=1 loop "
             "that devices without multiDrawIndirect (Mali) always use.",
             MakeBoolSettingHandler("r.mdi", &r.multiDrawEnabled));
    Register("r.prerotate",
             "Pre-rotate the swap chain to the display's transform (0/1). Default 1. On Android in landscape 1 lets the "
             "display scan the frame out as-is; 0 presents an identity swap chain and the compositor rotates it (an extra "
             "GPU pass). Rebuilds the swap chain.",
             [&host](const Args& args) {
                 if (!args.empty()) {
                     const bool on = SwitchWordIsOn(args[0]);
                     // The swap chain is rebuilt only on a real change. The flag, which lives in
                     // the vulkan namespace and not in the Renderer, is written first so that it
                     // is in place when ResizeToDisplay runs; without a swap chain it is just
                     // stored.
                     if (on != vulkan::preRotationEnabled) {
                         vulkan::preRotationEnabled = on;
                         if (host.HasSwapchain()) host.ResizeToDisplay();
                     }
                 }
                 // Shows the switch next to the rotation the swap chain itself reports, or 0 when
                 // there is no swap chain.
                 return std::string("r.prerotate = ") + (vulkan::preRotationEnabled ? "1" : "0") + " (swap chain rotation " +
                        std::to_string(host.HasSwapchain() ? host.SwapchainRotation() : 0u) + ")";
             });
    Register("r.sky", "Draw the sky dome (0/1). Default 1; 0 skips DrawSky (pass-cost splits on mobile).",
             MakeBoolSettingHandler("r.sky", &r.skyEnabled));
    Register("r.composite.easu",
             "Edge-adaptive (FSR1-style) upscale in the composite pass when r.renderScale < 1 (0/1). Default 1; 0 = plain "
             "bilinear (one tap instead of six).",
             MakeBoolSettingHandler("r.composite.easu", &r.compositeEasu));
    Register("r.scene.lite",
             "Lite scene fragment shader (0/1): the mobile Low tier's PBR - 4-tap cascade shadow, no point/spot shadow "
             "atlases, no area lights, SH + sky-LUT indirect. Rebuilds the scene pipeline.",
             [&r](const Args& args) {
                 // A bare query never rebuilds, because the argument test comes first in the
                 // condition. The literal is wrapped in std::string so that the returns of this
                 // lambda share one deduced type.
                 if (!args.empty() && !r.SetLiteSceneShaderAndRebuild(SwitchWordIsOn(args[0])))
                     return std::string("r.scene.lite: scene pipeline rebuild FAILED");
                 // Asks the renderer for its state instead of echoing the argument, so the reply
                 // also serves a bare query.
                 std::string reply = std::string("r.scene.lite = ") + (r.SceneUsesLiteShader() ? "1" : "0");
                 if (!r.SceneUsesBindless()) reply += " (no bindless texturing: full shader in use)";
                 return reply;
             });
    Register("r.viewmode", "Mesh debug view: 0 = lit, 1 = unlit (base colour), 2 = world normals.", [&r](const Args& args) {
        if (!args.empty()) {
            const int32_t mode = ReadLenientInt(args[0]);
            // A mode outside the range falls back to 0 instead of being clamped: 2 stays 2, while
            // 3 and -1 both give 0.
            r.viewMode = mode >= 0 && mode <= 2 ? static_cast<uint32_t>(mode) : 0u;
        }
        return "r.viewmode = " + std::to_string(r.viewMode);
    });
    Register("r.wireframe", "Toggle scene wireframe overlay (0/1).", MakeBoolSettingHandler("r.wireframe", &r.wireframeOverlay));
    Register("r.shadow.cascades",
             "Active sun-shadow cascades (1..4, default 4). Fewer = fewer caster draws; the far range shares the last one.",
             MakeClampedIntHandler("r.shadow.cascades", &r.shadowCascadeCount, 1, 4, "usage: r.shadow.cascades <1..4>"));
    // -1 is a real value here, so it is the lower bound, and the upper bound follows
    // kMeshSlotCount. The usage text is a fixed string, so a change of that count means editing it
    // too.
    Register("r.scene.skipslot",
             "Skip the static-batch draw of one mesh slot (-1 = none, default). See r.cullstats for slot ids.",
             MakeClampedIntHandler("r.scene.skipslot", &r.skippedMeshSlot, -1, static_cast<int32_t>(kMeshSlotCount) - 1,
                                   "usage: r.scene.skipslot <-1..568>"));
    Register("r.scene.draws", "Issue the static-batch scene draws (0/1, default 1). 0 measures the pass's fixed cost.",
             MakeBoolSettingHandler("r.scene.draws", &r.sceneDrawsEnabled));
    Register("r.cullstats", "Toggle per-frame cull/draw stat logging (0/1).", MakeBoolSettingHandler("r.cullstats", &r.cullStatsEnabled));
}

// Works out the rate tiles of a synthetic 64 x 36 image without a device. Each texel gets a rate
// from two inputs, and a tile takes the finest rate among its texels, so one detailed texel keeps
// the whole tile at full rate. Input a grows with y from 20, while b stays 0. Texel rows 0 to 2
// come out as 1x1, rows 3 to 12 as 2x2 and the rest as 4x4, so the four tiles of the top row are
// fine and the other eight are coarse.
VrsSampleMap ComputeVrsSampleMap() {
    // Rates as (width, height) in pixels with their coarseness rank.
    struct Rate {
        // A higher rank is coarser, and 0 means full rate, which the loops use as their signal to
        // stop early.
        int w, h, rank;
    };
    static constexpr Rate kFine{1, 1, 0}, kHalf{2, 2, 2}, kQuarter{4, 4, 4};
    constexpr int kWidth = 64, kHeight = 36, kTile = 16;
    // The limits are inclusive: 50 still gives 1x1 and 150 still gives 2x2.
    auto rateOfA = [](float a) { return a <= 50.0f ? kFine : (a <= 150.0f ? kHalf : kQuarter); };
    auto rateOfB = [](float b) { return b <= 4.0f ? kFine : (b <= 16.0f ? kHalf : kQuarter); };
    VrsSampleMap map;
    // Rounded up so that a partial tile counts: (64 + 15) / 16 gives 4 columns and (36 + 15) / 16
    // gives 3 rows, the last covering only texel rows 32 to 35.
    map.tileColumns = (kWidth + kTile - 1) / kTile;
    map.tileRows = (kHeight + kTile - 1) / kTile;
    for (uint32_t ty = 0; ty < map.tileRows; ++ty) {
        for (uint32_t tx = 0; tx < map.tileColumns; ++tx) {
            // Starts at the coarsest rate, so that texels can only make the tile finer.
            Rate tile = kQuarter;
            // std::min stops the last tile row at the image edge, and the rank test ends the scan
            // once a full-rate texel has settled the tile.
            for (int y = static_cast<int>(ty) * kTile; y < std::min(kHeight, static_cast<int>(ty + 1) * kTile) && tile.rank > 0; ++y) {
                // At y = 16 this is about 188.9, already above the 150 limit, so tile rows 1 and 2
                // hold nothing but 4x4 texels.
                const float a = 20.0f + 380.0f * static_cast<float>(y) / 36.0f;
                const float b = 0.0f;
                for (int x = static_cast<int>(tx) * kTile; x < std::min(kWidth, static_cast<int>(tx + 1) * kTile); ++x) {
                    const Rate fromA = rateOfA(a), fromB = rateOfB(b);
                    // Within a texel the coarser rate wins, the reverse of the rule for a tile.
                    // With b at 0, fromB is always 1x1, so fromA decides.
                    const Rate texel = fromB.rank > fromA.rank ? fromB : fromA;
                    if (texel.rank < tile.rank) tile = texel;
                    // Leaves the x loop only; the condition of the y loop then ends the tile.
                    if (tile.rank == 0) break;
                }
            }
            if (tile.rank != 0) ++map.coarseTiles;
        }
    }
    return map;
}

void RegisterPostCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    const Registrar Register{hostPtr};
    Register("r.taa", "Toggle Temporal Anti-Aliasing (0/1). Default 1.", [&r](const Args& args) {
        if (!args.empty()) {
            r.taaEnabled = SwitchWordIsOn(args[0]);
            // Whatever the history holds is stale once the switch is touched.
            r.taaHistoryValid = false;
        }
        return SwitchReply("r.taa", r.taaEnabled);
    });
    Register("r.taa.sharp", "TAA inline unsharp-mask strength (0.0 = off, ~0.3 default, ~0.6 strong).",
             MakeFloatSettingHandler("r.taa.sharp", &r.taaSharpness, 0.0f), NanArgument::Bounded);
    // These groups take the shared pointer and not this Registrar, and they are registered after
    // the two TAA commands above.
    RegisterImageCommands(r, hostPtr);
    RegisterAtmosphereCommands(r, hostPtr);
    RegisterPathTracerCommands(r, hostPtr);
}

void RegisterFrameCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    const Registrar Register{hostPtr};
    // Captured by reference in the frustum and VRS handlers, so hostPtr must not be null here and
    // the host must be alive when they run.
    RendererCommandHost& host = *hostPtr;
    Register("r.ssao", "Toggle screen-space ambient occlusion (0/1). Default 1.", MakeBoolSettingHandler("r.ssao", &r.ssaoEnabled));
    Register("r.dof", "Toggle depth of field (0/1). Default 0.", MakeBoolSettingHandler("r.dof", &r.dofEnabled));
    Register("r.motionblur", "Toggle motion blur (0/1). Default 0.", MakeBoolSettingHandler("r.motionblur", &r.motionBlurEnabled));
    Register("r.ca", "Toggle chromatic aberration (0/1). Default 0.", MakeBoolSettingHandler("r.ca", &r.chromaticAberrationEnabled));
    Register("r.contactshadows", "Toggle contact shadows (0/1). Default 0.",
             MakeBoolSettingHandler("r.contactshadows", &r.contactShadowsEnabled));
    Register("r.dof.focus", "Depth-of-field focus distance in metres (default 10).",
             MakeFloatSettingHandler("r.dof.focus", &r.dofFocusDistance, 0.01f), NanArgument::Bounded);
    Register("r.dof.range", "Depth-of-field in-focus range in metres (default 5).",
             MakeFloatSettingHandler("r.dof.range", &r.dofFocusRange, 0.01f), NanArgument::Bounded);
    Register("r.debug.ground",
             "Draw a large gray plane at y=-0.5 (0/1). Gives shadows + SSAO + reflections something visible to fall on in the "
             "empty demo.",
             MakeBoolSettingHandler("r.debug.ground", &r.debugGroundEnabled));
    Register("r.ground.plane",
             "Draw the default 100x100 grey ground plane at y=0 (0/1, default 1). Turn off for a game that draws its own "
             "ground, so objects resting at y=0 don't z-fight this plane.",
             MakeBoolSettingHandler("r.ground.plane", &r.groundPlaneEnabled));
    Register("r.debug.frustum",
             "Toggle camera-frustum wireframe debug viz. Captures the current view-projection on enable; the lines stay fixed "
             "in the world as you move the camera, so you can walk around what the camera was looking at.",
             [&r, &host](const Args& args) {
                 if (!args.empty()) {
                     const bool on = SwitchWordIsOn(args[0]);
                     // The matrix is taken only on the step from off to on. Sending 1 again keeps
                     // the old frustum; a new capture needs 0 and then 1.
                     if (on && !r.debugFrustum) r.debugFrustumViewProj = host.LastViewProjection();
                     r.debugFrustum = on;
                 }
                 return SwitchReply("r.debug.frustum", r.debugFrustum);
             });
    // A pure report: arguments are ignored and no setting changes. The map part does not depend on
    // the device, since its inputs are fixed, and reads 4x3 with 8/12 coarse tiles.
    Register("r.vrs", "Report attachment-VRS device support + a sample rate-map distribution.", [&host](const Args&) {
        const VrsSampleMap map = ComputeVrsSampleMap();
        return std::string("r.vrs: device VRS=") + (host.SupportsAttachmentVRS() ? "supported" : "unsupported") +
               ", sample map " + std::to_string(map.tileColumns) + "x" + std::to_string(map.tileRows) +
               ", coarse tiles=" + std::to_string(map.coarseTiles) + "/" + std::to_string(map.tileColumns * map.tileRows);
    });
    Register("r.vrs.enable", "Enable attachment-based VRS on the main mesh pass. 1 = on, 0 = off.", [&r, &host](const Args& args) {
        if (!args.empty()) {
            const bool on = SwitchWordIsOn(args[0]);
            // Tested before the store, so a refusal leaves vrsEnabled as it was. Switching off is
            // accepted on any device.
            if (on && !host.SupportsAttachmentVRS()) return std::string("r.vrs.enable: device does not support attachment VRS");
            r.vrsEnabled = on;
        }
        return SwitchReply("r.vrs.enable", r.vrsEnabled);
    });
    Register("r.vrs.rate", "Uniform VRS rate: 0=1x1 (full), 1=2x2, 2=4x4.", [&r](const Args& args) {
        // A query can show only the stored byte, because the level that produced it is not kept.
        if (args.empty()) return "r.vrs.rate byte = " + std::to_string(r.vrsRate);
        const std::optional<unsigned long> value = ReadUnsignedLong(args[0]);
        // Unreadable text and levels above 2 both become 2, the coarsest rate, so 7 acts like 2
        // and no usage text is returned.
        const uint32_t level = value && *value <= 2 ? static_cast<uint32_t>(*value) : 2u;
        static constexpr uint32_t kRateCode[3] = {0, 5, 10};
        // The setting holds the code and not the level: level 1 stores 5, and the reply is
        // "r.vrs.rate = 1 (rate byte 5)".
        r.vrsRate = kRateCode[level];
        return "r.vrs.rate = " + std::to_string(level) + " (rate byte " + std::to_string(r.vrsRate) + ")";
    });
}

void RegisterReflectionProbeCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    const Registrar Register{hostPtr};
    Register("r.reflection.probe", "Toggle PBR reflection probe (0 = sky-view LUT, 1 = cubemap probe).",
             MakeBoolSettingHandler("r.reflection.probe", &r.reflectionProbesEnabled));
    Register("r.reflection.probe.refresh", "Re-capture the reflection probe (picks up new world entities).", [&r](const Args&) {
        // Only raises a request flag. The reply confirms the request, not a finished capture.
        r.probeCaptureRequested = true;
        LogRendering.Info("Reflection probe refresh requested");
        return std::string("Reflection probe refresh requested");
    });
    // Storing a new count raises no capture request, so r.reflection.probe.refresh has to follow.
    Register("r.reflection.probe.count", "Set active reflection probe count [1..4]. Refresh to recapture.",
             MakeClampedIntHandler("r.reflection.probe.count", &r.reflectionProbeCount, 1, 4,
                                   "usage: r.reflection.probe.count <1..4>"));
    Register("r.reflection.probe.dumpface",
             "Dump probe N face F to PNG. Usage: r.reflection.probe.dumpface <probe> <face> [path]", [&r](const Args& args) {
                 const std::string usage = "usage: r.reflection.probe.dumpface <probe> <face=0..5> [path]";
                 if (args.size() < 2) return usage;
                 const std::optional<int32_t> probe = ReadStrictInt(args[0]), face = ReadStrictInt(args[1]);
                 if (!probe || !face) return usage;
                 // Without a third argument the name is built from the numbers: probe 1 and face 3
                 // give probe_1_face_3.png.
                 const std::string path = args.size() > 2 ? args[2]
                                                          : "probe_" + std::to_string(*probe) + "_face_" +
                                                                std::to_string(*face) + ".png";
                 // The console may come from a remote peer: the file stays below the working
                 // directory.
                 const std::filesystem::path relative(path);
                 // The root tests are separate because on Windows a path with only a drive letter,
                 // or only a leading slash, does not count as absolute although it can leave the
                 // working directory.
                 bool escapes = relative.is_absolute() || relative.has_root_name() || relative.has_root_directory();
                 // Any ".." part is refused, even in a/../b.png, which would end up back inside.
                 for (const std::filesystem::path& part : relative) escapes |= part == "..";
                 if (escapes) {
                     const std::string refusal = "r.reflection.probe.dumpface: " + path + " is outside the working folder";
                     LogRendering.Error("{}", refusal);
                     return refusal;
                 }
                 // A negative index reaches the renderer as a large one, which it refuses.
                 if (!r.CaptureProbeFaceToPNG(static_cast<uint32_t>(*probe), static_cast<uint32_t>(*face), path))
                     return std::string("dump failed (see log)");
                 return "Dumped probe " + std::to_string(*probe) + " face " + std::to_string(*face) + " \u2192 " + path;
             });
    Register("r.reflection.probe.gizmo", "Toggle reflection-probe wireframe gizmo (default 0).",
             MakeBoolSettingHandler("r.reflection.probe.gizmo", &r.reflectionProbeGizmo));
    Register("r.reflection.probe.radius", "Set probe N influence radius. Usage: r.reflection.probe.radius <i> <r>",
             [&r](const Args& args) {
                 const std::string usage = "usage: r.reflection.probe.radius <i> <r>";
                 if (args.size() < 2) return usage;
                 const std::optional<int32_t> index = ReadStrictInt(args[0]);
                 if (!index) return usage;
                 // The bound is fixed at four probes and does not follow the active count, so a
                 // probe can be set up before the count includes it.
                 if (*index < 0 || *index > 3) return std::string("probe index out of range [0..3]");
                 const std::optional<float> radius = ReadReal(args[1]);
                 // A negative radius means nothing: refused rather than stored as the floor.
                 if (!radius || *radius < 0.0f) return usage;
                 // std::max keeps 0.001 for a NaN radius.
                 r.reflectionProbeRadii[*index] = std::max(*radius, 0.001f);
                 return "r.reflection.probe.radius[" + std::to_string(*index) + "] = " + args[1];
             },
             NanArgument::Bounded);
    Register("r.reflection.probe.pos", "Set probe N world position. Usage: r.reflection.probe.pos <i> <x> <y> <z>",
             [&r](const Args& args) {
                 const std::string usage = "usage: r.reflection.probe.pos <i> <x> <y> <z>";
                 if (args.size() < 4) return usage;
                 const std::optional<int32_t> index = ReadStrictInt(args[0]);
                 if (!index) return usage;
                 if (*index < 0 || *index > 3) return std::string("probe index out of range [0..3]");
                 // All three coordinates are read before the store, so one bad word leaves the old
                 // position whole.
                 const std::optional<float> x = ReadReal(args[1]), y = ReadReal(args[2]), z = ReadReal(args[3]);
                 if (!x || !y || !z) return usage;
                 // Moving a probe raises no capture request; r.reflection.probe.refresh does that.
                 r.reflectionProbePositions[*index] = glm::vec3(*x, *y, *z);
                 return "r.reflection.probe.pos[" + std::to_string(*index) + "] = (" + args[1] + ", " + args[2] + ", " +
                        args[3] + ")";
             });
}

} // namespace nyra::rhi
