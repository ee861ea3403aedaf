// Render-test scenario files are outside input: any bytes must load or fail with an error text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/RenderTestConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nyra::app::RenderTestConfig config;
    std::string error;
    const bool ok = nyra::app::RenderTestConfig::Parse(
        std::string_view(reinterpret_cast<const char*>(data), size), "fuzz/scenarios.json", config, error);
    if (!ok && error.empty()) __builtin_trap();
    for (const nyra::app::RenderTestScenario& s : config.scenarios) (void)nyra::app::IsConfinedFileName(s.screenshotName);
    return 0;
}
