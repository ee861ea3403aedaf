/*
 * Registers the console commands that tune the probe-volume GI and stores what they read in
 * Renderer. A handler turns its words into numbers, bounds them where the setting has a range,
 * stores them and builds its reply from the stored value, so the user sees the bounded result and
 * not the typed one. Called without arguments, a handler changes nothing and only reports. The
 * main switch takes another path through MakeRebindingSwitch, since a change there also needs an
 * idle device and a pending rebind. The handlers keep references and pointers into the Renderer,
 * which must therefore outlive them.
 */
#include "rhi/private/renderer/commands/GICommands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/commands/RendererCommands.h"
#include "rhi/private/renderer/gi/GIMath.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

namespace {

std::string VectorReply(const char* name, const glm::vec3& v) {
    return std::string(name) + " = " + FormatReal(v.x) + " " + FormatReal(v.y) + " " + FormatReal(v.z);
}

// The first `count` arguments as numbers, or empty when any cannot be read.
template <size_t N>
std::optional<std::array<float, N>> ReadReals(const Args& args, size_t count) {
    // Entries from count up to N stay 0. The caller must keep count within both N and args.size(),
    // as neither is checked here.
    std::array<float, N> values{};
    for (size_t i = 0; i < count; ++i) {
        const std::optional<float> v = ReadReal(args[i]);
        if (!v) return std::nullopt;
        values[i] = *v;
    }
    return values;
}

// r.ddgi: a change re-points environment binding 7; the device goes idle now, the binding is
// rewritten by the next BeginFrame after its fence wait.
core::ConsoleHandler MakeRebindingSwitch(Renderer& r, RendererCommandHost& host, std::string name, bool* setting) {
    // The name is moved into the handler, but r, host and setting are held by reference or pointer
    // and must stay alive as long as the command can run.
    return [&r, &host, name = std::move(name), setting](const Args& args) {
        if (!args.empty()) {
            const bool on = SwitchWordIsOn(args[0]);
            // Only a real change pays for the idle wait: repeating "r.ddgi 1" while it is already
            // on just replies.
            if (on != *setting) {
                *setting = on;
                host.WaitDeviceIdle();
                r.giOutputRebindPending = true;
            }
        }
        return SwitchReply(name, *setting);
    };
}

} // namespace

void RegisterDDGICommands(Renderer& r, const std::shared_ptr<RendererCommandHost>& host) {
    RegisterRendererCommand(host, "r.ddgi", "Toggle DDGI probe-volume GI (replaces the per-pixel RT GI trace). Default 0.",
                            MakeRebindingSwitch(r, *host, "r.ddgi", &r.ddgiEnabled));
    RegisterRendererCommand(host, "r.ddgi.blend", "DDGI per-frame new-estimate weight [0..1] (default 0.30).",
                            [&r](const Args& args) -> std::string {
                                if (!args.empty()) {
                                    const std::optional<float> v = ReadReal(args[0]);
                                    // NOTE: a NaN weight would turn every probe NaN for good, so
                                    // it is refused like an unreadable number.
                                    if (!v || std::isnan(*v)) return "usage: r.ddgi.blend <0..1>";
                                    // A weight outside the range is pulled in and not refused: 1.5
                                    // stores 1 and -0.2 stores 0.
                                    r.ddgiBlend = std::clamp(*v, 0.0f, 1.0f);
                                }
                                return "r.ddgi.blend = " + FormatReal(r.ddgiBlend);
                            }, NanArgument::Bounded);
    RegisterRendererCommand(host, "r.ddgi.origin", "DDGI probe-grid origin (corner probe) <x> <y> <z>.",
                            [&r](const Args& args) -> std::string {
                                // One or two words are not an error here: the origin stays as it
                                // is and the reply shows the current one.
                                if (args.size() >= 3) {
                                    const auto v = ReadReals<3>(args, 3);
                                    if (!v) return "usage: r.ddgi.origin <x> <y> <z>";
                                    // Stored only once all three words have been read, so a bad z
                                    // cannot leave a half-changed origin.
                                    r.ddgiOrigin = glm::vec3((*v)[0], (*v)[1], (*v)[2]);
                                }
                                return VectorReply("r.ddgi.origin", r.ddgiOrigin);
                            });
    RegisterRendererCommand(host, "r.ddgi.spacing", "DDGI probe spacing in metres: <s> uniform, or <x> <y> <z>.",
                            [&r](const Args& args) -> std::string {
                                if (!args.empty()) {
                                    // Words after the third are ignored, which also keeps count
                                    // within the three slots of ReadReals.
                                    const size_t count = std::min<size_t>(args.size(), 3);
                                    const auto v = ReadReals<3>(args, count);
                                    if (!v) return "usage: r.ddgi.spacing <s>|<x> <y> <z>";
                                    // A missing component falls back to the first: "2" gives 2 2
                                    // 2, and "2 3" gives 2 3 2.
                                    const float a = (*v)[0], b = count >= 2 ? (*v)[1] : a, c = count >= 3 ? (*v)[2] : a;
                                    // std::max keeps the bound for a NaN component.
                                    const auto bound = [](float s) { return std::isnan(s) ? kDDGIMinSpacing : std::max(s, kDDGIMinSpacing); };
                                    // Each axis is held at kDDGIMinSpacing or more, so zero,
                                    // negative and NaN spacings all end up at that minimum.
                                    r.ddgiSpacing = glm::vec3(bound(a), bound(b), bound(c));
                                }
                                return VectorReply("r.ddgi.spacing", r.ddgiSpacing);
                            }, NanArgument::Bounded);
    RegisterRendererCommand(host, "r.ddgi.relocate", "Toggle DDGI probe relocation (nudge probes out of geometry). Default 1.",
                            MakeBoolSettingHandler("r.ddgi.relocate", &r.ddgiRelocate));
    RegisterRendererCommand(host, "r.ddgi.glossy", "Toggle glossy DDGI (probe-volume specular reflections). Default 0.",
                            MakeBoolSettingHandler("r.ddgi.glossy", &r.ddgiGlossy));
}

} // namespace nyra::rhi
