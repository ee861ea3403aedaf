// Fixtures of the audio tests: a content folder the virtual file system reads loose files
// from, sound files written there with libsndfile, and the loopback mix read back.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio/AudioEngine.h"
#include "core/VirtualFileSystem.h"
#include "support/TestSupport.h"

namespace nyra::audio::test {

// The process-wide virtual file system reads loose content from a fresh folder while this
// lives.
class AudioContent {
public:
    AudioContent() { core::VirtualFileSystem::Get().SetLooseRoot(m_Dir.Path()); }
    ~AudioContent() { core::VirtualFileSystem::Get().SetLooseRoot(""); }
    AudioContent(const AudioContent&) = delete;
    AudioContent& operator=(const AudioContent&) = delete;

    std::string operator/(const std::string& name) const { return m_Dir / name; }

    // A sine of `frequency` Hz and `amplitude`, `seconds` long, in every channel; `format` is
    // a libsndfile format (container | encoding). Returns the samples written (interleaved).
    std::vector<float> WriteSine(const std::string& name, int format, float seconds, float frequency = 1000.0f,
                                 float amplitude = 0.5f, int channels = 1, int rate = 44100) const {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* file = sf_open((m_Dir / name).c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
        if (!file) return {};
        const auto frames = static_cast<size_t>(seconds * static_cast<float>(rate));
        std::vector<float> samples(frames * static_cast<size_t>(channels));
        for (size_t i = 0; i < frames; ++i) {
            const float v = amplitude * std::sin(6.2831853f * frequency * static_cast<float>(i) / static_cast<float>(rate));
            for (int c = 0; c < channels; ++c) samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
        }
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
        sf_close(file);
        return samples;
    }

    void WriteText(const std::string& name, const std::string& text) const { nyra::test::WriteTextFile(m_Dir / name, text); }

private:
    nyra::test::TempDir m_Dir;
};

inline constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
inline constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
inline constexpr int kFlac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
inline constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

// A loopback engine at 44100 Hz stereo.
inline AudioConfig LoopbackConfig() {
    AudioConfig config;
    config.noDevice = true;
    return config;
}

inline std::vector<float> Render(AudioEngine& engine, uint32_t frames) {
    std::vector<float> out(static_cast<size_t>(frames) * engine.GetChannels());
    EXPECT_EQ(engine.RenderLoopback(out.data(), frames), frames);
    return out;
}

inline double Rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

inline SoundParams Flat(uint8_t bus = 1, float volume = 1.0f) {
    SoundParams params;
    params.bus = bus;
    params.volume = volume;
    return params;
}

} // namespace nyra::audio::test
