// The HTTP provider's achievements facet: definitions are kept here in memory (the server
// records only progress and unlocks); every query fetches the states afresh.
#pragma once

#include <map>
#include <string>

#include "online/HttpOnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online::http {

class HttpAchievementsService final : public AchievementsService {
public:
    explicit HttpAchievementsService(HttpOnlineProvider::Impl* impl) : m_Impl(impl) {}

    // Define and GetDefinitions are not guarded: call them from one thread.
    void Define(const AchievementDefinition& definition) override;
    std::vector<AchievementDefinition> GetDefinitions() override;
    // Both send the definition's maxProgress along; progress is sent as given.
    bool Unlock(std::string_view id) override;
    bool SetProgress(std::string_view id, uint32_t progress) override;
    // Answer for any id the server lists.
    bool IsUnlocked(std::string_view id) override;
    uint32_t GetProgress(std::string_view id) override;
    // Exactly the local definitions, each with the server's state or the zero state.
    std::vector<AchievementState> GetStates() override;

private:
    // The server's states by id; empty while signed out (no exchange) or on failure.
    std::map<std::string, AchievementState> FetchStates();

    HttpOnlineProvider::Impl* m_Impl;
    std::map<std::string, AchievementDefinition, std::less<>> m_Definitions;
};

} // namespace nyra::online::http
