// The engine's online steps: the provider start-up builds, the three achievements, the
// "online" command, and the provider cleared before it is destroyed at shutdown.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Console.h"
#include "online/LocalStubProvider.h"
#include "online/OnlineServices.h"
#include "EngineStart.h"
#include "support/TestSupport.h"

using namespace nyra::app;
using nyra::online::OnlineProvider;
using nyra::test::LogCapture;
using nyra::test::StartEngine;

namespace {
} // namespace

TEST(EngineOnline, StartUpMakesTheLocalStoreCurrentWithTheEngineAchievements) {
    for (const char* url : {"", "--online-url="}) {
        LogCapture capture;
        Engine engine;
        std::vector<std::string> args = {"--headless", "--frames=1"};
        if (*url) args.push_back(url);
        ASSERT_TRUE(StartEngine(engine, args));
        auto* provider = dynamic_cast<nyra::online::LocalStubProvider*>(OnlineProvider::GetCurrent());
        ASSERT_NE(provider, nullptr) << url;
        EXPECT_EQ(provider->Name(), "LocalStub");
        EXPECT_EQ(provider->StoreRoot(), engine.GetSavedDir() + "/Online");
        EXPECT_TRUE(capture.Contains("[App] Online subsystem live: provider 'LocalStub'"));
        EXPECT_FALSE(capture.Contains("Online server")) << "an empty URL is no URL";
        EXPECT_FALSE(provider->Identity()->IsSignedIn());

        const std::vector<nyra::online::AchievementDefinition> expected = {
            {"demolitionist", "Demolitionist", "Detonate a destructible object.", 1},
            {"explorer", "World Explorer", "Travel 1000 metres across the world.", 1000},
            {"first_boot", "First Boot", "Launch the engine for the first time.", 1},
        };
        EXPECT_EQ(provider->Achievements()->GetDefinitions(), expected);

        nyra::core::ConsoleSystem& console = nyra::core::ConsoleSystem::Get();
        EXPECT_EQ(console.Commands().at("online").description,
                  "Drive the live online subsystem. Usage: online status | signin [uid] [name] | signout | ach.list | "
                  "ach.unlock <id> | ach.progress <id> <n>");
        EXPECT_EQ(console.Execute("online"),
                  "provider: LocalStub (available)\nidentity: signed out\nachievements: 0/3 unlocked\n"
                  "services: leaderboards cloud friends party matchmaking sessions iap voice")
            << "the stand-in is replaced";
        engine.Shutdown();
        EXPECT_EQ(OnlineProvider::GetCurrent(), nullptr);
        EXPECT_EQ(console.Execute("online status"), "no online provider registered");
    }
}

TEST(EngineOnline, AnOnlineUrlFallsBackToTheLocalStoreWithOneWarning) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1", "--online-url=http://127.0.0.1:9"}));
    ASSERT_NE(OnlineProvider::GetCurrent(), nullptr);
    EXPECT_EQ(OnlineProvider::GetCurrent()->Name(), "LocalStub");
    EXPECT_EQ(capture.Count("[App] Online server 'http://127.0.0.1:9' cannot be used"), 1u);
    engine.Shutdown();
}
