// The online back end behind one interface: the provider hands out its service facets (each
// owned by the provider for its whole life, the same pointer on every call; null for a service
// the provider lacks, so callers check). The engine builds exactly one provider at start-up,
// makes it current, and at shutdown clears the current provider before destroying it.
//
//   if (OnlineProvider* online = OnlineProvider::GetCurrent())
//       if (AchievementsService* achievements = online->Achievements()) achievements->Unlock("first_boot");
#pragma once

#include <string>

namespace nyra::online {

class IdentityService;
class AchievementsService;
class LeaderboardsService;
class CloudSaveService;
class FriendsService;
class PartyService;
class MatchmakingService;
class SessionService;
class IapService;
class VoiceService;

class OnlineProvider {
public:
    virtual ~OnlineProvider() = default;
    virtual std::string Name() const = 0;
    // The back end can be reached now (a provider may contact its server to answer).
    virtual bool IsAvailable() = 0;
    virtual IdentityService* Identity() = 0;
    virtual AchievementsService* Achievements() = 0;
    virtual LeaderboardsService* Leaderboards() = 0;
    virtual CloudSaveService* CloudSaves() = 0;
    // Presence and recent players.
    virtual FriendsService* Friends() = 0;
    virtual PartyService* Party() = 0;
    virtual MatchmakingService* Matchmaking() = 0;
    virtual SessionService* Sessions() = 0;
    virtual IapService* Iap() = 0;
    virtual VoiceService* Voice() = 0;

    // The process-wide current provider (not owned); null clears it. Main thread.
    static void SetCurrent(OnlineProvider* provider);
    // Null until set.
    static OnlineProvider* GetCurrent();
};

// The uid of the provider's signed-in user, or "" without a provider, without an identity
// facet or while nobody is signed in.
std::string SignedInUserId(OnlineProvider* provider);

} // namespace nyra::online
