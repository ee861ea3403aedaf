/*
 * Turns matchmaking calls into requests through the shared provider and reduces the optional
 * answers to plain values: an empty text, false, an empty list or 0 on failure. HasToken is asked
 * before a request, so nothing is sent without a token. HasToken and the request each lock
 * requestMutex, so a caller must not hold it.
 */
#include "online/private/http/HttpMatchmakingService.h"

#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online::http {

std::string HttpMatchmakingService::SubmitTicket(std::string_view gameMode, uint32_t maxPlayers) {
    if (gameMode.empty() || !m_Impl->HasToken()) return {};
    return m_Impl->PostAndRead("/matchmaking/tickets", {{"gameMode", gameMode}, {"maxPlayers", maxPlayers}}, ReadTicketIdReply)
        .value_or(std::string());
}

bool HttpMatchmakingService::CancelTicket(std::string_view ticketId) {
    if (!m_Impl->HasToken()) return false;
    // Encoding keeps the id one path segment: "a/b" is sent as "a%2Fb".
    return m_Impl->DeleteJson("/matchmaking/tickets/" + EncodePathSegment(ticketId));
}

std::vector<MatchTicket> HttpMatchmakingService::GetTickets() {
    if (!m_Impl->HasToken()) return {};
    return m_Impl->GetAndRead("/matchmaking/tickets", ReadTicketsReply).value_or(std::vector<MatchTicket>{});
}

void HttpMatchmakingService::SetMatchCallback(MatchCallback callback) { m_Callback = std::move(callback); }

uint32_t HttpMatchmakingService::Process() {
    if (!m_Impl->HasToken()) return 0;
    const std::string path = "/matchmaking/process";
    // Tells the reply reader whether to look at the matches: without a callback a malformed
    // "myMatches" is ignored and the count still comes back.
    const bool wantMatches = static_cast<bool>(m_Callback);
    const std::optional<ProcessReply> reply = m_Impl->PostAndRead(
        path, Json::object(), [wantMatches](const Json& json, std::string& error) { return ReadProcessReply(json, wantMatches, error); });
    if (!reply) return 0;
    if (wantMatches) {
        // A copy: the callback may replace itself (or clear it) through SetMatchCallback.
        const MatchCallback callback = m_Callback;
        for (const MatchResult& match : reply->myMatches) callback(match);
    }
    return reply->formedCount;
}

} // namespace nyra::online::http
