// The backend's messages in the engine log: trimming and levels.
#include "audio/private/BackendLog.h"

#include <gtest/gtest.h>

#include "core/Log.h"
#include "support/TestSupport.h"

namespace nyra::audio {
namespace {

TEST(AudioBackendLog, TrimsLineEndsAndMapsLevels) {
    struct Case {
        uint32_t level;
        const char* message;
        const char* expected;  // null: nothing is logged
        uint8_t logLevel;
    };
    const Case cases[] = {
        {kBackendLogError, "device lost\r\n", "[OpenAL] device lost", static_cast<uint8_t>(LogLevel::Warn)},
        {kBackendLogWarning, "underrun\n\r\n\r", "[OpenAL] underrun", static_cast<uint8_t>(LogLevel::Warn)},
        {kBackendLogInfo, "Device 'x' (48000 Hz)", "[OpenAL] Device 'x' (48000 Hz)", static_cast<uint8_t>(LogLevel::Info)},
        // An inner line break is kept, escaped as every logged value's: the line stays one line.
        {kBackendLogInfo, "two\nlines\n", "[OpenAL] two\\nlines", static_cast<uint8_t>(LogLevel::Info)},
        {kBackendLogError, "\r\n\n", nullptr, 0},
        {kBackendLogWarning, "", nullptr, 0},
        {kBackendLogWarning, nullptr, nullptr, 0},
        {kBackendLogDebug, "mixer details", nullptr, 0},
        {9, "unknown level", nullptr, 0},
    };
    for (const Case& c : cases) {
        nyra::test::LogCapture capture;
        BackendLogCallback(nullptr, c.level, c.message);
        const auto lines = capture.Lines();
        if (!c.expected) {
            EXPECT_TRUE(lines.empty()) << (c.message ? c.message : "(null)");
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_EQ(lines[0].Line(), std::string("[Audio] ") + c.expected);
        EXPECT_EQ(lines[0].level, c.logLevel) << c.message;
    }
}

} // namespace
} // namespace nyra::audio
