// The local store's game-session facet: a session directory for every user who signs in on
// this machine. All sessions with their settings and members live in sessions.json, read once
// at construction and rewritten whole after every change. The user's current session is the
// one with the smallest id that lists them; the host leaving ends it for everyone.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "online/OnlineServices.h"

namespace nyra::online::local {

class LocalStubSessionService final : public SessionService {
public:
    // Reads the shared document. `identity` may be null; it must outlive this facet.
    LocalStubSessionService(std::string storeRoot, IdentityService* identity);

    // 0 without a user, for maxPlayers 0, or while the user is in a session.
    uint64_t Create(const SessionSettings& settings) override;
    // The host only, and never below the current number of members.
    bool Update(const SessionSettings& settings) override;
    // The host only.
    bool End() override;
    // Public sessions only (full ones and the user's own included), ascending id.
    std::vector<SessionInfo> Find(std::string_view gameMode) override;
    // Any session with room, whatever its visibility.
    bool Join(uint64_t sessionId) override;
    bool Leave() override;
    std::optional<SessionInfo> GetCurrent() override;

    std::string DocumentPath() const { return m_StoreRoot + "/sessions.json"; }

private:
    bool LoadFromDisk();
    bool SaveToDisk();
    OnlineUser User();
    SessionInfo* CurrentSession(const std::string& uid);
    // The user's first member entry with isHost set, in the current session.
    static bool IsHost(const SessionInfo& session, const std::string& uid);

    std::string m_StoreRoot;
    IdentityService* m_Identity;
    uint64_t m_NextId = 1;
    std::map<uint64_t, SessionInfo> m_Sessions;
};

} // namespace nyra::online::local
