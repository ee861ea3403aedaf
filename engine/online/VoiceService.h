// The voice-chat state of the local user, the same class for every provider: whether the user
// is in a channel, how and whether they transmit, and the other players of the channel with
// two flags each. It captures no audio, sends nothing and saves nothing; callers set the state
// and read it back. Created with its provider, never reset by sign-in or sign-out. One thread
// at a time, like its provider.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nyra::online {

// Stored as given; any value but OpenMic behaves as push-to-talk.
enum class VoiceTransmitMode : uint8_t { PushToTalk = 0, OpenMic = 1 };

// Both flags are kept as their callers set them; the service draws no conclusion from them.
struct VoicePlayerState {
    std::string playerId;
    bool muted = false;
    bool speaking = false;
    bool operator==(const VoicePlayerState&) const = default;
};

class VoiceService {
public:
    virtual ~VoiceService() = default;

    virtual void SetInChannel(bool inChannel) { m_InChannel = inChannel; }
    virtual bool IsInChannel() { return m_InChannel; }
    virtual void SetTransmitMode(VoiceTransmitMode mode) { m_TransmitMode = mode; }
    virtual VoiceTransmitMode GetTransmitMode() { return m_TransmitMode; }
    virtual void SetSelfMuted(bool muted) { m_SelfMuted = muted; }
    virtual bool IsSelfMuted() { return m_SelfMuted; }
    virtual void SetPushToTalkHeld(bool held) { m_PushToTalkHeld = held; }
    virtual bool IsPushToTalkHeld() { return m_PushToTalkHeld; }
    // In the channel, not self-muted, and on open mic or with push-to-talk held.
    virtual bool IsTransmitting();
    // An empty id is ignored; a player already present keeps its flags.
    virtual void AddPlayer(std::string_view playerId);
    virtual void RemovePlayer(std::string_view playerId);
    // Every player, ascending id (byte-wise).
    virtual std::vector<VoicePlayerState> GetPlayers();
    // False (and nothing added) for an id that is not in the channel.
    virtual bool SetPlayerMuted(std::string_view playerId, bool muted);
    // False for an unknown id.
    virtual bool IsPlayerMuted(std::string_view playerId);
    virtual bool SetPlayerSpeaking(std::string_view playerId, bool speaking);
    virtual bool IsPlayerSpeaking(std::string_view playerId);

private:
    bool m_InChannel = false;
    VoiceTransmitMode m_TransmitMode = VoiceTransmitMode::PushToTalk;
    bool m_SelfMuted = false;
    bool m_PushToTalkHeld = false;
    std::unordered_map<std::string, VoicePlayerState> m_Players;
};

} // namespace nyra::online
