// Telemetry as start-up and the experiments reach it while the telemetry recorder is not part
// of this build: the process-wide recorder drops every event. Main thread only.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace nyra::app {

class Telemetry {
public:
    // The process-wide recorder, created on first use.
    static Telemetry& Get();

    // Queues the event (name, category, JSON object of properties) when telemetry is enabled
    // and the event's sample rate keeps it; true when queued. Nothing is recorded here: false.
    bool Record(std::string_view event, std::string_view category, const nlohmann::json& properties);
};

} // namespace nyra::app
