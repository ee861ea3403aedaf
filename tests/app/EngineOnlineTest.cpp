// The engine's online steps: the provider start-up builds, the three achievements, the
// "online" command, and the provider cleared before it is destroyed at shutdown.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/Console.h"
#include "online/LocalStubProvider.h"
#include "online/OnlineServices.h"
#include "CollectorFake.h"
#include "EngineStart.h"
#include "support/TestSupport.h"

using namespace nyra::app;
using nyra::online::OnlineProvider;
using nyra::test::LogCapture;
using nyra::test::CollectorFake;
using nyra::test::StartEngine;
using Reply = CollectorFake::Reply;
using Script = CollectorFake::Script;

namespace {
// Sets an environment variable while this lives.
class ScopedEnv {
public:
    // The last argument makes setenv replace a value that is already set. setenv copies the text,
    // but m_Name keeps just the pointer, so the name must outlive this object, as a string literal
    // does.
    ScopedEnv(const char* name, const char* value) : m_Name(name) { ::setenv(name, value, 1); }
    // The variable is removed, not set back to an earlier value.
    ~ScopedEnv() { ::unsetenv(m_Name); }

private:
    const char* m_Name;
};
} // namespace

TEST(EngineOnline, StartUpMakesTheLocalStoreCurrentWithTheEngineAchievements) {
    // Two passes: the first adds no URL option at all, the second gives the option without a
    // value. Both must end with the local store.
    for (const char* url : {"", "--online-url="}) {
        LogCapture capture;
        Engine engine;
        std::vector<std::string> args = {"--headless", "--frames=1"};
        if (*url) args.push_back(url);
        ASSERT_TRUE(StartEngine(engine, args));
        // The cast gives null both when no provider is current and when the current one is of
        // another type, so the one assertion below covers both.
        auto* provider = dynamic_cast<nyra::online::LocalStubProvider*>(OnlineProvider::GetCurrent());
        ASSERT_NE(provider, nullptr) << url;
        EXPECT_EQ(provider->Name(), "LocalStub");
        EXPECT_EQ(provider->StoreRoot(), engine.GetSavedDir() + "/Online");
        EXPECT_TRUE(capture.Contains("[App] Online subsystem live: provider 'LocalStub'"));
        EXPECT_FALSE(capture.Contains("Online server")) << "an empty URL is no URL";
        EXPECT_FALSE(provider->Identity()->IsSignedIn());

        // The whole list is compared, so the order counts as well as the texts. The last value is
        // the progress that completes the achievement, for example 1000 for explorer.
        const std::vector<nyra::online::AchievementDefinition> expected = {
            {"demolitionist", "Demolitionist", "Detonate a destructible object.", 1},
            {"explorer", "World Explorer", "Travel 1000 metres across the world.", 1000},
            {"first_boot", "First Boot", "Launch the engine for the first time.", 1},
        };
        EXPECT_EQ(provider->Achievements()->GetDefinitions(), expected);

        // The console is a singleton that outlives the engine, so the same reference still answers
        // after Shutdown below.
        nyra::core::ConsoleSystem& console = nyra::core::ConsoleSystem::Get();
        EXPECT_EQ(console.Commands().at("online").description,
                  "Drive the live online subsystem. Usage: online status | signin [uid] [name] | signout | ach.list | "
                  "ach.unlock <id> | ach.progress <id> <n>");
        // The bare command gives the same report as a status request. Nobody has signed in during
        // this pass, so no achievement counts as unlocked.
        EXPECT_EQ(console.Execute("online"),
                  "provider: LocalStub (available)\nidentity: signed out\nachievements: 0/3 unlocked\n"
                  "services: leaderboards cloud friends party matchmaking sessions iap voice")
            << "the stand-in is replaced";
        engine.Shutdown();
        // Shutdown ends the provider's life, so the pointer taken above must not be used from here
        // on. The command itself stays registered and reports that there is no provider.
        EXPECT_EQ(OnlineProvider::GetCurrent(), nullptr);
        EXPECT_EQ(console.Execute("online status"), "no online provider registered");
    }
}

TEST(EngineOnline, AnOnlineUrlMakesTheHttpProviderCurrent) {
    // The replies are listed in the order the engine is expected to ask: start-up probe, sign-in,
    // unlock, achievement state. The state reply is what makes the status line say 1/3.
    CollectorFake fake(Script{{{200, "{}"},
                                          {200, R"({"token":"tok-1","uid":"alice","displayName":"Alice"})"},
                                          {200, "{}"},
                                          {200, R"({"states":[{"id":"first_boot","progress":1,"unlocked":true}]})"}}});
    // Set together with the command-line key so that the two compete; the header check at the end
    // shows which one was sent. It is declared before the engine and so is still set while the
    // engine starts and shuts down.
    ScopedEnv key("NYRA_ONLINE_API_KEY", "env-key");
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1", "--online-url=" + fake.Url(""), "--online-api-key=cli-key"}));
    OnlineProvider* provider = OnlineProvider::GetCurrent();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->Name(), "NyraOnline");
    EXPECT_TRUE(capture.Contains("[App] Online subsystem live: provider 'NyraOnline'"));
    EXPECT_FALSE(capture.Contains("Online server")) << "the server answered the start-up probe";
    EXPECT_EQ(provider->Achievements()->GetDefinitions().size(), 3u);

    nyra::core::ConsoleSystem& console = nyra::core::ConsoleSystem::Get();
    EXPECT_EQ(console.Execute("online signin alice Alice"), "signed in as Alice (alice)");
    EXPECT_EQ(console.Execute("online ach.unlock first_boot"), "unlocked first_boot");
    EXPECT_EQ(console.Execute("online status"),
              "provider: NyraOnline (available)\nidentity: signed in as Alice (alice)\nachievements: 1/3 unlocked\n"
              "services: leaderboards cloud friends party matchmaking sessions iap voice");
    engine.Shutdown();
    EXPECT_EQ(OnlineProvider::GetCurrent(), nullptr);

    std::vector<std::string> seen;
    // The requests are flattened to one line each, so a single comparison covers their number,
    // order, path and body. A second health probe caused by the status command would show up here
    // as an extra entry.
    for (const auto& r : fake.Requests()) seen.push_back(r.method + " " + r.target + " " + r.body);
    const std::vector<std::string> expected = {
        "GET /v1/health ",
        R"(POST /v1/auth/signin {"displayName":"Alice","uid":"alice"})",
        R"(POST /v1/achievements/unlock {"id":"first_boot","maxProgress":1})",
        "GET /v1/achievements/state ",
    };
    EXPECT_EQ(seen, expected) << "the status line's availability is the start-up probe's, within 5 s";
    // The comparison above has already shown that there are four requests, so this loop cannot
    // pass by being empty when that one holds. The key must be on the probe and the sign-in too,
    // not just on requests made after signing in.
    for (const auto& r : fake.Requests()) EXPECT_EQ(r.Header("X-Nyra-Api-Key"), "cli-key") << "the option wins";
}

TEST(EngineOnline, TheApiKeyMayComeFromTheEnvironment) {
    CollectorFake fake(Script{{{200, "{}"}}});
    ScopedEnv key("NYRA_ONLINE_API_KEY", "env-key");
    Engine engine;
    // No key option is given here, which leaves the variable as the source of the key.
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1", "--online-url=" + fake.Url("")}));
    engine.Shutdown();
    // With no online command run, the start-up probe is the single request. The check is fatal
    // because the next line takes the first element.
    ASSERT_EQ(fake.Requests().size(), 1u);
    EXPECT_EQ(fake.Requests()[0].Header("X-Nyra-Api-Key"), "env-key");
}

TEST(EngineOnline, AnUnreachableOrRefusedUrlKeepsTheHttpProviderWithOneWarning) {
    CollectorFake fake(Script{{{200, "{}"}}});
    // Nothing is expected to listen on this port, so the probe fails at the connection.
    const std::string down = "http://127.0.0.1:" + std::to_string(CollectorFake::UnusedPort());
    // This one names the port where the fake does listen. An attempt to connect would therefore
    // find a server, and the empty request list at the end rests on the scheme being refused
    // rather than on a dead port.
    const std::string https = "https://127.0.0.1:" + std::to_string(fake.Port());
    for (const std::string& url : {down, https}) {
        LogCapture capture;
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1", "--online-url=" + url}));
        ASSERT_NE(OnlineProvider::GetCurrent(), nullptr);
        EXPECT_EQ(OnlineProvider::GetCurrent()->Name(), "NyraOnline") << url;
        // Counting, rather than just searching, shows that the warning is logged once for each
        // start and not repeated by a later step.
        EXPECT_EQ(capture.Count("[App] Online server '" + url +
                                "' unreachable at startup; provider registered, will retry on demand"),
                  1u)
            << url;
        // The refused scheme gets this line in addition to the general warning; the plain http URL
        // is well formed and gets just the general one.
        EXPECT_EQ(capture.Count("[Core] HttpOnlineProvider: invalid --online-url '" + url + "' (need http://host[:port])"),
                  url == https ? 1u : 0u);
        EXPECT_FALSE(capture.Contains("cannot be used")) << "the provider is part of the build";
        // The provider stays usable after a failed start: the command gets an ordinary failure
        // reply, not the message for a missing provider.
        EXPECT_EQ(nyra::core::ConsoleSystem::Get().Execute("online signin alice"), "sign-in failed");
        engine.Shutdown();
    }
    // The fake lives through both passes. The first URL points at another port, so a request seen
    // here could come only from the https pass.
    EXPECT_TRUE(fake.Requests().empty()) << "an https URL is never contacted";
}
