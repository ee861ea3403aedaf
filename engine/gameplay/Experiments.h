// A/B experiments: each experiment has weighted variants, and every user gets one variant of
// each by a hash of the user id and the experiment name, so the assignment is the same on
// every run and every machine and nothing is stored. An exposure (the variant a user was
// shown) is reported as the telemetry event "experiment.exposure".
//
//   ExperimentRegistry& experiments = ExperimentRegistry::Instance();
//   experiments.Register({"ui.menu_layout", {{"classic", 1}, {"compact", 1}}});
//   if (auto variant = experiments.GetVariant("ui.menu_layout")) ...
//
// Main thread only; the registry takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nyra {

struct ExperimentVariant {
    std::string name;
    uint32_t weight = 0; // relative share of users; 0 is never assigned
};

struct Experiment {
    std::string name;                        // not empty
    std::vector<ExperimentVariant> variants; // registration order decides who gets which
};

// The telemetry recorder the registry reports exposures through: event name, category and a
// JSON object of properties; true when the event was queued. The engine installs it (telemetry
// belongs to a higher layer); without one every exposure is dropped.
using ExperimentTelemetryHook =
    std::function<bool(std::string_view event, std::string_view category, const nlohmann::json& properties)>;

class ExperimentRegistry {
public:
    // The process-wide registry, created empty on first use.
    static ExperimentRegistry& Instance();

    // Adds the experiment under its name, replacing one of that name; ignored when the name is
    // empty or there are no variants.
    void Register(Experiment experiment);
    // Every registered name, sorted byte-wise ascending.
    std::vector<std::string> Names() const;
    // The variant of the experiment for the user id: none when the id is empty, there is no
    // such experiment or its weights sum to 0.
    std::optional<std::string> GetVariant(std::string_view name, std::string_view userId) const;
    // The same for the registry's user id.
    std::optional<std::string> GetVariant(std::string_view name) const;

    void SetUserId(std::string userId) { m_UserId = std::move(userId); }
    // Empty until the engine sets it.
    const std::string& UserId() const { return m_UserId; }

    // Records "experiment.exposure" in the category "engine" with {"experiment", "variant"};
    // false when telemetry drops it (disabled, sampled out, or no recorder installed).
    bool LogExposure(std::string_view name, std::string_view variant) const;
    void SetTelemetryHook(ExperimentTelemetryHook hook) { m_Telemetry = std::move(hook); }

    // Forgets every experiment and the user id (the recorder stays).
    void Clear();

private:
    std::unordered_map<std::string, Experiment> m_Experiments;
    std::string m_UserId;
    ExperimentTelemetryHook m_Telemetry;
};

// 64-bit FNV-1a over the bytes of the user id, "::" and the experiment name.
uint64_t ExperimentHash(std::string_view userId, std::string_view name);

// The reply of the console command "experiment" for its argument words: status (no words or an
// unknown subcommand), "variant <name>", "assign <name> <uid>". Nothing is changed and no
// exposure is logged.
std::string RunExperimentCommand(const ExperimentRegistry& registry, const std::vector<std::string>& args);
// Registers "experiment" with the console, answering for ExperimentRegistry::Instance().
void RegisterExperimentCommand();

} // namespace nyra
