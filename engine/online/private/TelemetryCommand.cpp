/*
 * Implements the "telemetry" console command on top of the shared Telemetry instance: switching
 * recording on or off along with the stored consent, recording a manual event, flushing the queue
 * to a file and reporting the state. The saved directory fixed at registration locates both the
 * consent file and the event file.
 */
#include "online/TelemetryCommand.h"

#include <nlohmann/json.hpp>

#include "core/Console.h"
#include "core/Log.h"
#include "online/Telemetry.h"
#include "online/TelemetryConsent.h"

namespace nyra::online {

std::string ExecuteTelemetryCommand(std::string_view savedDir, const std::vector<std::string>& args) {
    Telemetry& telemetry = Telemetry::Get();
    const std::string sub = args.empty() ? std::string("status") : args[0];
    if (sub == "enable" || sub == "disable") {
        const bool enable = sub == "enable";
        // Only enabling is restricted by origin; "disable" is accepted from content too, since it
        // withdraws consent rather than granting it.
        if (enable && core::ConsoleSystem::Get().CurrentOrigin() == core::FileOrigin::Content) {
            // NOTE: a project could otherwise grant, and persist, consent for every later run.
            LogCore.Warn("telemetry enable refused: consent cannot come from a project's start-up commands or scripts");
            return "telemetry enable: refused (consent must be given by the user)";
        }
        telemetry.SetEnabled(enable);
        SaveTelemetryConsent(savedDir, enable);
        return std::string("telemetry ") + (enable ? "enabled" : "disabled") + " (consent persisted)";
    }
    if (sub == "event") {
        if (args.size() < 2) return "usage: telemetry event <name> [category]";
        const std::string& name = args[1];
        const std::string category = args.size() >= 3 ? args[2] : std::string("manual");
        // Events typed by hand go through the same enabled and sampling checks as others, so false
        // here means dropped, not an error. The properties are an empty object.
        const bool recorded = telemetry.Record(name, category, nlohmann::json::object());
        return "event '" + name + "' [" + category + "] " + (recorded ? "recorded" : "dropped (disabled or sampled out)");
    }
    if (sub == "flush") {
        // Read before the flush, because a successful flush empties the queue. With nothing queued
        // Flush succeeds at once and the reply says 0 events.
        const int pending = telemetry.PendingCount();
        const std::string path = std::string(savedDir) + "/Telemetry/events.ndjson";
        if (telemetry.Flush(path)) return "flushed " + std::to_string(pending) + " event(s) to " + path;
        return "flush failed: " + path;
    }
    // Any other subcommand lands here as well, and reading the state changes nothing.
    return std::string("telemetry enabled=") + (telemetry.IsEnabled() ? "true" : "false") + ", " +
           std::to_string(telemetry.PendingCount()) + " event(s) in ring";
}

void RegisterTelemetryCommand(std::string savedDir) {
    core::ConsoleSystem::Get().RegisterCommand("telemetry", kTelemetryCommandHelp,
                                               [dir = std::move(savedDir)](const std::vector<std::string>& args) {
                                                   // The lambda owns its copy of the directory, so the
                                                   // string_view passed on stays valid whenever the
                                                   // command runs.
                                                   return ExecuteTelemetryCommand(dir, args);
                                               });
}

} // namespace nyra::online
