// The HTTP provider's state: the checked URL, the sign-in state, the probe cache and the
// facets, which point back at it. Every exchange goes through Execute, with requestMutex
// held; Request adds the "/v1" prefix and the one token renewal on a 401.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "online/HttpOnlineProvider.h"
#include "online/OnlineTypes.h"
#include "online/VoiceService.h"
#include "online/private/http/HttpAchievementsService.h"
#include "online/private/http/HttpCloudSaveService.h"
#include "online/private/http/HttpFriendsService.h"
#include "online/private/http/HttpIapService.h"
#include "online/private/http/HttpIdentityService.h"
#include "online/private/http/HttpLeaderboardsService.h"
#include "online/private/http/HttpMatchmakingService.h"
#include "online/private/http/HttpPartyService.h"
#include "online/private/http/HttpSessionService.h"

namespace nyra::online {

namespace http {
using Json = nlohmann::json;

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two upper-case hex
// digits (each byte of a multi-byte character on its own): "a b/c" gives "a%20b%2Fc".
std::string EncodePathSegment(std::string_view text);

// The value as a request body: compact, members in ascending key order, and text that is not
// UTF-8 written with U+FFFD in place of each bad byte sequence. Never throws.
std::string CompactJson(const Json& value);
} // namespace http

namespace detail {
// Test seam: when set, the provider's steady clock (the probe cache and the error-line rate
// limit) reads this instead, in nanoseconds.
extern int64_t (*g_HttpSteadyNowNs)();
} // namespace detail

struct HttpOnlineProvider::Impl {
    explicit Impl(HttpOnlineProviderConfig config);

    // Exactly one exchange to basePath + `path` (which already starts with "/v1"), ended by
    // connectTimeoutMs + readTimeoutMs after it began (or at the operation's deadline) and by a
    // reply over maxReplyBytes. The caller holds requestMutex. Nothing is sent while the URL
    // was rejected.
    HttpResult Execute(std::string_view method, const std::string& path, std::string_view body,
                       const std::string& contentType, const std::string& contentHash);
    // Takes requestMutex, prefixes "/v1" and renews the token once on a 401; all of it within
    // one deadline of connectTimeoutMs + readTimeoutMs.
    HttpResult Request(std::string_view method, const std::string& path, std::string_view body,
                       const std::string& contentType, const std::string& contentHash);
    // GET / POST (the value as compact JSON) through Request, then ReadJsonReply. A 2xx reply
    // that is not JSON is logged as malformed.
    std::optional<http::Json> GetJson(const std::string& path);
    std::optional<http::Json> PostJson(const std::string& path, const http::Json& value);
    // GetJson / PostJson, then the reply reader `read` (a function of the JSON and an error
    // text, returning an optional); a reply it refuses is logged as malformed.
    template <typename Read>
    auto GetAndRead(const std::string& path, Read read) {
        return ReadReply("GET", path, GetJson(path), read);
    }
    template <typename Read>
    auto PostAndRead(const std::string& path, const http::Json& value, Read read) {
        return ReadReply("POST", path, PostJson(path, value), read);
    }
    // True when a response arrived with status 200 or 204.
    bool DeleteJson(const std::string& path);
    // The token is held: the identity facet's IsSignedIn. Takes requestMutex.
    bool HasToken();
    // A 2xx reply of the wrong shape: one rate-limited warning naming the request and the
    // fault (the path without its query).
    void LogMalformed(std::string_view method, const std::string& path, const std::string& error);
    int64_t NowNs() const;

    template <typename Read>
    auto ReadReply(std::string_view method, const std::string& path, const std::optional<http::Json>& reply, Read read) {
        std::string error;
        decltype(read(*reply, error)) value;
        if (!reply) return value;
        value = read(*reply, error);
        if (!value) LogMalformed(method, path, error);
        return value;
    }

    std::string url; // as configured, for log lines (shown without user-info and query)
    std::string apiKey;
    uint32_t connectTimeoutMs = 2000;
    uint32_t readTimeoutMs = 5000;
    uint64_t maxReplyBytes = 64u << 20;
    bool valid = false;
    std::string host;
    uint16_t port = 0;
    std::string basePath;

    std::mutex requestMutex;
    // Guarded by requestMutex. The token is non-empty exactly while signed in; the pair is the
    // one of the last successful sign-in, used to renew the token.
    std::string token;
    std::string signInUid;
    std::string signInDisplayName;
    OnlineUser localUser;
    // The end of the operation under way (Request), max between operations.
    std::chrono::steady_clock::time_point operationDeadline = std::chrono::steady_clock::time_point::max();
    // Shared by every error line; read and written by any thread, so atomic. 0 = never.
    std::atomic<int64_t> lastErrorLogTime{0};

    http::HttpIdentityService identity;
    http::HttpAchievementsService achievements;
    http::HttpLeaderboardsService leaderboards;
    http::HttpCloudSaveService cloudSaves;
    http::HttpFriendsService friends;
    http::HttpPartyService party;
    http::HttpMatchmakingService matchmaking;
    http::HttpSessionService sessions;
    http::HttpIapService iap;
    VoiceService voice;

    // Taken before requestMutex, never after it.
    std::mutex probeMutex;
    bool lastProbeResult = false;
    int64_t lastProbeTime = 0; // 0 = never
};

} // namespace nyra::online
