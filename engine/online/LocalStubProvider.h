// The online provider without a server ("LocalStub"): every service works on this machine,
// its state in memory and, for all but matchmaking and voice, in JSON documents under one
// folder, the store root (the engine uses the saved-data folder followed by "/Online"):
//
//   identity/UID.json  friends/UID.json  achievements/UID.json  iap/UID.json
//   cloud/UID/SLOT.bin + cloud/UID/SLOT.meta.json
//   leaderboards.json  parties.json  sessions.json   (shared by every user)
//
// UID and SLOT are the ids made safe as file names. A document is rewritten (atomically) right
// after each change, so nothing is written at destruction. A broken document is reported once
// (a warning in "Core") and read as far as it goes; nothing throws. Nobody is signed in when
// the provider starts. Main thread only: nothing is locked.
#pragma once

#include <memory>
#include <string>

#include "online/OnlineProvider.h"

namespace nyra::online {

namespace local {
class LocalStubIdentityService;
class LocalStubAchievementsService;
class LocalStubLeaderboardsService;
class LocalStubCloudSaveService;
class LocalStubFriendsService;
class LocalStubPartyService;
class LocalStubMatchmakingService;
class LocalStubSessionService;
class LocalStubIapService;
} // namespace local

class LocalStubProvider final : public OnlineProvider {
public:
    // Builds the ten facets; the leaderboards, party and sessions facets read their shared
    // documents here. Never fails: problems with the documents are only logged.
    explicit LocalStubProvider(std::string storeRoot);
    ~LocalStubProvider() override;
    LocalStubProvider(const LocalStubProvider&) = delete;
    LocalStubProvider& operator=(const LocalStubProvider&) = delete;

    std::string Name() const override { return "LocalStub"; }
    bool IsAvailable() override { return true; }
    // Never null.
    IdentityService* Identity() override;
    AchievementsService* Achievements() override;
    LeaderboardsService* Leaderboards() override;
    CloudSaveService* CloudSaves() override;
    FriendsService* Friends() override;
    PartyService* Party() override;
    MatchmakingService* Matchmaking() override;
    SessionService* Sessions() override;
    IapService* Iap() override;
    VoiceService* Voice() override;

    const std::string& StoreRoot() const { return m_StoreRoot; }

private:
    std::string m_StoreRoot;
    // Created in this order and destroyed in the reverse one: the identity facet, which the
    // others point at, outlives them.
    std::unique_ptr<local::LocalStubIdentityService> m_Identity;
    std::unique_ptr<local::LocalStubAchievementsService> m_Achievements;
    std::unique_ptr<local::LocalStubLeaderboardsService> m_Leaderboards;
    std::unique_ptr<local::LocalStubCloudSaveService> m_CloudSaves;
    std::unique_ptr<local::LocalStubFriendsService> m_Friends;
    std::unique_ptr<local::LocalStubPartyService> m_Party;
    std::unique_ptr<local::LocalStubMatchmakingService> m_Matchmaking;
    std::unique_ptr<local::LocalStubSessionService> m_Sessions;
    std::unique_ptr<local::LocalStubIapService> m_Iap;
    std::unique_ptr<VoiceService> m_Voice;
};

} // namespace nyra::online
