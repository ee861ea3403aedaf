/*
 * Converts presence states to fixed text and back, with Offline as the fallback in both
 * directions.
 */
#include "online/OnlineTypes.h"

namespace nyra::online {

const char* PresenceStateText(PresenceState state) {
    switch (state) {
    case PresenceState::Online: return "Online";
    case PresenceState::Away: return "Away";
    case PresenceState::Busy: return "Busy";
    case PresenceState::InGame: return "InGame";
    default: return "Offline";
    }
}

// Matching is exact and case-sensitive: "InGame" round-trips, while "ingame", an empty string and
// unknown text become Offline.
PresenceState PresenceStateFromText(std::string_view text) {
    if (text == "Online") return PresenceState::Online;
    if (text == "Away") return PresenceState::Away;
    if (text == "Busy") return PresenceState::Busy;
    if (text == "InGame") return PresenceState::InGame;
    return PresenceState::Offline;
}

} // namespace nyra::online
