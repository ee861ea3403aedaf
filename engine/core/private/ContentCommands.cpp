/*
 * Decides which console commands a line from content may run. RefusedContentCommand checks a whole
 * line, split by the console's own Tokenize so both see the same name, while
 * ConsoleSystem::ExecuteCommand asks IsRefusedToContent before it looks up a handler.
 */
#include "core/ContentCommands.h"

#include <vector>

#include "core/Console.h"

namespace nyra::core {
namespace {

// NOTE: one list for every content line, scripts' included: a command added here is refused
// to all of them at once.
constexpr std::string_view kRefusedToContent[] = {
    "exec",      "save",     "load",          "saves", "savedel",  "screen.saveload",
    "dlc.*",     "crash.*",  "online",        "telemetry", "net.*", "quit",
    "seq.play",  "seq.stop", "r.worldstream", "r.vsm.testcaster.loadtex", "spawn",
};

} // namespace

bool MatchesCommandPattern(std::string_view name, std::string_view pattern) {
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        // Drops the star but keeps the dot: "dlc.*" gives "dlc.", so "dlc.list" matches, while
        // "dlc" and "dlc." do not.
        const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
        return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
    }
    return name == pattern;
}

bool IsRefusedToContent(std::string_view command) {
    for (const std::string_view refused : kRefusedToContent)
        if (MatchesCommandPattern(command, refused)) return true;
    return false;
}

std::optional<std::string> RefusedContentCommand(std::string_view line) {
    std::string name;
    std::vector<std::string> args;
    ConsoleSystem::Tokenize(line, name, args);
    // A blank line has no command to refuse, so it gives the same empty result as an allowed one.
    if (name.empty() || !IsRefusedToContent(name)) return std::nullopt;
    return name;
}

std::string ContentRefusalReply(std::string_view command) {
    return "refused: '" + std::string(command) + "' may not run from content (only the user's own lines may)";
}

} // namespace nyra::core
