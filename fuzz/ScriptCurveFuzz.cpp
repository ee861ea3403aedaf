// Feeds arbitrary bytes to the reader of the curve files scripts evaluate: it must never throw
// or crash, accepted keys are sorted by time, and evaluation of what it accepts is safe.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scripting/ScriptDataFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nyra::CurveAsset curves;
    std::string error;
    const auto status =
        nyra::scripting::ParseCurveFile(std::string_view(reinterpret_cast<const char*>(data), size), curves, error);
    if (status != nyra::scripting::DataFileStatus::Ok) return 0;
    for (const nyra::Curve& curve : curves.curves) {
        for (size_t i = 1; i < curve.keys.size(); ++i)
            if (curve.keys[i].time < curve.keys[i - 1].time) std::abort();
        for (float t : {-1.0f, 0.0f, 0.5f, 1e9f}) (void)curves.Evaluate(t, curve.name);
    }
    return 0;
}
