/*
 * Maps board operations to paths under "/leaderboards" and keeps no boards or scores itself.
 * SubmitScore, GetAround and GetRank need a token; the others are sent without that check. GetTop
 * and GetAround share FetchEntries, since their replies are read the same way.
 */
#include "online/private/http/HttpLeaderboardsService.h"

#include <string>

#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online::http {
namespace {
// Only the id is encoded; callers append "/scores", "/top?n=" and the like afterwards, so those
// slashes and question marks keep their meaning.
std::string BoardPath(std::string_view id) { return "/leaderboards/" + EncodePathSegment(id); }
} // namespace

void HttpLeaderboardsService::Define(std::string_view id, std::string_view displayName, bool descending) {
    // An empty id is dropped without a request or any sign to the caller.
    if (id.empty()) return;
    (void)m_Impl->PostJson("/leaderboards/define", {{"descending", descending}, {"displayName", displayName}, {"id", id}});
}

std::vector<LeaderboardInfo> HttpLeaderboardsService::GetBoards() {
    return m_Impl->GetAndRead("/leaderboards", ReadBoardsReply).value_or(std::vector<LeaderboardInfo>{});
}

bool HttpLeaderboardsService::SubmitScore(std::string_view id, int64_t score) {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->PostJson(BoardPath(id) + "/scores", {{"score", score}}).has_value();
}

std::vector<LeaderboardEntry> HttpLeaderboardsService::GetTop(std::string_view id, uint32_t n) {
    return FetchEntries(BoardPath(id) + "/top?n=" + std::to_string(n));
}

std::vector<LeaderboardEntry> HttpLeaderboardsService::GetAround(std::string_view id, uint32_t count) {
    if (!m_Impl->HasToken()) return {};
    return FetchEntries(BoardPath(id) + "/around?count=" + std::to_string(count));
}

uint32_t HttpLeaderboardsService::GetRank(std::string_view id) {
    if (!m_Impl->HasToken()) return 0;
    // 0 covers a failed request as well as being signed out.
    return m_Impl->GetAndRead(BoardPath(id) + "/rank", ReadRankReply).value_or(0u);
}

std::vector<LeaderboardEntry> HttpLeaderboardsService::FetchEntries(const std::string& path) {
    // A failure and an empty board both come back as an empty list.
    return m_Impl->GetAndRead(path, ReadEntriesReply).value_or(std::vector<LeaderboardEntry>{});
}

} // namespace nyra::online::http
