// The figures the main loop publishes for the health endpoint. The endpoint's threads never
// touch engine objects: they read the last published HealthSnapshot, a plain value, under the
// slot's mutex. The engine builds one at most twice a second, from the loop's frame-time
// window, its counters, the network objects and the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nyra::app {

struct PeerStat {
    uint32_t connection = 0;
    uint32_t player = 0;
    float pingMs = 0.0f;
};

// Default-constructed: empty strings, zero numbers, false flags, no peers ("no snapshot
// published yet").
struct HealthSnapshot {
    std::string version;
    std::string buildConfig;
    std::string platform;
    std::string role;
    std::string project;
    std::string gameModule;
    uint32_t pid = 0;
    bool headless = false;
    double publishedAt = 0.0; // monotonic clock at publication; 0 = never published
    double uptimeSec = 0.0;
    bool draining = false;
    uint64_t frames = 0;
    uint64_t ticks = 0;
    double fixedDtSec = 0.0;
    double frameBusyMsAvg = 0.0;
    double frameBusyMsMax = 0.0;
    double framePeriodMsAvg = 0.0;
    bool netEnabled = false;
    bool listening = false;
    uint16_t port = 0;
    uint32_t connections = 0;
    uint32_t maxConnections = 0;
    uint32_t snapshotRate = 0;
    bool replicationDelta = false;
    bool encrypted = false;
    bool reconnecting = false;
    uint32_t sessionGeneration = 0;
    std::string serverKey;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t datagramsSent = 0;
    uint64_t datagramsReceived = 0;
    uint64_t sendFailures = 0;
    uint64_t rejectedDatagrams = 0;
    uint64_t fragmentGroupsDropped = 0;
    uint64_t resends = 0;
    uint64_t snapshotsOut = 0;
    uint64_t deltasOut = 0;
    uint64_t replicationBytesOut = 0;
    uint64_t snapshotsIn = 0;
    uint64_t deltasApplied = 0;
    std::vector<PeerStat> peers;
    uint64_t residentBytes = 0;
};

// The frame-time window between two publications: four additions and a comparison a frame.
struct HealthFrameWindow {
    double busyMsSum = 0.0;
    double busyMsMax = 0.0;
    double frameMsSum = 0.0;
    uint32_t frameCount = 0;

    void Add(double busyMs, double frameMs) {
        busyMsSum += busyMs;
        if (busyMs > busyMsMax) busyMsMax = busyMs;
        frameMsSum += frameMs;
        ++frameCount;
    }
    void Reset() { *this = HealthFrameWindow{}; }
};

// What the networking objects report; absent when there is no network manager.
struct HealthNetworkFigures {
    int role = 0; // 1 server, 2 client, else none
    uint32_t connections = 0;
    uint32_t maxConnections = 0;
    uint32_t snapshotRate = 0;
    bool replicationDelta = false;
    bool reconnecting = false;
    uint32_t sessionGeneration = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    struct Transport {
        uint16_t port = 0;
        uint64_t datagramsSent = 0;
        uint64_t datagramsReceived = 0;
        uint64_t sendFailures = 0;
        uint64_t rejectedDatagrams = 0;
        uint64_t fragmentGroupsDropped = 0; // summed over the connections
        uint64_t resends = 0;
        std::string serverKeyHex; // a server's public key, 64 lower-case hex characters
    };
    std::optional<Transport> transport;
    struct Replication {
        uint64_t snapshotsOut = 0;
        uint64_t deltasOut = 0;
        uint64_t replicationBytesOut = 0;
        uint64_t snapshotsIn = 0;
        uint64_t deltasApplied = 0;
    };
    std::optional<Replication> replication;
    std::vector<PeerStat> peers; // in the manager's connection order
};

// The engine state a snapshot is built from.
struct HealthFigures {
    double now = 0.0;
    double startTime = 0.0; // 0 when the session clock never started
    bool draining = false;
    bool quitRequested = false;
    bool headless = false;
    bool projectOpen = false;
    std::string projectName;
    std::string gameModuleName; // the project's module name
    bool gameModuleLoaded = false;
    uint64_t frameIndex = 0;
    uint64_t tickCount = 0;
    double fixedDt = 0.0;
    HealthFrameWindow window;
    std::optional<HealthNetworkFigures> network;
};

// Builds the snapshot the endpoint serves; the process id and resident size are read here.
HealthSnapshot BuildHealthSnapshot(const HealthFigures& figures);

// The resident set size of this process in bytes, or 0 when it cannot be read.
uint64_t GetProcessResidentBytes();

// The published snapshot and its mutex: the main thread replaces it, server threads copy it.
class HealthSnapshotSlot {
public:
    void Publish(HealthSnapshot snapshot) {
        std::lock_guard lock(m_Mutex);
        m_Snapshot = std::move(snapshot);
    }
    HealthSnapshot Copy() const {
        std::lock_guard lock(m_Mutex);
        return m_Snapshot;
    }

private:
    mutable std::mutex m_Mutex;
    HealthSnapshot m_Snapshot;
};

} // namespace nyra::app
