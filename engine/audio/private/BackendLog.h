// The audio backend's own messages (OpenAL device and mixer, libsndfile decoder) into the
// engine log, category Audio, as "[OpenAL] message". Any thread.
#pragma once

#include <cstdint>

namespace nyra::audio {

// Message levels, most severe first.
enum BackendLogLevel : uint32_t {
    kBackendLogError = 1,
    kBackendLogWarning = 2,
    kBackendLogInfo = 3,
    kBackendLogDebug = 4,
};

// Trailing line feeds and carriage returns are dropped and an empty message is not logged.
// Errors and warnings log at Warn, info at Info, debug not at all. `userData` is unused; a
// null message counts as empty.
void BackendLogCallback(void* userData, uint32_t level, const char* message);

} // namespace nyra::audio
