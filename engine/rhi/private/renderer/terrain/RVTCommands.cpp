/*
 * Gives the console its hold on the virtual-texture page cache and logs that cache's statistics.
 * InitializeRVT creates or resets the cache and then registers handlers that hold the renderer by
 * reference, which is why they are tied to the host's lifetime through a weak pointer. The two
 * page commands run a complete cache batch before they reply, so their counts already include the
 * request. TickRVTStats shares its interval with the visualize command: the command sets it and
 * the tick counts calls against it.
 */
#include "rhi/private/renderer/terrain/RVTCommands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/RendererCommandHost.h"
#include "rhi/private/renderer/terrain/RVTFeedback.h"

namespace nyra::rhi {
namespace {

using Args = std::vector<std::string>;

// Runs the handler only while the renderer's host lives, its arguments checked.
void Register(const std::weak_ptr<RendererCommandHost>& host, const char* name, const char* description,
              core::ConsoleHandler handler) {
    RegisterRendererCommand(host, name, description, std::move(handler));
}

// Both coordinates as strict integers, or nothing (the caller answers its usage text).
bool ReadPage(const Args& args, uint16_t& x, uint16_t& y) {
    // Two arguments are the minimum; further ones are ignored. On failure x and y are left as they
    // were.
    if (args.size() < 2) return false;
    const auto px = ReadStrictInt(args[0]);
    const auto py = ReadStrictInt(args[1]);
    if (!px || !py) return false;
    x = static_cast<uint16_t>(*px);
    y = static_cast<uint16_t>(*py);
    return true;
}

// The format must hold four unsigned conversions, in the order page x, page y, resident pages,
// free slots. Replies longer than 159 characters are cut off by snprintf.
std::string PageReply(const char* format, uint16_t x, uint16_t y, const RVTResidency& rvt) {
    char buffer[160];
    std::snprintf(buffer, sizeof(buffer), format, unsigned{x}, unsigned{y}, rvt.cache.residentCount,
                  static_cast<unsigned>(rvt.cache.FreeSlotCount()));
    return buffer;
}

} // namespace

void InitializeRVT(Renderer& r, const std::shared_ptr<RendererCommandHost>& hostPtr) {
    // A second call keeps the same object, so the pointer held by the cache's callbacks stays
    // valid, and resets its contents below.
    if (!r.rvt) r.rvt = std::make_unique<RVTResidency>();
    RVTResidency& rvt = *r.rvt;
    // No fill is passed, and Initialize stores the empty one. InitializeRVTGpu must therefore run
    // after this call, or the hook it installs is lost and pages never get texels.
    rvt.Initialize(r.RVTAtlasSize());
    const uint32_t slots = rvt.SlotsPerRow() * rvt.SlotsPerRow();
    LogRendering.Info("RVTContext initialized: pageTable {}x{}, atlas {}x{} ({} slots of {}px)", kRVTPageTableDim,
                      kRVTPageTableDim, rvt.AtlasSize(), rvt.AtlasSize(), slots, kRVTPageSize);

    const std::weak_ptr<RendererCommandHost> host = hostPtr;
    Register(host, "r.rvt.feedback.demo",
             "Write a single encoded page request into the feedback staging buffer + drain it through "
             "ProcessRVTFeedback. Demos the A3a consumer chain before A3b wires the real terrain.frag MRT writes + "
             "per-frame readback.",
             [&r](const Args& args) -> std::string {
                 const std::string usage = "usage: r.rvt.feedback.demo <pageX> <pageY>";
                 if (args.size() < 2) return usage;
                 // The pointer is null until CreateRVTFeedback succeeds, and again after
                 // DestroyRVTFeedback. Testing it here comes before the write below.
                 if (!r.rvtFeedbackMapped) return "r.rvt.feedback.demo: feedback infra not initialised";
                 uint16_t x = 0, y = 0;
                 if (!ReadPage(args, x, y)) return usage;
                 uint32_t& texel = r.rvtFeedbackMapped[0];
                 // Encodes the page as a feedback texel of mip 0 and id 0: page (3, 5) becomes
                 // 0xFF000503. Each coordinate has 8 bits here, enough for the 256 pages of a
                 // table side.
                 texel = 0xFF000000u | (y & 0xFFu) << 8 | (x & 0xFFu);
                 r.rvt->ProcessFeedback(&texel, 1);
                 // The texel belongs to the first read-back buffer, so the made-up request is
                 // wiped once it has been handled.
                 texel = 0;
                 return PageReply("r.rvt.feedback.demo: requested (%u, %u); resident=%u free=%u", x, y, *r.rvt);
             });
    Register(host, "r.rvt.request",
             "Force-request an RVT page by virtual coords (x y). Demo of the A1+A2 producer+sampler chain before A3 "
             "wires the real feedback round-trip.",
             [&r](const Args& args) -> std::string {
                 uint16_t x = 0, y = 0;
                 if (!ReadPage(args, x, y)) return "usage: r.rvt.request <pageX> <pageY>";
                 // The leading zeros are id and mip: the command asks for pages of the finest mip
                 // only.
                 r.rvt->Request({0, 0, x, y});
                 return PageReply("r.rvt.request: page (%u, %u) requested; resident=%u free=%u", x, y, *r.rvt);
             });
    Register(host, "r.rvt.enabled", "Toggle RVT sampling in terrain.frag (0=splatmap blend, 1=RVT). Default 0.",
             MakeBoolSettingHandler("r.rvt.enabled", &r.rvtSamplingEnabled));
    Register(host, "r.lightmap.enabled",
             "C1h: toggle baked-lightmap multiply in triangle_bindless.frag (0=fall back to SH/Dfgi/RT-GI, "
             "1=lightmap_baker output). Default 0.",
             MakeBoolSettingHandler("r.lightmap.enabled", &r.lightmapEnabled));
    Register(host, "r.rvt.stats", "Print RVT residency stats (resident / pending / free slots).",
             [&r](const Args&) -> std::string {
                 char buffer[128];
                 std::snprintf(buffer, sizeof(buffer), "r.rvt.stats: resident=%u pending=%u free=%u",
                               r.rvt->cache.residentCount, static_cast<unsigned>(r.rvt->cache.pending.size()),
                               static_cast<unsigned>(r.rvt->cache.FreeSlotCount()));
                 return buffer;
             });
    Register(host, "r.rvt.invalidate", "Invalidate the RVT cache (drops all resident pages).",
             [&r](const Args&) -> std::string {
                 r.rvt->Invalidate();
                 return "r.rvt.invalidate: cache cleared";
             });
    Register(host, "r.rvt.visualize",
             "Set RVT stats log cadence in frames (0 = off). When non-zero, Renderer logs r.rvt.stats every N frames "
             "so the producer / sampler / feedback loop can be observed without opening the editor. Default 0.",
             [&r](const Args& args) -> std::string {
                 // Without an argument the command only reports the current interval. Negative
                 // input becomes 0, which switches the log off, instead of wrapping to a huge
                 // unsigned interval.
                 if (!args.empty()) r.rvtStatsLogInterval = static_cast<uint32_t>(std::max(ReadLenientInt(args[0]), 0));
                 char buffer[96];
                 std::snprintf(buffer, sizeof(buffer), "r.rvt.visualize = %u (frames per log)", r.rvtStatsLogInterval);
                 return buffer;
             });
}

void TickRVTStats(Renderer& r, uint32_t pendingFeedback) {
    // While the log is off the counter stands still, so switching it on again resumes from the old
    // count.
    if (r.rvtStatsLogInterval == 0 || !r.rvt) return;
    // With an interval of 3, two calls return here and the third logs and starts again from 0.
    if (++r.rvtStatsFrameCounter < r.rvtStatsLogInterval) return;
    r.rvtStatsFrameCounter = 0;
    LogRendering.Info("RVT visualize: resident={} pending={} free={} pendingFb={}", r.rvt->cache.residentCount,
                      r.rvt->cache.pending.size(), r.rvt->cache.FreeSlotCount(), pendingFeedback);
}

} // namespace nyra::rhi
