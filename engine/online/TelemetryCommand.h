// The "telemetry" console command: shows the recorder's state, records a test event, writes
// the queue to disk and changes the user's consent, persisting it at once. Main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nyra::online {

inline constexpr const char* kTelemetryCommandHelp = "Telemetry. Usage: telemetry | enable | disable | event <name> [category] | flush";

// The reply to "telemetry" with these words (the command name excluded), for the saved-data
// folder `savedDir`: "enable", "disable", "event <name> [category]", "flush", and the status
// for anything else. "enable" from a line of content origin (a project's start-up commands,
// scripts) is refused: consent is the user's to give.
std::string ExecuteTelemetryCommand(std::string_view savedDir, const std::vector<std::string>& args);

// Registers "telemetry" with the console for that saved-data folder (replacing an earlier one).
void RegisterTelemetryCommand(std::string savedDir);

} // namespace nyra::online
