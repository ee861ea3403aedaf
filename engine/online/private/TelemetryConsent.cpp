/*
 * Stores the user's telemetry choice as a small JSON document and applies it to the shared
 * Telemetry instance. Loading reads a size-limited file, then parses and checks it; applying turns
 * the result into the enabled flag. Three outcomes are kept apart throughout: agreed, refused, and
 * no usable answer, which is nullopt.
 */
#include "online/TelemetryConsent.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/Files.h"
#include "core/Log.h"
#include "online/Telemetry.h"

namespace nyra::online {
namespace {
// The document is a few dozen bytes; anything larger is not one of ours.
constexpr uint64_t kMaxConsentBytes = 64 * 1024;
} // namespace

std::string TelemetryConsentPath(std::string_view dir) {
    std::string path(dir);
    path += "/telemetry_consent.json";
    return path;
}

// Returns a value only for an object with the right type tag and a boolean "enabled"; everything
// else is nullopt, not false, so a damaged file is not mistaken for a refusal. Empty text fails to
// parse and takes the catch path.
std::optional<bool> ParseTelemetryConsent(std::string_view text, std::string_view pathForLog) {
    nlohmann::json document;
    try {
        // One value from the start; whatever follows it is not examined.
        std::istringstream in{std::string(text)};
        in >> document;
    } catch (const nlohmann::json::exception& e) {
        LogCore.Warn("LoadTelemetryConsent: parse '{}' failed: {} — treating as never-asked", pathForLog, e.what());
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const auto type = document.find("type");
    // The order matters: find may return end, and get_ref throws if the value is not a string,
    // outside the try block above.
    if (type == document.end() || !type->is_string() || type->get_ref<const std::string&>() != "telemetryConsent") {
        return std::nullopt;
    }
    const auto enabled = document.find("enabled");
    // No conversion is attempted: "enabled": 1 or "enabled": "true" counts as no answer.
    if (enabled == document.end() || !enabled->is_boolean()) return std::nullopt;
    return enabled->get<bool>();
}

std::optional<bool> LoadTelemetryConsent(std::string_view dir) {
    const std::string path = TelemetryConsentPath(dir);
    core::FileReadError error = core::FileReadError::None;
    const std::optional<std::string> text = core::ReadWholeFile(path, kMaxConsentBytes, &error);
    if (!text) {
        // A missing file is the usual never-asked case and says nothing.
        if (error != core::FileReadError::CannotOpen) {
            LogCore.Warn("LoadTelemetryConsent: '{}' {} — treating as never-asked", path, core::FileReadErrorText(error));
        }
        return std::nullopt;
    }
    return ParseTelemetryConsent(*text, path);
}

std::optional<bool> ApplyTelemetryConsent(std::string_view dir) {
    const std::optional<bool> consent = LoadTelemetryConsent(dir);
    // No answer switches recording off, just as a refusal does. The optional itself is returned so
    // that the caller can still tell the two apart.
    Telemetry::Get().SetEnabled(consent.value_or(false));
    return consent;
}

void SaveTelemetryConsent(std::string_view dir, bool enabled) {
    std::error_code ec;
    // An existing directory is not an error here. The error_code overload reports failure through
    // ec, and then nothing is written.
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    if (ec) {
        LogCore.Error("SaveTelemetryConsent: mkdir '{}' failed: {}", dir, ec.message());
        return;
    }
    // The "type" text must match the one ParseTelemetryConsent compares with, or saved answers
    // would load as never-asked. The parser does not read "version".
    const nlohmann::json document = {{"type", "telemetryConsent"}, {"version", 1}, {"enabled", enabled}};
    const std::string path = TelemetryConsentPath(dir);
    // Through a temporary file: a crash mid-write never leaves half a document.
    if (!core::WriteFileAtomic(path, document.dump(2))) LogCore.Error("SaveTelemetryConsent: open '{}' failed", path);
}

} // namespace nyra::online
