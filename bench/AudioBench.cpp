// Audio: voices mixed on the loopback device against real time ("realtime_x": seconds of audio
// mixed per wall-clock second, for 64 and 256 looping spatialized voices), and whole-file
// decoding through the virtual-file-system callbacks against libsndfile reading the same file
// straight from disk ("vfs_vs_disk" > 1 means the callbacks are faster), for WAV, FLAC and MP3.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include "audio/AudioEngine.h"
#include "audio/private/SoundDecoder.h"
#include "core/VirtualFileSystem.h"

namespace {

// Synthesises one short tone, stores it in three encodings and times two things on it: mixing many
// voices of it into memory, and decoding it by two routes. Both benchmarks call Get() before their
// timed loops, so the files are written once per process and the virtual file system already
// points at their folder when a clip is opened by bare name. The decode benchmark keeps its own
// clocks around each route, because its ratio needs the two times apart.
constexpr float kFileSeconds = 10.0f;
constexpr uint32_t kRate = 44100;
constexpr uint32_t kMixSeconds = 10;
constexpr uint32_t kBlockFrames = 1024;

// Parallel to kFormats: the same index picks the name and the encoding, and the decode benchmark's
// argument is that index too, so a new format needs an entry in both arrays, a higher bound in the
// writing loop and a wider DenseRange.
const char* const kFiles[] = {"tone.wav", "tone.flac", "tone.mp3"};
const int kFormats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                        SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III};

// Ten seconds of a mono tone in each format, in a folder the virtual file system reads.
struct Fixture {
    std::filesystem::path root;

    Fixture() {
        // The process id keeps two runs at the same time from writing to, or deleting, each
        // other's folder.
        root = std::filesystem::temp_directory_path() / ("nyra-audiobench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        std::vector<float> samples(static_cast<size_t>(kFileSeconds * kRate));
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.2f * std::sin(6.2831853f * 440.0f * static_cast<float>(i) / kRate);
        }
        for (size_t f = 0; f < 3; ++f) {
            SF_INFO info{};
            info.samplerate = kRate;
            info.channels = 1;
            info.format = kFormats[f];
            SNDFILE* file = sf_open((root / kFiles[f]).c_str(), SFM_WRITE, &info);
            // A format that libsndfile cannot open for writing leaves its file out, and the
            // remaining ones are still written.
            if (!file) continue;
            // The count is in frames; it equals the sample count only because the tone is mono.
            sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
            sf_close(file);
        }
        nyra::core::VirtualFileSystem::Get().SetLooseRoot(root.string());
    }
    ~Fixture() {
        // The error_code overload reports failure through ec, so a failed removal does not throw
        // out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Fixture& Get() {
    // Built on the first call and destroyed at normal process exit, which is when the folder is
    // removed.
    static Fixture fixture;
    return fixture;
}

void BM_MixVoicesAgainstRealTime(benchmark::State& state) {
    Get();
    nyra::audio::AudioEngine engine;
    nyra::audio::AudioConfig config;
    config.noDevice = true;
    if (!engine.Initialize(config)) {
        state.SkipWithError("no loopback device");
        return;
    }
    const int32_t clip = engine.LoadClip({"tone.wav", false});
    const auto voices = static_cast<int>(state.range(0));
    for (int i = 0; i < voices; ++i) {
        nyra::audio::SoundParams params;
        params.looping = true;
        params.spatialized = true;
        // The volumes add up to 1 whatever the voice count: 64 voices play at 1/64 each.
        params.volume = 1.0f / static_cast<float>(voices);
        // Sixteen pitches from 0.5 to 1.4375, repeating: voice 20 has remainder 4 and gets 0.75.
        params.pitch = 0.5f + static_cast<float>(i % 16) / 16.0f;
        params.position[0] = std::cos(static_cast<float>(i)) * 5.0f;
        params.position[2] = std::sin(static_cast<float>(i)) * 5.0f;
        if (engine.Play(clip, params) == 0) {
            state.SkipWithError("a voice did not start");
            return;
        }
    }
    std::vector<float> block(static_cast<size_t>(kBlockFrames) * engine.GetChannels());
    for (auto _ : state) {
        // Rounds up to whole blocks: 441000 frames take 431 calls of 1024, which is 441344 frames.
        for (uint32_t done = 0; done < kMixSeconds * kRate; done += kBlockFrames) {
            engine.RenderLoopback(block.data(), kBlockFrames);
        }
        benchmark::DoNotOptimize(block.data());
    }
    // kIsRate divides the total by the elapsed time, which UseRealTime makes wall-clock time: 3
    // iterations in 0.5 s give 30 / 0.5 = 60.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kMixSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixVoicesAgainstRealTime)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same whole-file read the engine does, but through libsndfile's own file access.
size_t DecodeFromDisk(const std::string& path) {
    // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading,
    // except for raw data.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return 0;
    std::vector<float> samples;
    std::vector<float> chunk(4096 * static_cast<size_t>(info.channels));
    sf_count_t n = 0;
    // Counts frames, not samples, hence the multiplication by the channel count below; 0 marks the
    // end of the file.
    while ((n = sf_readf_float(file, chunk.data(), 4096)) > 0) {
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + n * info.channels);
    }
    sf_close(file);
    return samples.size();
}

void BM_DecodeThroughVfsAgainstDisk(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Fixture& f = Get();
    const std::string name = kFiles[state.range(0)];
    const std::string disk = (f.root / name).string();
    nyra::audio::VfsAudioFile io;
    Clock::duration vfs{}, direct{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        nyra::audio::DecodedSound sound;
        nyra::audio::DecodeSoundFile(io, name, nyra::audio::AudioConfig{}.streamAboveBytes, sound, nullptr);
        const auto t1 = Clock::now();
        const size_t samples = DecodeFromDisk(disk);
        const auto t2 = Clock::now();
        // The ratio means something only if both routes produced the same amount of audio; this
        // compares sample counts, not sample values.
        if (samples != sound.samples.size()) {
            state.SkipWithError("the two reads decode different lengths");
            return;
        }
        vfs += t1 - t0;
        direct += t2 - t1;
    }
    state.SetLabel(name);
    // Disk time over callback time: 30 ms against 20 ms gives 1.5.
    state.counters["vfs_vs_disk"] = std::chrono::duration<double>(direct).count() / std::chrono::duration<double>(vfs).count();
}
BENCHMARK(BM_DecodeThroughVfsAgainstDisk)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
