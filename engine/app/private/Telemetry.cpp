/*
 * Hands out one function-local recorder whose Record ignores its arguments and returns false.
 */
#include "app/private/Telemetry.h"

namespace nyra::app {

Telemetry& Telemetry::Get() {
    static Telemetry telemetry;
    return telemetry;
}

bool Telemetry::Record(std::string_view, std::string_view, const nlohmann::json&) { return false; }

} // namespace nyra::app
