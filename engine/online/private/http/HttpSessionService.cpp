/*
 * Maps game session calls to requests through the shared provider, each behind a token check, and
 * keeps no session state of its own. Create and Update send settings through SettingsToJson; Find
 * and GetCurrent get theirs back through the reply readers, so both directions must agree on
 * member names and texts.
 */
#include "online/private/http/HttpSessionService.h"

#include <string>

#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online::http {

Json SettingsToJson(const SessionSettings& settings) {
    // Starts as an object, not a default Json, which is null: without custom settings "{}" is
    // sent, the kind ReadSettings expects.
    Json custom = Json::object();
    for (const auto& [key, value] : settings.customSettings) custom[key] = value;
    return {{"customSettings", std::move(custom)},
            {"gameMode", settings.gameMode},
            {"mapName", settings.mapName},
            {"maxPlayers", settings.maxPlayers},
            {"visibility", settings.visibility == SessionVisibility::InviteOnly ? "InviteOnly" : "Public"}};
}

uint64_t HttpSessionService::Create(const SessionSettings& settings) {
    // 0 players is refused here without a request; Update has no such check and sends the value as
    // it is.
    if (settings.maxPlayers == 0 || !m_Impl->HasToken()) return 0;
    return m_Impl->PostAndRead("/sessions", {{"settings", SettingsToJson(settings)}}, ReadIdReply).value_or(uint64_t{0});
}

bool HttpSessionService::Update(const SessionSettings& settings) {
    if (!m_Impl->HasToken()) return false;
    const std::string path = "/sessions/current";
    const Json body = {{"settings", SettingsToJson(settings)}};
    const HttpResult result = m_Impl->Request("PUT", path, CompactJson(body), "application/json", {});
    const bool updated = ReadJsonReply(result).has_value();
    // Goes through Request directly, so the malformed warning is raised here. A 204 with no body
    // is a success, a 200 with the body "true" fails with the warning, and a 404 fails without it.
    if (!updated && result.responded && result.status >= 200 && result.status <= 299) {
        m_Impl->LogMalformed("PUT", path, "not a JSON object or array");
    }
    return updated;
}

bool HttpSessionService::End() {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->DeleteJson("/sessions/current");
}

std::vector<SessionInfo> HttpSessionService::Find(std::string_view gameMode) {
    if (!m_Impl->HasToken()) return {};
    std::string path = "/sessions";
    // Encoded so that a blank or "&" stays inside the value: "co op" gives "?gameMode=co%20op". An
    // empty mode sends no filter.
    if (!gameMode.empty()) path += "?gameMode=" + EncodePathSegment(gameMode);
    return m_Impl->GetAndRead(path, ReadSessionsReply).value_or(std::vector<SessionInfo>{});
}

bool HttpSessionService::Join(uint64_t sessionId) {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->PostJson("/sessions/" + std::to_string(sessionId) + "/join", Json::object()).has_value();
}

bool HttpSessionService::Leave() {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->PostJson("/sessions/leave", Json::object()).has_value();
}

std::optional<SessionInfo> HttpSessionService::GetCurrent() {
    if (!m_Impl->HasToken()) return std::nullopt;
    return m_Impl->GetAndRead("/sessions/current", ReadSessionInfo);
}

} // namespace nyra::online::http
