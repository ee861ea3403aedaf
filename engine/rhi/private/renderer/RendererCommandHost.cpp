#include "rhi/private/renderer/RendererCommandHost.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"

namespace nyra::rhi {

using Args = std::vector<std::string>;

core::ConsoleHandler MakeBoolSettingHandler(std::string name, bool* setting) {
    return [name = std::move(name), setting](const Args& args) {
        if (!args.empty()) *setting = SwitchWordIsOn(args[0]);
        return SwitchReply(name, *setting);
    };
}

core::ConsoleHandler MakeFloatSettingHandler(std::string name, float* setting, float minimum) {
    return [name = std::move(name), setting, minimum](const Args& args) {
        if (!args.empty()) {
            const std::optional<float> value = ReadReal(args[0]);
            if (!value) return "usage: " + name + " <float>";
            // std::max keeps the minimum for a NaN value (the comparison is false).
            *setting = std::isnan(*value) ? minimum : std::max(*value, minimum);
        }
        return name + " = " + FormatReal(*setting);
    };
}

void RegisterRendererCommand(const std::weak_ptr<RendererCommandHost>& host, const char* name, const char* description,
                             core::ConsoleHandler handler, NanArgument nan) {
    core::ConsoleSystem::Get().RegisterCommand(
        name, description,
        [weak = host, name = std::string(name), handler = std::move(handler), nan](const Args& args) {
            if (weak.expired()) return name + ": no renderer";
            // Settings reach the GPU as they are stored: a non-finite one turns whatever
            // reads it black or white, so no handler ever sees one.
            if (const std::string* word = core::FirstNonFiniteArgument(args, nan == NanArgument::Bounded)) {
                const std::string reply = name + ": " + *word + " is not a finite number";
                LogRendering.Warn("{}; nothing changed", reply);
                return reply;
            }
            return handler(args);
        });
}

} // namespace nyra::rhi
