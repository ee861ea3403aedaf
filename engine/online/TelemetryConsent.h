// The user's answer to "may usage events be recorded?", kept in "telemetry_consent.json" in
// the saved-data folder: {"enabled": <bool>, "type": "telemetryConsent", "version": 1}. A user
// who was never asked (no file, or one that cannot be read) records nothing until they agree
// ("telemetry enable"). Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyra::online {

// dir + "/telemetry_consent.json".
std::string TelemetryConsentPath(std::string_view dir);

// The consent a document holds: true granted, false declined, none when the text is not
// such a document. Only the first JSON value of the text is read. Malformed JSON logs one
// warning naming `pathForLog`; a well-formed document of another shape logs nothing.
std::optional<bool> ParseTelemetryConsent(std::string_view text, std::string_view pathForLog);

// The stored consent of the folder: none when the file is missing or unreadable (a file that
// exists but is not a small regular file logs one warning), or as ParseTelemetryConsent.
std::optional<bool> LoadTelemetryConsent(std::string_view dir);

// Loads the consent and switches the process-wide recorder to it: on only when granted.
// Returns what was loaded.
std::optional<bool> ApplyTelemetryConsent(std::string_view dir);

// Stores the answer (creating the folder), replacing the file atomically. Failures are logged
// and reported to nobody: the recorder's switch is the caller's business.
void SaveTelemetryConsent(std::string_view dir, bool enabled);

} // namespace nyra::online
