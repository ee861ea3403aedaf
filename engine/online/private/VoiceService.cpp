/*
 * Tracks the local user's transmit conditions and a table of players with muted and speaking
 * flags. It only keeps state and answers questions about it; no audio is handled here. Players
 * must be added before their flags can be set.
 */
#include "online/VoiceService.h"

#include <algorithm>

namespace nyra::online {

// Being outside a channel or self-muted wins over the transmit mode. After that OpenMic transmits
// constantly, and any other mode only while the push-to-talk key is held.
bool VoiceService::IsTransmitting() {
    if (!m_InChannel) return false;
    if (m_SelfMuted) return false;
    if (m_TransmitMode == VoiceTransmitMode::OpenMic) return true;
    return m_PushToTalkHeld;
}

void VoiceService::AddPlayer(std::string_view playerId) {
    if (playerId.empty()) return;
    std::string id(playerId);
    VoicePlayerState state;
    state.playerId = id;
    // try_emplace leaves an existing entry alone, so adding a player twice keeps the muted and
    // speaking flags already set.
    m_Players.try_emplace(std::move(id), std::move(state));
}

void VoiceService::RemovePlayer(std::string_view playerId) { m_Players.erase(std::string(playerId)); }

std::vector<VoicePlayerState> VoiceService::GetPlayers() {
    std::vector<VoicePlayerState> players;
    players.reserve(m_Players.size());
    for (const auto& [id, state] : m_Players) players.push_back(state);
    // Sorting by id makes the order independent of how the map iterates.
    std::sort(players.begin(), players.end(),
              [](const VoicePlayerState& a, const VoicePlayerState& b) { return a.playerId < b.playerId; });
    return players;
}

// An unknown id returns false and creates no entry; find is used because operator[] would insert
// one.
bool VoiceService::SetPlayerMuted(std::string_view playerId, bool muted) {
    const auto it = m_Players.find(std::string(playerId));
    if (it == m_Players.end()) return false;
    it->second.muted = muted;
    return true;
}

// False means either not muted or not known.
bool VoiceService::IsPlayerMuted(std::string_view playerId) {
    const auto it = m_Players.find(std::string(playerId));
    return it != m_Players.end() && it->second.muted;
}

bool VoiceService::SetPlayerSpeaking(std::string_view playerId, bool speaking) {
    const auto it = m_Players.find(std::string(playerId));
    if (it == m_Players.end()) return false;
    it->second.speaking = speaking;
    return true;
}

bool VoiceService::IsPlayerSpeaking(std::string_view playerId) {
    const auto it = m_Players.find(std::string(playerId));
    return it != m_Players.end() && it->second.speaking;
}

} // namespace nyra::online
