// The HTTP health, status and metrics server for operators of dedicated servers and headless
// runs. It answers GET "/health" (200 healthy, 503 not), "/status" (the JSON status document),
// "/metrics" (Prometheus text 0.0.4) and "/" (a plain-text index); every other path or method
// gets the HTTP library's 4xx answer.
//
// The server never touches the engine: the main loop publishes a HealthSnapshot about twice a
// second, and every request works on a copy of the last one. It runs a listening thread, a gate
// thread where connections wait until their request has arrived whole, and two request workers
// that only answer, so neither a stalled main loop nor slow or idle clients keep "/health" from
// answering: the first shows as a growing snapshot age and a 503.
//
//   HealthEndpoint endpoint;
//   if (!endpoint.Start("127.0.0.1", port)) return false;   // logs the bind error
//   endpoint.Publish(snapshot);                               // main thread, any time
//   endpoint.Stop();                                          // joins the server's threads
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/HealthSnapshot.h"

namespace nyra::app {

class HealthEndpoint {
public:
    // Seconds a published snapshot may age before "/health" calls the main loop stalled.
    static constexpr double kStallSeconds = 5.0;
    // Longest wait of Start for the server to begin accepting.
    static constexpr double kStartWaitSeconds = 2.0;

    HealthEndpoint();
    // Stops serving, then destroys the server.
    ~HealthEndpoint();
    HealthEndpoint(const HealthEndpoint&) = delete;
    HealthEndpoint& operator=(const HealthEndpoint&) = delete;

    // Binds host:port (port 0: a free port the system picks, see GetPort) and starts serving.
    // True when serving, or at once when already serving (nothing is bound again). False with
    // one "App" error line when the address cannot be bound (a port in use included) or the
    // server does not accept within kStartWaitSeconds; the endpoint is then stopped. Main thread.
    bool Start(const std::string& host, uint16_t port);
    // Stops accepting, closes the connections waiting for a request, lets the answers under way
    // finish (each written within 2 s) and joins the server's threads. Safe when never started.
    // Main thread.
    void Stop();

    bool IsRunning() const { return m_Running.load(); }
    // The bound TCP port, 0 while stopped.
    uint16_t GetPort() const { return m_Port.load(); }

    // Replaces the stored snapshot; any thread.
    void Publish(HealthSnapshot snapshot) { m_Snapshot.Publish(std::move(snapshot)); }
    // A copy of the stored snapshot (default-constructed before the first Publish); any thread.
    HealthSnapshot CopySnapshot() const { return m_Snapshot.Copy(); }

    // The health rule: false (unhealthy) when nothing was ever published, during shutdown, when
    // the snapshot is more than kStallSeconds old at `now` (monotonic seconds), or for a
    // networked server whose UDP socket is not bound. Writes the reason on false and clears it
    // on true; `reason` may be null.
    static bool Evaluate(const HealthSnapshot& snapshot, double now, std::string* reason);

    // The documents the routes serve, pure functions of a snapshot and `now`.
    // "/health": one compact JSON object, keys in lexicographic order.
    static std::string BuildHealthJson(const HealthSnapshot& snapshot, double now);
    // "/status": every figure as a JSON document indented by two spaces.
    static std::string BuildStatusJson(const HealthSnapshot& snapshot, double now);
    // "/metrics": the Prometheus text exposition (format 0.0.4).
    static std::string BuildMetrics(const HealthSnapshot& snapshot, double now);

    // The "/" body.
    static const char* const kIndexText;

private:
    struct Server; // the HTTP library's server and the listening thread
    std::unique_ptr<Server> m_Server;
    HealthSnapshotSlot m_Snapshot; // the stored snapshot under its mutex
    std::atomic<bool> m_Running{false};
    std::atomic<uint16_t> m_Port{0};
};

// Appends one metric family: "# HELP name help", "# TYPE name type", then `samples` as given
// (complete lines, each ended by a line feed).
void AppendMetricFamily(std::string& text, std::string_view name, std::string_view type, std::string_view help,
                        std::string_view samples);

// A Prometheus label value: backslashes doubled, double quotes and line feeds escaped as \" and
// \n; every other byte unchanged.
std::string EscapeLabelValue(std::string_view text);

} // namespace nyra::app
