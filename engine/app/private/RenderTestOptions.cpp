#include "app/RenderTestOptions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/Files.h"

namespace nyra::app {

namespace {

// The switches that decide what a render test draws and how large; never a path, a network
// peer or a mode.
constexpr std::string_view kFileOptions[] = {"apple-caps", "window", "software-defaults", "mobile-tier"};

// The name of a command-line argument ("--name", "--name=value", "-name"), or "".
std::string_view OptionName(std::string_view argument) {
    if (argument.size() < 2 || argument[0] != '-') return {};
    argument.remove_prefix(argument[1] == '-' ? 2 : 1);
    return argument.substr(0, argument.find('='));
}

} // namespace

bool IsRenderTestFileOption(std::string_view name) {
    return std::find(std::begin(kFileOptions), std::end(kFileOptions), name) != std::end(kFileOptions);
}

RenderTestFileOptions ReadRenderTestFileOptions(const std::string& path, const std::vector<std::string>& given) {
    RenderTestFileOptions out;
    const std::optional<std::string> text = core::ReadWholeFile(path);
    if (!text) return out;
    const nlohmann::json root = nlohmann::json::parse(*text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return out;
    const auto options = root.find("options");
    if (options == root.end()) return out;
    if (!options->is_object()) {
        out.notes.push_back({true, "render-test: \"options\" must be an object of option names; ignored"});
        return out;
    }
    for (const auto& item : options->items()) {
        // Plain references, not a structured binding: a lambda below reads the name (C++20 lets
        // lambdas capture bindings, clang 14 does not yet).
        const std::string& name = item.key();
        const nlohmann::json& value = item.value();
        if (!IsRenderTestFileOption(name)) {
            out.notes.push_back({true, "render-test: option \"" + name + "\" cannot be set by a scenario file; ignored"});
            continue;
        }
        const bool onCommandLine = std::any_of(given.begin() + std::min<size_t>(given.size(), 1), given.end(),
                                               [&](const std::string& a) { return OptionName(a) == name; });
        if (onCommandLine) {
            out.notes.push_back({false, "render-test: --" + name + " from the command line, not the scenario file"});
            continue;
        }
        std::string argument;
        if (value.is_boolean()) {
            if (!value.get<bool>()) continue;
            argument = "--" + name;
        } else if (value.is_string()) {
            argument = "--" + name + "=" + value.get<std::string>();
        } else {
            out.notes.push_back({true, "render-test: option \"" + name + "\" must be true, false or a string; ignored"});
            continue;
        }
        out.notes.push_back({false, "render-test: " + argument + " from the scenario file"});
        out.arguments.push_back(std::move(argument));
    }
    return out;
}

} // namespace nyra::app
