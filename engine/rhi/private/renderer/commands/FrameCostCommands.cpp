/*
 * Registers console commands that tune what a frame costs or report what it ran. The integer
 * handlers written out here check and store an argument if one is given and then reply with the
 * resulting value, so a call without one is a query. Trace resolution can also act at once, asking
 * the host to rebuild its images; it holds the host weakly and still stores the setting when the
 * host is gone.
 */
#include "rhi/private/renderer/commands/FrameCostCommands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

void RegisterFrameCostCommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& host) {
    RegisterRendererCommand(host, "r.frame.skipunread",
                            "Skip the passes whose output nothing of the frame reads (0/1). Default 1; 0 runs every pass, "
                            "also the cascades under ray-traced shadows and the distance-field GI under RT GI.",
                            MakeBoolSettingHandler("r.frame.skipunread", &r.skipUnreadPasses));
    // The renderer's pass record is read when the command runs, not when it is registered.
    RegisterRendererCommand(host, "r.frame.passes", "List the optional passes the last frame ran and those it skipped as unread.",
                            [&r](const Args&) { return "r.frame.passes: " + DescribeFramePasses(r.GetFramePasses()); });
    RegisterRendererCommand(host, "r.rt.resolution",
                            "Resolution of the RT GI and reflection traces: 1 full, 2 half, 4 quarter of the render size, 0 "
                            "(default) half at r.renderScale 0.75 or more and full below. The scene samples an edge-aware "
                            "upsample; the denoiser runs at the traced resolution.",
                            [&r, weak = std::weak_ptr<RendererCommandHost>(host)](const Args& args) {
                                if (!args.empty()) {
                                    const std::optional<int32_t> value = ReadStrictInt(args[0]);
                                    // Rejects before anything is stored, so 3 or a word leaves the
                                    // setting as it was.
                                    if (!value || (*value != 0 && *value != 1 && *value != 2 && *value != 4))
                                        return std::string("usage: r.rt.resolution <0|1|2|4>");
                                    // Taken before the setting changes, because 0 and an explicit
                                    // value can give the same divisor: going from 0 to 2 at render
                                    // scale 1 stays at half size and rebuilds nothing.
                                    const uint32_t before = r.RTTraceDivisor();
                                    r.rtTraceResolution = static_cast<uint32_t>(*value);
                                    // The traced images are made at their size: rebuilt with the others.
                                    const auto h = weak.lock();
                                    if (h && h->HasSwapchain() && r.RTTraceDivisor() != before) h->ResizeToDisplay();
                                }
                                // Shows the divisor beside the setting, since 0 alone does not
                                // tell which size is in use.
                                return "r.rt.resolution = " + std::to_string(r.rtTraceResolution) + " (divisor " +
                                       std::to_string(r.RTTraceDivisor()) + ")";
                            });
    RegisterRendererCommand(host, "r.composite.variants",
                            "Specialise the composite for the effects that are on (0/1). Default 1: an effect that is off "
                            "costs nothing per pixel; 0 runs one shader that switches every effect per pixel.",
                            MakeBoolSettingHandler("r.composite.variants", &r.compositeVariantsEnabled));
    RegisterRendererCommand(host, "r.cull.gpumin",
                            "Fewest candidates the GPU culls (default 1024); below it the CPU tests the same boxes into the "
                            "same buffers. 0 culls every frame on the GPU.",
                            [&r](const Args& args) {
                                if (!args.empty()) {
                                    const std::optional<int32_t> value = ReadStrictInt(args[0]);
                                    if (!value) return std::string("usage: r.cull.gpumin <0..4096>");
                                    // Clamped while still signed: -5 becomes 0, where casting
                                    // first would turn it into a huge unsigned number and end at
                                    // 4096.
                                    r.gpuCullMinCandidates = static_cast<uint32_t>(std::clamp(*value, 0, 4096));
                                }
                                return "r.cull.gpumin = " + std::to_string(r.gpuCullMinCandidates);
                            });
}

} // namespace nyra::rhi
