// The HTTP provider against a scripted REST fake on 127.0.0.1: URL checking, the sign-in
// state and its renewal on a 401, the availability probe's cache and the error lines' rate
// limit (both on an injected clock), headers, time-outs and unreachable servers.
#include "online/HttpOnlineProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CollectorFake.h"
#include "online/OnlineServices.h"
#include "online/private/http/HttpOnlineProviderImpl.h"
#include "support/TestSupport.h"

using nyra::online::HttpOnlineProvider;
using nyra::online::HttpOnlineProviderConfig;
using nyra::test::CollectorFake;
using nyra::test::LogCapture;
using Reply = CollectorFake::Reply;
using Script = CollectorFake::Script;

namespace {

const Reply kToken{200, R"({"token":"tok-1","uid":"alice","displayName":"Alice A."})"};
const Reply kOk{200, "{}"};

HttpOnlineProviderConfig Config(const std::string& url, const std::string& apiKey = {}) {
    HttpOnlineProviderConfig config;
    config.url = url;
    config.apiKey = apiKey;
    return config;
}

// The provider's steady clock, moved by hand while this lives.
class ManualClock {
public:
    ManualClock() {
        s_Now = 1'000'000'000'000;
        nyra::online::detail::g_HttpSteadyNowNs = [] { return s_Now; };
    }
    ~ManualClock() { nyra::online::detail::g_HttpSteadyNowNs = nullptr; }
    void AdvanceMs(int64_t ms) { s_Now += ms * 1'000'000; }

private:
    static inline int64_t s_Now = 0;
};

} // namespace

TEST(HttpOnlineProvider, AcceptedUrlsGiveHostPortAndBasePath) {
    struct Case {
        const char* suffix; // after "http://127.0.0.1"
        bool withPort;
        const char* basePath;
    };
    CollectorFake fake(Script{{kToken}});
    const std::string port = ":" + std::to_string(fake.Port());
    for (const Case& c : {Case{"", false, ""}, Case{"/api", true, "/api"}, Case{"/", true, ""}, Case{"/a/b", true, "/a/b"}}) {
        HttpOnlineProvider provider(Config("http://127.0.0.1" + (c.withPort ? port : std::string()) + c.suffix));
        const HttpOnlineProvider::Impl& impl = provider.State();
        EXPECT_TRUE(impl.valid) << c.suffix;
        EXPECT_EQ(impl.host, "127.0.0.1");
        EXPECT_EQ(impl.port, c.withPort ? fake.Port() : 80) << c.suffix;
        EXPECT_EQ(impl.basePath, c.basePath) << c.suffix;
    }
    // The base path goes in front of "/v1" on the wire.
    HttpOnlineProvider provider(Config(fake.Url("/api")));
    ASSERT_TRUE(provider.Identity()->SignIn("alice", "Alice"));
    ASSERT_EQ(fake.Requests().size(), 1u);
    EXPECT_EQ(fake.Requests()[0].target, "/api/v1/auth/signin");
}

TEST(HttpOnlineProvider, RejectedUrlsAreLoggedAndNeverSendAnything) {
    CollectorFake fake(Script{{kToken}});
    const std::string port = std::to_string(fake.Port());
    for (const std::string& url : {"https://127.0.0.1:" + port, std::string("http://:") + port, std::string("http://"),
                                  "http://[::1]:" + port, std::string("http://127.0.0.1:0"), std::string("http://127.0.0.1:70000"),
                                  "127.0.0.1:" + port, std::string("ht")}) {
        LogCapture capture;
        HttpOnlineProvider provider(Config(url));
        EXPECT_EQ(capture.Count("[Core] HttpOnlineProvider: invalid --online-url '" + url + "' (need http://host[:port])"), 1u)
            << url;
        EXPECT_FALSE(provider.IsAvailable()) << url;
        EXPECT_FALSE(provider.Identity()->SignIn("alice", "Alice")) << url;
        EXPECT_TRUE(provider.Leaderboards()->GetBoards().empty()) << url;
        EXPECT_EQ(provider.Friends()->GetPresence("bob"), nyra::online::PresenceState::Offline) << url;
        EXPECT_FALSE(capture.Contains("transport error")) << "nothing was attempted: " << url;
    }
    EXPECT_TRUE(fake.Requests().empty());
}

TEST(HttpOnlineProvider, ARenewedTokenRepeatsTheRequestOnceAndASecond401IsReturned) {
    CollectorFake fake(Script{{kToken, {401, ""}, {200, R"({"token":"tok-2"})"}, {200, R"({"rank":3})"},
                                          {401, ""}, {200, R"({"token":"tok-3"})"}, {401, ""}}});
    HttpOnlineProvider provider(Config(fake.Url("")));
    nyra::online::LeaderboardsService& boards = *provider.Leaderboards();
    ASSERT_TRUE(provider.Identity()->SignIn("alice", "Alice"));
    EXPECT_EQ(boards.GetRank("speed"), 3u);
    EXPECT_EQ(boards.GetRank("speed"), 0u) << "the repetition's 401 is the result";

    const std::vector<CollectorFake::Request> requests = fake.Requests();
    std::vector<std::string> seen;
    for (const auto& r : requests) seen.push_back(r.method + " " + r.target + " " + r.Header("Authorization"));
    const std::vector<std::string> expected = {
        "POST /v1/auth/signin ",
        "GET /v1/leaderboards/speed/rank Bearer tok-1",
        "POST /v1/auth/signin Bearer tok-1",
        "GET /v1/leaderboards/speed/rank Bearer tok-2",
        "GET /v1/leaderboards/speed/rank Bearer tok-2",
        "POST /v1/auth/signin Bearer tok-2",
        "GET /v1/leaderboards/speed/rank Bearer tok-3",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(requests[2].body, R"({"displayName":"Alice","uid":"alice"})") << "the remembered pair, not the server's names";
    EXPECT_TRUE(provider.Identity()->IsSignedIn());
}

TEST(HttpOnlineProvider, AFailedSignInKeepsTheEarlierUserAndTheRenewalPair) {
    CollectorFake fake(Script{{kToken, {403, ""}, {200, R"({"uid":"bob"})"}, {401, ""}, {200, R"({"token":"tok-2"})"}, kOk}});
    HttpOnlineProvider provider(Config(fake.Url("")));
    nyra::online::IdentityService& identity = *provider.Identity();
    ASSERT_TRUE(identity.SignIn("alice", "Alice"));
    EXPECT_FALSE(identity.SignIn("bob", "Bob")) << "refused";
    EXPECT_FALSE(identity.SignIn("bob", "Bob")) << "answered without a token";
    EXPECT_TRUE(identity.IsSignedIn());
    EXPECT_EQ(identity.GetLocalUser(), (nyra::online::OnlineUser{"alice", "Alice A.", true}));

    EXPECT_TRUE(provider.Friends()->SetPresence(nyra::online::PresenceState::Online));
    const std::vector<CollectorFake::Request> requests = fake.Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[3].Header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[4].target, "/v1/auth/signin");
    EXPECT_EQ(requests[4].body, R"({"displayName":"Alice","uid":"alice"})") << "alice's session is renewed as alice";
    EXPECT_EQ(requests[5].Header("Authorization"), "Bearer tok-2");
}

TEST(HttpOnlineProvider, SignInReplyFallsBackToTheSentNamesAndRefusesUnusableTokens) {
    struct Case {
        Reply reply;
        bool signedIn;
        nyra::online::OnlineUser user;
    };
    const Case cases[] = {
        {{200, R"({"token":"t"})"}, true, {"alice", "Alice", true}},
        {{200, R"({"token":"t","uid":"alice-7","displayName":"Al"})"}, true, {"alice-7", "Al", true}},
        {{201, R"({"token":"t"})"}, false, {}},
        {{200, R"({"token":""})"}, false, {}},
        {{200, R"(["token"])"}, false, {}},
        {{200, R"({"token":42})"}, false, {}},
        {{200, R"({"token":"t","uid":7})"}, false, {}},
        {{200, "{\"token\":\"t\\r\\nX-Evil: 1\"}"}, false, {}},
        {{200, "not json"}, false, {}},
    };
    for (const Case& c : cases) {
        CollectorFake fake(Script{{c.reply, kOk}});
        HttpOnlineProvider provider(Config(fake.Url("")));
        EXPECT_EQ(provider.Identity()->SignIn("alice", "Alice"), c.signedIn) << c.reply.body;
        EXPECT_EQ(provider.Identity()->IsSignedIn(), c.signedIn) << c.reply.body;
        EXPECT_EQ(provider.Identity()->GetLocalUser(), c.user) << c.reply.body;
    }
}

TEST(HttpOnlineProvider, SignOutTellsTheServerOnlyWhileSignedInAndStopsRenewals) {
    CollectorFake fake(Script{{kToken, {500, ""}, {401, ""}}});
    HttpOnlineProvider provider(Config(fake.Url("")));
    nyra::online::IdentityService& identity = *provider.Identity();
    identity.SignOut();
    EXPECT_TRUE(fake.Requests().empty()) << "nothing to tell while signed out";
    ASSERT_TRUE(identity.SignIn("alice", "Alice"));
    identity.SignOut();
    EXPECT_FALSE(identity.IsSignedIn()) << "whatever the server answered";
    EXPECT_EQ(identity.GetLocalUser(), nyra::online::OnlineUser{});
    EXPECT_EQ(provider.Friends()->GetPresence("bob"), nyra::online::PresenceState::Offline);

    const std::vector<CollectorFake::Request> requests = fake.Requests();
    ASSERT_EQ(requests.size(), 3u) << "the 401 after sign-out renews nothing";
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /v1/auth/signout");
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_FALSE(requests[2].HasHeader("Authorization"));
}

TEST(HttpOnlineProvider, TwoProbesWithinFiveSecondsMakeOneExchange) {
    ManualClock clock;
    CollectorFake fake(Script{{{200, ""}, {503, ""}}});
    HttpOnlineProvider provider(Config(fake.Url("")));
    EXPECT_TRUE(provider.IsAvailable());
    clock.AdvanceMs(4999);
    EXPECT_TRUE(provider.IsAvailable()) << "the cached answer";
    EXPECT_EQ(fake.Requests().size(), 1u);
    clock.AdvanceMs(1);
    EXPECT_FALSE(provider.IsAvailable()) << "5 s after the probe a new one is made";
    const std::vector<CollectorFake::Request> requests = fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /v1/health");
}

TEST(HttpOnlineProvider, TransportFailuresWithinFiveSecondsWriteOneLine) {
    ManualClock clock;
    const std::string port = std::to_string(CollectorFake::UnusedPort());
    LogCapture capture;
    HttpOnlineProvider provider(Config("http://127.0.0.1:" + port + "/base?key=hidden"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(provider.Leaderboards()->GetBoards().empty());
    EXPECT_FALSE(provider.Identity()->SignIn("alice", "Alice")) << "no server: only the transport line";
    const std::string line = "[Core] HttpOnlineProvider: transport error (url: http://127.0.0.1:" + port + "/base, status: 0)";
    EXPECT_EQ(capture.Count("HttpOnlineProvider:"), 1u);
    EXPECT_EQ(capture.Count(line), 1u) << "the query stays out of the line";
    clock.AdvanceMs(5000);
    EXPECT_TRUE(provider.Leaderboards()->GetBoards().empty());
    EXPECT_EQ(capture.Count(line), 2u);

    HttpOnlineProvider withPassword(Config("http://user:secret@127.0.0.1:" + port));
    EXPECT_TRUE(capture.Contains("invalid --online-url 'http://127.0.0.1:" + port + "'")) << "nor does the user-info";
    EXPECT_FALSE(capture.Contains("secret"));
    EXPECT_FALSE(capture.Contains("hidden"));
}

TEST(HttpOnlineProvider, ARefusedSignInIsLoggedWithItsStatus) {
    CollectorFake fake(Script{{{403, "{}"}}});
    LogCapture capture;
    HttpOnlineProvider provider(Config(fake.Url("")));
    EXPECT_FALSE(provider.Identity()->SignIn("alice", "Alice"));
    EXPECT_EQ(capture.Count("[Core] HttpOnlineProvider: sign-in failed (url: " + fake.Url("") + ", status: 403)"), 1u);
}

TEST(HttpOnlineProvider, NeitherTokenNorKeyNorBodiesReachTheLog) {
    CollectorFake fake(Script{{{200, R"({"token":"tok-secret"})"}, {500, ""}, {200, "[1"}, {200, R"({"friends":7})"}}});
    LogCapture capture;
    HttpOnlineProvider provider(Config(fake.Url(""), "key-secret"));
    ASSERT_TRUE(provider.Identity()->SignIn("alice", "Alice"));
    provider.Party()->SendMessage("body-secret");
    provider.Party()->SendMessage("body-secret");
    for (const auto& line : capture.Lines()) {
        EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
    }
}

TEST(HttpOnlineProvider, TheApiKeyHeaderIsSentOnlyWhenSet) {
    for (const char* key : {"", "key-1"}) {
        CollectorFake fake(Script{{kOk}});
        HttpOnlineProvider provider(Config(fake.Url(""), key));
        provider.Leaderboards()->GetBoards();
        ASSERT_EQ(fake.Requests().size(), 1u);
        EXPECT_EQ(fake.Requests()[0].HasHeader("X-Nyra-Api-Key"), *key != 0);
        EXPECT_EQ(fake.Requests()[0].Header("X-Nyra-Api-Key"), key);
    }
}

TEST(HttpOnlineProvider, UnreachableServersFailEveryOperation) {
    CollectorFake silent(Script{{{0, ""}}});
    struct Case {
        const char* what;
        std::string url;
    };
    const Case cases[] = {
        {"a server that never answers", silent.Url("")},
        {"a refused port", "http://127.0.0.1:" + std::to_string(CollectorFake::UnusedPort())},
        {"a host that cannot be resolved", "http://nyra-online.invalid:8080"},
    };
    for (const Case& c : cases) {
        HttpOnlineProviderConfig config = Config(c.url);
        config.connectTimeoutMs = 500;
        config.readTimeoutMs = 200;
        HttpOnlineProvider provider(config);
        EXPECT_FALSE(provider.IsAvailable()) << c.what;
        EXPECT_FALSE(provider.Identity()->SignIn("alice", "Alice")) << c.what;
        EXPECT_TRUE(provider.Leaderboards()->GetTop("speed", 10).empty()) << c.what;
    }
    EXPECT_EQ(silent.Requests().size(), 3u) << "the silent server saw each request once";
}

TEST(HttpOnlineProvider, ASlowDripServerCannotHoldACallPastItsDeadline) {
    // One byte every 100 ms: each read finds a byte long before the 500 ms read time-out, so
    // only a deadline for the whole exchange ends the call (the reply would take 8 s).
    Reply drip{200, R"({"boards":[]})" + std::string(60, ' ')};
    drip.dripMs = 100;
    CollectorFake fake(Script{{kToken, {401, ""}, drip}});
    HttpOnlineProviderConfig config = Config(fake.Url(""));
    config.connectTimeoutMs = 300;
    config.readTimeoutMs = 500;
    HttpOnlineProvider provider(config);
    ASSERT_TRUE(provider.Identity()->SignIn("alice", "Alice"));
    LogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    // A 401, a renewal that drips, no repetition: the renewal shares the call's deadline.
    EXPECT_TRUE(provider.Leaderboards()->GetBoards().empty());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0) << "held past the 800 ms deadline";
    EXPECT_EQ(capture.Count("[Core] HttpOnlineProvider: timed out after 800 ms (url: " + fake.Url("") + ", status: 0)"), 1u);
    EXPECT_EQ(fake.Requests().size(), 3u);
}

// A server that never pauses: the library reads a header or chunk line a byte at a time, so
// bytes are always waiting when the deadline passes. Past it no read succeeds, whatever is
// waiting: the call ends on time, long before the reply budget would end it.
TEST(HttpOnlineProvider, AServerThatKeepsSendingCannotHoldACallPastItsDeadline) {
    struct Case {
        const char* what;
        const char* head;
        std::string fill;
    };
    const Case cases[] = {
        {"chunks with 100 KB extensions", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "1;" + std::string(100 * 1024, 'e') + "\r\nx\r\n"},
        {"headers without end", "HTTP/1.1 200 OK\r\n", "X-Pad: " + std::string(1000, 'a') + "\r\n"},
    };
    for (const Case& c : cases) {
        Reply flood;
        flood.floodHead = c.head;
        flood.floodFill = c.fill;
        flood.floodBytes = 256u << 20;
        CollectorFake fake(Script{{flood}});
        HttpOnlineProviderConfig config = Config(fake.Url(""));
        config.connectTimeoutMs = 300;
        config.readTimeoutMs = 500;
        config.maxReplyBytes = 24u << 20;
        HttpOnlineProvider provider(config);
        LogCapture capture;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(provider.Leaderboards()->GetBoards().empty()) << c.what;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 3.0) << c.what << ": held past the 800 ms deadline";
        EXPECT_EQ(capture.Count("[Core] HttpOnlineProvider: timed out after 800 ms (url: " + fake.Url("") + ", status: 0)"), 1u)
            << c.what;
    }
}

TEST(HttpOnlineProvider, AHugeReplyIsRefusedAsItArrives) {
    struct Case {
        const char* what;
        const char* head;
        std::string fill;
    };
    const Case cases[] = {
        {"a body of 256 MiB", "HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\n", std::string(1024, 'x')},
        {"a header line without end", "HTTP/1.1 200 OK\r\nX-Pad: ", std::string(1024, 'a')},
        {"headers without end", "HTTP/1.1 200 OK\r\n", "X-Pad: a\r\n"},
        {"a chunked body without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "400\r\n" + std::string(1024, 'x') + "\r\n"},
    };
    for (const Case& c : cases) {
        Reply flood;
        flood.floodHead = c.head;
        flood.floodFill = c.fill;
        flood.floodBytes = 256u << 20;
        CollectorFake fake(Script{{flood}});
        HttpOnlineProviderConfig config = Config(fake.Url(""));
        config.maxReplyBytes = 1u << 20;
        // The budget, not the deadline, is what this asks about: the library reads header
        // lines a byte at a time, which on a loaded machine takes seconds for a MiB.
        config.readTimeoutMs = 120'000;
        HttpOnlineProvider provider(config);
        LogCapture capture;
        const uint64_t peakBefore = nyra::test::PeakResidentBytes();
        EXPECT_TRUE(provider.Leaderboards()->GetBoards().empty()) << c.what;
        EXPECT_EQ(capture.Count("[Core] HttpOnlineProvider: reply larger than 1048576 bytes refused (url: " + fake.Url("") +
                                ", status: 0)"),
                  1u)
            << c.what;
        // What the kernel's socket buffers hold on top of the budget, far below the reply.
        EXPECT_LT(fake.BytesSent(), 64u << 20) << c.what;
        EXPECT_LT(nyra::test::PeakResidentBytes(), peakBefore + (64u << 20)) << c.what;
    }
}
