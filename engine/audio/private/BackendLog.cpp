/*
 * Trims a backend message and passes it to the engine log by severity.
 */
#include "audio/private/BackendLog.h"

#include <string_view>

#include "core/Log.h"

namespace nyra::audio {

void BackendLogCallback(void*, uint32_t level, const char* message) {
    // A string_view must not be built from null.
    std::string_view text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) return;
    if (level == kBackendLogError || level == kBackendLogWarning) {
        LogAudio.Warn("[OpenAL] {}", text);
    } else if (level == kBackendLogInfo) {
        // Debug and unknown levels match neither branch and are dropped.
        LogAudio.Info("[OpenAL] {}", text);
    }
}

} // namespace nyra::audio
