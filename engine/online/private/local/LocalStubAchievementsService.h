// The local store's achievements facet. Definitions live in memory for the provider's life;
// each user's progress and unlocks live in achievements/UID.json, read at the first operation
// that finds another signed-in user than the one before and rewritten after every change.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "online/OnlineServices.h"

namespace nyra::online::local {

class LocalStubAchievementsService final : public AchievementsService {
public:
    // `identity` may be null (nobody is ever signed in then); it must outlive this facet.
    LocalStubAchievementsService(std::string storeRoot, IdentityService* identity);

    void Define(const AchievementDefinition& definition) override;
    std::vector<AchievementDefinition> GetDefinitions() override;
    // Progress becomes the definition's maxProgress as stored; a repeated unlock keeps the
    // first unlock time.
    bool Unlock(std::string_view id) override;
    // Clamped to the target (maxProgress, at least 1); reaching it unlocks. A state never
    // locks again.
    bool SetProgress(std::string_view id, uint32_t progress) override;
    // Both answer from the stored state, defined or not.
    bool IsUnlocked(std::string_view id) override;
    uint32_t GetProgress(std::string_view id) override;
    std::vector<AchievementState> GetStates() override;

    std::string DocumentPath(std::string_view uid) const;

private:
    void EnsureLoaded();
    bool SaveToDisk();

    std::string m_StoreRoot;
    IdentityService* m_Identity;
    std::map<std::string, AchievementDefinition, std::less<>> m_Definitions;
    std::string m_LoadedUid;
    std::unordered_map<std::string, AchievementState> m_States;
};

} // namespace nyra::online::local
