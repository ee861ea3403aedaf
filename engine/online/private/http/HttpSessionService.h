// The HTTP provider's session facet: sessions, their settings and members live on the
// server, which also knows the user's current one.
#pragma once

#include <nlohmann/json.hpp>

#include "online/HttpOnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online::http {

// The settings as the server reads them: "customSettings", "gameMode", "mapName",
// "maxPlayers" and "visibility" ("InviteOnly" or "Public").
nlohmann::json SettingsToJson(const SessionSettings& settings);

class HttpSessionService final : public SessionService {
public:
    explicit HttpSessionService(HttpOnlineProvider::Impl* impl) : m_Impl(impl) {}

    uint64_t Create(const SessionSettings& settings) override;
    bool Update(const SessionSettings& settings) override;
    bool End() override;
    // An empty game mode sends no query.
    std::vector<SessionInfo> Find(std::string_view gameMode) override;
    bool Join(uint64_t sessionId) override;
    bool Leave() override;
    // An empty reply gives an engaged session with id 0.
    std::optional<SessionInfo> GetCurrent() override;

private:
    HttpOnlineProvider::Impl* m_Impl;
};

} // namespace nyra::online::http
