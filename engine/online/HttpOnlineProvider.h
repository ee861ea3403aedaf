// The online provider over a REST back end ("NyraOnline"): JSON over plain HTTP, every path
// under the URL's path followed by "/v1". Each operation is synchronous on the calling thread
// and performs its exchanges with a new connection each, ended by one deadline (the connect and
// read time-outs added up) and a reply-size bound;
// all exchanges of one provider are serialised. Any thread may call it, but achievement and
// product definitions and the match callback are set from one thread.
//
//   HttpOnlineProviderConfig config;
//   config.url = "http://127.0.0.1:8080";
//   HttpOnlineProvider online(std::move(config));
//   if (online.Identity()->SignIn("alice", "Alice")) online.Achievements()->Unlock("first_boot");
//
// Failures are the facets' failure values (see OnlineServices.h); transport failures,
// refused sign-ins and malformed replies are logged in "Core", at most one line per 5 s. The
// bearer token, the API key and request bodies never appear in a log line, and logged URLs
// lose their user-info and query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "online/OnlineProvider.h"

namespace nyra::online {

struct HttpOnlineProviderConfig {
    std::string url;    // "http://host[:port][/base]"; "https" is refused (no TLS)
    std::string apiKey; // sent as "X-Nyra-Api-Key"; empty sends no key
    uint32_t connectTimeoutMs = 2000;
    uint32_t readTimeoutMs = 5000; // also the write time-out
    // A call ends connectTimeoutMs + readTimeoutMs after it began, whatever the server does
    // (a token renewal and its repetition included).
    // A reply (status line, headers and body) larger than this is refused as it arrives.
    uint64_t maxReplyBytes = 64u << 20;
};

// The outcome of one exchange.
struct HttpResult {
    bool responded = false; // a response arrived
    int status = 0;         // 0 when none arrived
    std::string body;       // empty when none arrived
};

class HttpOnlineProvider final : public OnlineProvider {
public:
    // Checks the URL; a rejected one is logged once and leaves the provider unusable (every
    // operation fails, IsAvailable is false, nothing is ever sent). Sends nothing itself.
    explicit HttpOnlineProvider(HttpOnlineProviderConfig config);
    // Sends nothing.
    ~HttpOnlineProvider() override;
    HttpOnlineProvider(const HttpOnlineProvider&) = delete;
    HttpOnlineProvider& operator=(const HttpOnlineProvider&) = delete;

    std::string Name() const override { return "NyraOnline"; }
    // GET "/v1/health" answered 200. The answer is kept for 5 s, so calls within that time
    // make no exchange.
    bool IsAvailable() override;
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

    // The provider's state with its facets (online/private/http/HttpOnlineProviderImpl.h).
    struct Impl;
    // For inspection (the checked URL's parts); lives as long as the provider.
    const Impl& State() const { return *m_Impl; }

    // For the facets, with the state's request mutex held. Posts the pair to "/auth/signin";
    // only a 200 reply carrying a usable token signs in, and only then do the token, the local
    // user and the pair remembered for renewals change.
    static bool SignIn(Impl& impl, std::string_view uid, std::string_view displayName);
    // Writes "HttpOnlineProvider: <message> (url: <url>, status: <status>)" as a warning in
    // "Core" unless a line was written less than 5 s before. Any thread.
    static void LogError(Impl& impl, std::string_view message, const HttpResult& result);

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace nyra::online
