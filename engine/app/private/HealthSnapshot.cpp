/*
 * Turns a set of engine figures into the flat record the health report is made from, and reads the
 * process's memory use from Linux. BuildHealthSnapshot copies plain values, derives averages and
 * role names, and fills the network part only as far as the optional network, transport and
 * replication figures are present. Fields it skips keep their defaults from the snapshot type.
 */
#include "app/HealthSnapshot.h"

#include <cstdio>
#include <unistd.h>

namespace nyra::app {

HealthSnapshot BuildHealthSnapshot(const HealthFigures& figures) {
    HealthSnapshot s;
    s.version = "1.2.0";
    s.buildConfig = "Shipping";
    s.platform = "Linux x64";
    s.pid = static_cast<uint32_t>(::getpid());
    s.headless = figures.headless;
    s.publishedAt = figures.now;
    // A start time of 0 or less counts as not set and gives 0 instead of a huge uptime. Started at
    // 100.5 with now at 130.5, the result is 30.
    s.uptimeSec = figures.startTime > 0.0 ? figures.now - figures.startTime : 0.0;
    s.draining = figures.draining || figures.quitRequested;
    if (figures.projectOpen) {
        s.project = figures.projectName;
        if (figures.gameModuleLoaded) s.gameModule = figures.gameModuleName;
    }
    s.frames = figures.frameIndex;
    s.ticks = figures.tickCount;
    s.fixedDtSec = figures.fixedDt;
    const HealthFrameWindow& w = figures.window;
    // An empty window would divide by zero, so the frame timings then keep their defaults.
    if (w.frameCount > 0) {
        s.frameBusyMsAvg = w.busyMsSum / w.frameCount;
        s.frameBusyMsMax = w.busyMsMax;
        s.framePeriodMsAvg = w.frameMsSum / w.frameCount;
    }

    s.role = "none";
    if (const auto& net = figures.network) {
        s.netEnabled = true;
        // The role arrives as a bare number, 1 for server and 2 for client; other values read as
        // "none".
        s.role = net->role == 1 ? "server" : net->role == 2 ? "client" : "none";
        s.connections = net->connections;
        s.maxConnections = net->maxConnections;
        s.snapshotRate = net->snapshotRate;
        s.replicationDelta = net->replicationDelta;
        s.reconnecting = net->reconnecting;
        s.sessionGeneration = net->sessionGeneration;
        s.bytesSent = net->bytesSent;
        s.bytesReceived = net->bytesReceived;
        if (const auto& t = net->transport) {
            s.encrypted = true;
            s.port = t->port;
            // With transport figures a server counts as listening only once it has a port; without
            // them the role alone decides.
            s.listening = net->role == 1 && t->port != 0;
            s.datagramsSent = t->datagramsSent;
            s.datagramsReceived = t->datagramsReceived;
            s.sendFailures = t->sendFailures;
            s.rejectedDatagrams = t->rejectedDatagrams;
            s.fragmentGroupsDropped = t->fragmentGroupsDropped;
            s.resends = t->resends;
            // Only a server publishes its key; for a client the field stays at its default.
            if (net->role == 1) s.serverKey = t->serverKeyHex;
        } else {
            s.listening = net->role == 1;
        }
        if (const auto& r = net->replication) {
            s.snapshotsOut = r->snapshotsOut;
            s.deltasOut = r->deltasOut;
            s.replicationBytesOut = r->replicationBytesOut;
            s.snapshotsIn = r->snapshotsIn;
            s.deltasApplied = r->deltasApplied;
        }
        s.peers = net->peers;
    }
    s.residentBytes = GetProcessResidentBytes();
    return s;
}

uint64_t GetProcessResidentBytes() {
    // The second figure of /proc/self/statm is the resident set in pages.
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    // Total size comes first in the line, so it has to be parsed to reach the resident count.
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    const long page = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which would turn into a huge factor once cast. A result of 0
    // therefore means unknown.
    if (read != 2 || page <= 0) return 0;
    // Example: 2560 pages of 4096 bytes make 10485760 bytes.
    return static_cast<uint64_t>(resident) * static_cast<uint64_t>(page);
}

} // namespace nyra::app
