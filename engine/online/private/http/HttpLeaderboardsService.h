// The HTTP provider's leaderboards facet: the boards and their entries live on the server.
#pragma once

#include "online/HttpOnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online::http {

class HttpLeaderboardsService final : public LeaderboardsService {
public:
    explicit HttpLeaderboardsService(HttpOnlineProvider::Impl* impl) : m_Impl(impl) {}

    // Sent also while signed out; the reply is ignored.
    void Define(std::string_view id, std::string_view displayName, bool descending) override;
    // Sent also while signed out.
    std::vector<LeaderboardInfo> GetBoards() override;
    bool SubmitScore(std::string_view id, int64_t score) override;
    // Sent also while signed out; order and count are the server's.
    std::vector<LeaderboardEntry> GetTop(std::string_view id, uint32_t n) override;
    std::vector<LeaderboardEntry> GetAround(std::string_view id, uint32_t count) override;
    uint32_t GetRank(std::string_view id) override;

private:
    std::vector<LeaderboardEntry> FetchEntries(const std::string& path);

    HttpOnlineProvider::Impl* m_Impl;
};

} // namespace nyra::online::http
