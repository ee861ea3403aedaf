/*
 * Talks to an online backend over plain HTTP and hands out service objects that share one Impl.
 * Calls go through Request, which holds requestMutex, sets one deadline for the operation and, on
 * a 401, signs in again and repeats the exchange once. Execute performs a single exchange and
 * takes no lock, so Request, SignIn and the health probe can build on it while the mutex is held.
 * The JSON helpers sit on top of Request and turn replies into optional values or a bool. Error
 * lines from all these paths share one five-second throttle.
 */
#include "online/HttpOnlineProvider.h"

#include <httplib.h>

#include <chrono>
#include <utility>

#include "core/Log.h"
#include "online/HttpUrl.h"
#include "online/private/http/BoundedHttpClient.h"
#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online {

namespace detail {
// Replaces the clock behind NowNs, and so drives the log throttle and the probe cache. Request's
// deadline reads steady_clock directly and does not follow it.
int64_t (*g_HttpSteadyNowNs)() = nullptr;
}

namespace {

// Serves two purposes: the least gap between error lines and the lifetime of a probe result.
constexpr int64_t kFiveSecondsNs = 5'000'000'000;

// The path as a log line shows it: without its query.
std::string_view WithoutQuery(std::string_view path) { return path.substr(0, path.find('?')); }

} // namespace

namespace http {

// Makes text fit for a single path segment: "a/b c" becomes "a%2Fb%20c", so a slash in the text
// cannot start a new segment. It works byte by byte, so a multi-byte UTF-8 character becomes
// several escapes.
std::string EncodePathSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // char may be signed; without the cast a byte such as 0xE9 could give a negative index
        // into kHex. As unsigned it splits into 14 and 9, giving "%E9".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
    return out;
}

// The replace handler turns invalid UTF-8 into the replacement character, where the library's
// default would throw.
std::string CompactJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace http

// The services receive this before the body below has run, so their constructors must not rely on
// valid, host, port or basePath. A bad URL does not throw: valid is simply not set, and Execute
// then sends nothing.
HttpOnlineProvider::Impl::Impl(HttpOnlineProviderConfig config)
    : url(std::move(config.url)),
      apiKey(std::move(config.apiKey)),
      connectTimeoutMs(config.connectTimeoutMs),
      readTimeoutMs(config.readTimeoutMs),
      maxReplyBytes(config.maxReplyBytes),
      identity(this),
      achievements(this),
      leaderboards(this),
      cloudSaves(this),
      friends(this),
      party(this),
      matchmaking(this),
      sessions(this),
      iap(this) {
    const ParsedUrl parsed = ParseHttpUrl(url);
    // Plain http only: the HTTP library is used without TLS here.
    if (!parsed.valid || parsed.scheme != "http") {
        LogCore.Error("HttpOnlineProvider: invalid --online-url '{}' (need http://host[:port])", RedactUrlForLog(url));
        return;
    }
    valid = true;
    host = parsed.host;
    port = parsed.port;
    // A bare "/" becomes empty because request paths bring their own leading slash: "/" would give
    // "//v1/health", while "/api" gives "/api/v1/health".
    basePath = parsed.path == "/" ? std::string() : parsed.path;
}

int64_t HttpOnlineProvider::Impl::NowNs() const {
    if (detail::g_HttpSteadyNowNs) return detail::g_HttpSteadyNowNs();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One exchange, without renewal. The caller holds requestMutex, since token and operationDeadline
// are read here, and passes a path that already starts with "/v1".
HttpResult HttpOnlineProvider::Impl::Execute(std::string_view method, const std::string& path, std::string_view body,
                                             const std::string& contentType, const std::string& contentHash) {
    if (!valid) return {};
    // A new client per exchange: no connection outlives the call. Its deadline covers the
    // whole exchange, and an operation's exchanges (a renewal and the repetition) share one.
    const HttpLimits limits{connectTimeoutMs, connectTimeoutMs + readTimeoutMs, maxReplyBytes};
    BoundedHttpClient client(host, port, limits, operationDeadline);

    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    if (!apiKey.empty()) headers.emplace("X-Nyra-Api-Key", apiKey);
    if (!contentHash.empty()) headers.emplace("X-Nyra-Content-Hash", contentHash);

    const std::string target = basePath + path;
    httplib::Result result = [&]() -> httplib::Result {
        if (method == "GET") return client.Get(target, headers);
        if (method == "DELETE") return client.Delete(target, headers);
        if (method == "POST") return client.Post(target, headers, body.data(), body.size(), contentType);
        if (method == "PUT") return client.Put(target, headers, body.data(), body.size(), contentType);
        // An unknown method becomes a failed Result, so it takes the same logging path as a
        // transport error.
        return httplib::Result(nullptr, httplib::Error::Unknown);
    }();
    if (!result) {
        HttpResult none;
        HttpOnlineProvider::LogError(*this, client.DescribeFailure("transport error"), none);
        return none;
    }
    // Any HTTP status counts as a response, 500 included; callers must check status themselves.
    return {true, result->status, std::move(result->body)};
}

// The mutex is held for the whole operation, so requests run one at a time. It is not recursive:
// code that already holds it must call Execute instead.
HttpResult HttpOnlineProvider::Impl::Request(std::string_view method, const std::string& path, std::string_view body,
                                             const std::string& contentType, const std::string& contentHash) {
    std::lock_guard<std::mutex> lock(requestMutex);
    // One deadline for the operation, so a renewal and its repetition cannot triple it.
    operationDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs + readTimeoutMs);
    // Clears the deadline on every way out. The health probe sets none of its own and would
    // otherwise inherit an expired one. Declared after the lock, it is destroyed first, so the
    // reset still happens under the mutex.
    struct EndOperation {
        Impl& impl;
        ~EndOperation() { impl.operationDeadline = std::chrono::steady_clock::time_point::max(); }
    } end{*this};
    const std::string versioned = "/v1" + path;
    HttpResult result = Execute(method, versioned, body, contentType, contentHash);
    // Renews at most once: a second 401 is returned as it is, and a failed sign-in leaves the
    // first 401 as the result. An empty signInUid means there is no earlier sign-in to repeat.
    if (result.responded && result.status == 401 && !signInUid.empty()) {
        // Copies: a successful renewal writes the pair again.
        const std::string uid = signInUid;
        const std::string displayName = signInDisplayName;
        if (HttpOnlineProvider::SignIn(*this, uid, displayName)) result = Execute(method, versioned, body, contentType, contentHash);
    }
    return result;
}

// Takes the path without "/v1", which Request adds. Empty covers no response, an error status and
// an unusable body alike.
std::optional<http::Json> HttpOnlineProvider::Impl::GetJson(const std::string& path) {
    const HttpResult result = Request("GET", path, {}, "application/json", {});
    std::optional<http::Json> reply = http::ReadJsonReply(result);
    // Only a 2xx without usable JSON is reported as malformed; an error status is the backend's
    // proper answer.
    if (!reply && result.responded && result.status >= 200 && result.status <= 299) LogMalformed("GET", path, "not a JSON object or array");
    return reply;
}

std::optional<http::Json> HttpOnlineProvider::Impl::PostJson(const std::string& path, const http::Json& value) {
    const HttpResult result = Request("POST", path, http::CompactJson(value), "application/json", {});
    std::optional<http::Json> reply = http::ReadJsonReply(result);
    if (!reply && result.responded && result.status >= 200 && result.status <= 299) LogMalformed("POST", path, "not a JSON object or array");
    return reply;
}

// Success is exactly 200 or 204; another 2xx, such as 202, counts as failure.
bool HttpOnlineProvider::Impl::DeleteJson(const std::string& path) {
    const HttpResult result = Request("DELETE", path, {}, "application/json", {});
    return result.responded && (result.status == 200 || result.status == 204);
}

// Waits for a running request, because a renewal may be writing the token at that moment.
bool HttpOnlineProvider::Impl::HasToken() {
    std::lock_guard<std::mutex> lock(requestMutex);
    return !token.empty();
}

void HttpOnlineProvider::Impl::LogMalformed(std::string_view method, const std::string& path, const std::string& error) {
    const std::string message = fmt::format("malformed reply to {} /v1{}: {}", method, WithoutQuery(path), error);
    HttpResult shown;
    shown.responded = true;
    shown.status = 200;
    HttpOnlineProvider::LogError(*this, message, shown);
}

// Calls Execute because Request, which runs this during a renewal, already holds requestMutex;
// going through Request would deadlock. Token, user and remembered pair change only after a usable
// reply, so a failure leaves the earlier sign-in intact.
bool HttpOnlineProvider::SignIn(Impl& impl, std::string_view uid, std::string_view displayName) {
    const http::Json body = {{"uid", uid}, {"displayName", displayName}};
    const HttpResult result = impl.Execute("POST", "/v1/auth/signin", http::CompactJson(body), "application/json", {});
    if (!result.responded || result.status != 200) {
        // No response was already reported as a transport error (one time stamp serves both).
        if (result.responded) LogError(impl, "sign-in failed", result);
        return false;
    }
    std::string error;
    // With exceptions off, broken JSON yields a discarded value, which goes to ReadSignInReply
    // like any other.
    const http::Json parsed = http::Json::parse(result.body, nullptr, /*allow_exceptions=*/false);
    const std::optional<http::SignInReply> reply = http::ReadSignInReply(parsed, error);
    if (!reply) {
        LogError(impl, "sign-in reply unusable: " + error, result);
        return false;
    }
    impl.token = reply->token;
    // The backend's uid and name win over the caller's for the local user, while the remembered
    // pair below keeps the caller's, since a renewal posts those again.
    impl.localUser.uid = reply->uid.value_or(std::string(uid));
    impl.localUser.displayName = reply->displayName.value_or(std::string(displayName));
    impl.localUser.valid = true;
    // Remembered only now: a refused sign-in must not change whom a 401 renews.
    impl.signInUid = std::string(uid);
    impl.signInDisplayName = std::string(displayName);
    return true;
}

// Prints at most one line in five seconds for the whole provider, whatever the message; the others
// are dropped. A stored time of 0 means nothing has been logged yet.
void HttpOnlineProvider::LogError(Impl& impl, std::string_view message, const HttpResult& result) {
    const int64_t now = impl.NowNs();
    int64_t last = impl.lastErrorLogTime.load();
    // Lets one of several racing threads print. With last at 4 s and two threads at 10 s, the
    // winner stores 10 s; the loser's failed exchange reloads last as 10 s, finds a gap of 0 and
    // returns.
    do {
        if (last != 0 && now - last < kFiveSecondsNs) return;
    } while (!impl.lastErrorLogTime.compare_exchange_weak(last, now));
    LogCore.Warn("HttpOnlineProvider: {} (url: {}, status: {})", message, RedactUrlForLog(impl.url), result.status);
}

HttpOnlineProvider::HttpOnlineProvider(HttpOnlineProviderConfig config) : m_Impl(std::make_unique<Impl>(std::move(config))) {}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
HttpOnlineProvider::~HttpOnlineProvider() = default;

// Answers from a cached probe for five seconds, otherwise blocks for one exchange. An invalid URL
// gives false without network traffic.
bool HttpOnlineProvider::IsAvailable() {
    Impl& impl = *m_Impl;
    std::lock_guard<std::mutex> probeLock(impl.probeMutex);
    const int64_t now = impl.NowNs();
    if (impl.lastProbeTime == 0 || now - impl.lastProbeTime >= kFiveSecondsNs) {
        bool available = false;
        if (impl.valid) {
            // Lock order is probeMutex, then requestMutex; calling IsAvailable with requestMutex
            // held would deadlock.
            std::lock_guard<std::mutex> requestLock(impl.requestMutex);
            // Execute rather than Request, so a 401 from the probe means "not available" and
            // starts no sign-in.
            const HttpResult result = impl.Execute("GET", "/v1/health", {}, "application/json", {});
            available = result.responded && result.status == 200;
        }
        impl.lastProbeResult = available;
        // Holds the time taken before the probe, so a slow exchange uses up part of the five
        // seconds.
        impl.lastProbeTime = now;
    }
    return impl.lastProbeResult;
}

// This and the getters below return pointers into Impl: the provider owns the services, and the
// pointers end with it.
IdentityService* HttpOnlineProvider::Identity() { return &m_Impl->identity; }
AchievementsService* HttpOnlineProvider::Achievements() { return &m_Impl->achievements; }
LeaderboardsService* HttpOnlineProvider::Leaderboards() { return &m_Impl->leaderboards; }
CloudSaveService* HttpOnlineProvider::CloudSaves() { return &m_Impl->cloudSaves; }
FriendsService* HttpOnlineProvider::Friends() { return &m_Impl->friends; }
PartyService* HttpOnlineProvider::Party() { return &m_Impl->party; }
MatchmakingService* HttpOnlineProvider::Matchmaking() { return &m_Impl->matchmaking; }
SessionService* HttpOnlineProvider::Sessions() { return &m_Impl->sessions; }
IapService* HttpOnlineProvider::Iap() { return &m_Impl->iap; }
VoiceService* HttpOnlineProvider::Voice() { return &m_Impl->voice; }

} // namespace nyra::online
