// Sound cue files: the JSON reader and a walk of whatever it accepts, against a stand-in
// engine. Cycles must end at the visit limit.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "audio/SoundCue.h"
#include "audio/SoundCuePlayer.h"

namespace {
class CountingTarget final : public nyra::audio::SoundCueTarget {
public:
    int32_t LoadClip(const nyra::audio::AudioClipDesc& desc) override { return desc.path.empty() ? 0 : ++m_Clips; }
    int32_t Play(int32_t, const nyra::audio::SoundParams&) override { return ++m_Voices; }

private:
    int32_t m_Clips = 0;
    int32_t m_Voices = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    const std::optional<nyra::audio::SoundCue> cue = nyra::audio::ParseSoundCue(document);
    if (!cue) return 0;
    CountingTarget target;
    nyra::audio::SoundCueParams params;
    params.ints["surface"] = 1;
    params.floats["wind"] = 0.5f;
    nyra::audio::SoundCuePlayer player(target, *cue, {}, params, 1u);
    player.PlayNode(cue->outputID);
    if (player.Voices().size() > nyra::audio::SoundCuePlayer::kMaxNodeVisits) __builtin_trap();
    return 0;
}
