// The telemetry consent file from arbitrary bytes: the reader never throws or fails, and it
// reports a consent only for an object whose "type" is "telemetryConsent" and whose "enabled"
// is a boolean, with that boolean.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "online/TelemetryConsent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<bool> consent = nyra::online::ParseTelemetryConsent(text, "fuzz");
    if (!consent) return 0;
    // A consent was read: the first value of the text must say exactly that.
    nlohmann::json document;
    std::istringstream in(text);
    try {
        in >> document;
    } catch (const nlohmann::json::exception&) {
        std::abort();
    }
    if (!document.is_object()) std::abort();
    if (document.value("type", std::string()) != "telemetryConsent") std::abort();
    const auto enabled = document.find("enabled");
    if (enabled == document.end() || !enabled->is_boolean() || enabled->get<bool>() != *consent) std::abort();
    return 0;
}
