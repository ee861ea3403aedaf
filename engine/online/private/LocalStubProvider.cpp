/*
 * Builds a complete set of online services and hands them out through accessors. The identity
 * service comes first, because the services that depend on a user receive a raw pointer to it. The
 * provider owns each service through a unique_ptr, and the accessors lend plain pointers that
 * callers must not delete or keep beyond the provider's life.
 */
#include "online/LocalStubProvider.h"

#include "online/VoiceService.h"
#include "online/private/local/LocalStubAchievementsService.h"
#include "online/private/local/LocalStubCloudSaveService.h"
#include "online/private/local/LocalStubFriendsService.h"
#include "online/private/local/LocalStubIapService.h"
#include "online/private/local/LocalStubIdentityService.h"
#include "online/private/local/LocalStubLeaderboardsService.h"
#include "online/private/local/LocalStubMatchmakingService.h"
#include "online/private/local/LocalStubPartyService.h"
#include "online/private/local/LocalStubSessionService.h"

namespace nyra::online {

LocalStubProvider::LocalStubProvider(std::string storeRoot) : m_StoreRoot(std::move(storeRoot)) {
    // The member m_StoreRoot is passed here and below, since the parameter storeRoot has already
    // been moved from.
    m_Identity = std::make_unique<local::LocalStubIdentityService>(m_StoreRoot);
    // This borrowed pointer is shared by the services below, so m_Identity must not be replaced
    // while they exist.
    IdentityService* identity = m_Identity.get();
    m_Achievements = std::make_unique<local::LocalStubAchievementsService>(m_StoreRoot, identity);
    m_Leaderboards = std::make_unique<local::LocalStubLeaderboardsService>(m_StoreRoot, identity);
    m_CloudSaves = std::make_unique<local::LocalStubCloudSaveService>(m_StoreRoot, identity);
    m_Friends = std::make_unique<local::LocalStubFriendsService>(m_StoreRoot, identity);
    m_Party = std::make_unique<local::LocalStubPartyService>(m_StoreRoot, identity);
    // Matchmaking takes the identity but no store root, unlike its neighbours; voice takes
    // neither.
    m_Matchmaking = std::make_unique<local::LocalStubMatchmakingService>(identity);
    m_Sessions = std::make_unique<local::LocalStubSessionService>(m_StoreRoot, identity);
    m_Iap = std::make_unique<local::LocalStubIapService>(m_StoreRoot, identity);
    m_Voice = std::make_unique<VoiceService>();
}

// Defaulted where the concrete service headers are included, because unique_ptr needs a complete
// type to delete.
LocalStubProvider::~LocalStubProvider() = default;

IdentityService* LocalStubProvider::Identity() { return m_Identity.get(); }
AchievementsService* LocalStubProvider::Achievements() { return m_Achievements.get(); }
LeaderboardsService* LocalStubProvider::Leaderboards() { return m_Leaderboards.get(); }
CloudSaveService* LocalStubProvider::CloudSaves() { return m_CloudSaves.get(); }
FriendsService* LocalStubProvider::Friends() { return m_Friends.get(); }
PartyService* LocalStubProvider::Party() { return m_Party.get(); }
MatchmakingService* LocalStubProvider::Matchmaking() { return m_Matchmaking.get(); }
SessionService* LocalStubProvider::Sessions() { return m_Sessions.get(); }
IapService* LocalStubProvider::Iap() { return m_Iap.get(); }
VoiceService* LocalStubProvider::Voice() { return m_Voice.get(); }

} // namespace nyra::online
