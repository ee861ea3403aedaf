// The console commands that a line from content may never run: a project's start-up commands,
// a render-test scenario's commands, a script's nyra.exec (and any line such a line runs). They
// write, load, list or delete saves, open the save screen, mount content, crash the process or
// send crash reports, reach the network or sign a user in, record telemetry, quit, spawn, or
// take a file path. The user's own lines (typed, --exec) run every command.
//
//   if (core::IsRefusedToContent("save")) ... // true
//   core::MatchesCommandPattern("net.status", "net.*"); // true
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyra::core {

// The command name (the first word of a line) is one content may not run.
bool IsRefusedToContent(std::string_view command);
// The command a console line names (its first word, as the console reads it) when content may
// not run it; none otherwise.
std::optional<std::string> RefusedContentCommand(std::string_view line);

// `name` equals `pattern`, or `pattern` ends in ".*" and `name` is its prefix (dot included)
// followed by at least one more character ("net.*" matches "net.status", not "net").
bool MatchesCommandPattern(std::string_view name, std::string_view pattern);

// The reply a content line gets for a refused command: "refused: 'save' may not run from content
// (only the user's own lines may)".
std::string ContentRefusalReply(std::string_view command);

} // namespace nyra::core
