// A windowed client engine in this process (an X display and the GPU driver are needed): a
// minimised window keeps its session alive, so the server does not time it out.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/NetworkManager.h"
#include "net/UdpTransport.h"
#include "EngineStart.h"
#include "support/TestSupport.h"

namespace nyra::app {
namespace {

using test::StartEngine;

void PushWindowEvent(uint32_t windowId, SDL_WindowEventID id) {
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_WINDOWEVENT;
    e.window.event = static_cast<Uint8>(id);
    e.window.windowID = windowId;
    SDL_PushEvent(&e);
}

TEST(EngineNetworkWindow, AMinimisedClientKeepsItsSession) {
    test::LogCapture log;
    // The server runs on its own thread with its own objects; it drops a client that stays
    // silent for 2 s.
    net::NetworkConfig config;
    config.timeoutSeconds = 2.0f;
    auto owned = std::make_unique<net::UdpTransport>();
    net::UdpTransport* transport = owned.get();
    net::NetworkManager server;
    server.Initialize(config, std::move(owned));
    ASSERT_TRUE(server.StartServer(0));

    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--connect=127.0.0.1:" + std::to_string(transport->GetLocalPort()),
                               "--window=0,0,160,120", "--max-fps=60", "--frames=6000"}));
    ASSERT_TRUE(engine.GetWindow().HasWindow());
    const uint32_t windowId = SDL_GetWindowID(engine.GetWindow().GetSDLWindow());

    std::atomic<bool> minimised{false};
    std::atomic<bool> keptThrough{false};
    std::thread serverThread([&] {
        using clock = std::chrono::steady_clock;
        auto last = clock::now();
        double minimisedAt = -1.0;
        // Bounded by the server's own clock: about 30 s at the most.
        while (server.GetClock() < 30.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = clock::now();
            server.Update(std::min(std::chrono::duration<double>(now - last).count(), 0.25));
            last = now;
            if (minimisedAt < 0.0 && server.ConnectedCount() == 1) {
                PushWindowEvent(windowId, SDL_WINDOWEVENT_MINIMIZED);
                minimisedAt = server.GetClock();
                minimised = true;
            }
            // Two and a half time-outs with the window minimised.
            if (minimisedAt >= 0.0 && server.GetClock() - minimisedAt > 5.0) {
                keptThrough = server.ConnectedCount() == 1;
                break;
            }
        }
        PushWindowEvent(windowId, SDL_WINDOWEVENT_CLOSE);
    });
    engine.Run();
    serverThread.join();
    EXPECT_TRUE(minimised);
    EXPECT_TRUE(engine.GetWindow().IsMinimized()) << "the window was still minimised when it closed";
    EXPECT_TRUE(keptThrough) << "the server timed the minimised client out";
    EXPECT_FALSE(log.Contains("timed out after 2.0s of silence"));
    engine.Shutdown();
    server.Stop();
}

} // namespace
} // namespace nyra::app
