/*
 * Assigns users to weighted experiment variants without storing the result: the user id and
 * experiment name are hashed, and the hash modulo the sum of the weights picks a variant, so the
 * same inputs and registered variants give the same answer. Register fills the map that the
 * lookups read. Looking up a variant reports nothing; a caller that shows one calls LogExposure
 * itself, which hands the event to the telemetry callback. The console command wraps the same
 * lookups as text.
 */
#include "gameplay/Experiments.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/Console.h"

namespace nyra {

namespace {
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Takes the running hash as a parameter, so chained calls give the same value as one call over the
// joined bytes.
uint64_t Fnv1a(uint64_t h, std::string_view bytes) {
    for (const char c : bytes) {
        // Without the cast, a byte above 127 would sign-extend where char is signed and change the
        // hash between platforms.
        h ^= static_cast<uint8_t>(c);
        h *= kFnvPrime;
    }
    return h;
}
} // namespace

ExperimentRegistry& ExperimentRegistry::Instance() {
    static ExperimentRegistry registry;
    return registry;
}

// An experiment without a name or variants is dropped silently; a repeated name replaces the
// earlier experiment.
void ExperimentRegistry::Register(Experiment experiment) {
    if (experiment.name.empty() || experiment.variants.empty()) return;
    std::string key = experiment.name;
    m_Experiments.insert_or_assign(std::move(key), std::move(experiment));
}

std::vector<std::string> ExperimentRegistry::Names() const {
    std::vector<std::string> names;
    names.reserve(m_Experiments.size());
    for (const auto& [name, experiment] : m_Experiments) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// Changing the order of the parts or the separator would move existing users to other variants.
uint64_t ExperimentHash(std::string_view userId, std::string_view name) {
    return Fnv1a(Fnv1a(Fnv1a(kFnvOffset, userId), "::"), name);
}

// With weights 1 and 3 the sum is 4: a remainder of 0 gives the first variant, 1 to 3 the second.
std::optional<std::string> ExperimentRegistry::GetVariant(std::string_view name, std::string_view userId) const {
    if (userId.empty()) return std::nullopt;
    const auto it = m_Experiments.find(std::string(name));
    if (it == m_Experiments.end()) return std::nullopt;
    const std::vector<ExperimentVariant>& variants = it->second.variants;
    uint64_t sum = 0;
    for (const ExperimentVariant& v : variants) sum += v.weight;
    // Also keeps the modulo below from dividing by zero.
    if (sum == 0) return std::nullopt;
    const uint64_t r = ExperimentHash(userId, name) % sum;
    // A variant owns the values [total before it, total after it): a weight of 0 owns none.
    uint64_t total = 0;
    for (const ExperimentVariant& v : variants) {
        total += v.weight;
        if (r < total) return v.name;
    }
    // The last total equals sum and r is below sum, so the loop has already returned by here.
    return variants.back().name;
}

std::optional<std::string> ExperimentRegistry::GetVariant(std::string_view name) const {
    return GetVariant(name, m_UserId);
}

bool ExperimentRegistry::LogExposure(std::string_view name, std::string_view variant) const {
    if (!m_Telemetry) return false;
    const nlohmann::json properties = {{"experiment", std::string(name)}, {"variant", std::string(variant)}};
    return m_Telemetry("experiment.exposure", "engine", properties);
}

void ExperimentRegistry::Clear() {
    m_Experiments.clear();
    m_UserId.clear();
}

std::string RunExperimentCommand(const ExperimentRegistry& registry, const std::vector<std::string>& args) {
    const std::string sub = args.empty() ? "status" : args[0];
    if (sub == "variant") {
        if (args.size() < 2) return "usage: experiment variant <name>";
        if (auto v = registry.GetVariant(args[1])) return args[1] + " -> " + *v;
        return "unassigned (unknown experiment or no uid)";
    }
    if (sub == "assign") {
        if (args.size() < 3) return "usage: experiment assign <name> <uid>";
        if (auto v = registry.GetVariant(args[1], args[2])) return args[1] + "[" + args[2] + "] -> " + *v;
        return "unassigned (unknown experiment or empty uid)";
    }
    const std::vector<std::string> names = registry.Names();
    if (names.empty()) return "no experiments registered";
    std::string reply = "uid: " + registry.UserId() + "\nexperiments:\n";
    for (const std::string& name : names) {
        // With no user id set, each experiment shows as unassigned.
        reply += "  " + name + " -> " + registry.GetVariant(name).value_or("(unassigned)") + "\n";
    }
    return reply;
}

void RegisterExperimentCommand() {
    core::ConsoleSystem::Get().RegisterCommand(
        "experiment", "A/B experiments. Usage: experiment | variant <name> | assign <name> <uid>",
        [](const std::vector<std::string>& args) { return RunExperimentCommand(ExperimentRegistry::Instance(), args); });
}

} // namespace nyra
