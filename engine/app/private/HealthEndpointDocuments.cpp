// The health endpoint's documents: the health rule, the "/health" object, the "/status"
// document and the "/metrics" text. Pure functions of a snapshot copy and a time; any thread.
#include "app/HealthEndpoint.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace nyra::app {
namespace {

using Json = nlohmann::json;

// NOTE: project and module names come from content and may hold bytes that are not UTF-8; the
// JSON writer replaces those instead of throwing.
std::string Dump(const Json& json, int indent) { return json.dump(indent, ' ', false, Json::error_handler_t::replace); }

std::string FormatFloat(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.6g", value);
    return buffer;
}

std::string Flag(bool value) { return value ? "1" : "0"; }

// One sample line: the name, the label set in braces when there is one, a space and the value.
std::string Sample(std::string_view name, std::string_view labels, const std::string& value) {
    std::string line(name);
    if (!labels.empty()) {
        line += '{';
        line += labels;
        line += '}';
    }
    line += ' ';
    line += value;
    line += '\n';
    return line;
}

std::string Sample(std::string_view name, const std::string& value) { return Sample(name, {}, value); }

double SimHz(double fixedDtSec) { return fixedDtSec > 0.0 ? 1.0 / fixedDtSec : 0.0; }

} // namespace

const char* const HealthEndpoint::kIndexText = "NyraEngine health endpoint\n"
                                               "  GET /health   liveness (200 ok / 503 unhealthy)\n"
                                               "  GET /status   JSON status snapshot\n"
                                               "  GET /metrics  Prometheus text exposition\n";

bool HealthEndpoint::Evaluate(const HealthSnapshot& snapshot, double now, std::string* reason) {
    std::string why;
    if (snapshot.publishedAt <= 0.0) {
        why = "no snapshot published yet";
    } else if (snapshot.draining) {
        why = "draining: shutdown in progress";
    } else if (now - snapshot.publishedAt > kStallSeconds) {
        char buffer[96];
        std::snprintf(buffer, sizeof(buffer), "main loop stalled: last snapshot %.1f s ago", now - snapshot.publishedAt);
        why = buffer;
    } else if (snapshot.netEnabled && snapshot.role == "server" && !snapshot.listening) {
        why = "server not listening";
    }
    const bool healthy = why.empty();
    if (reason) *reason = std::move(why);
    return healthy;
}

std::string HealthEndpoint::BuildHealthJson(const HealthSnapshot& snapshot, double now) {
    std::string reason;
    const bool healthy = Evaluate(snapshot, now, &reason);
    Json body = Json::object();
    body["connections"] = snapshot.connections;
    body["draining"] = snapshot.draining;
    if (!healthy) body["reason"] = reason;
    body["role"] = snapshot.role;
    body["status"] = healthy ? "ok" : "unhealthy";
    body["uptimeSec"] = snapshot.uptimeSec;
    return Dump(body, -1);
}

std::string HealthEndpoint::BuildStatusJson(const HealthSnapshot& s, double now) {
    std::string reason;
    const bool healthy = Evaluate(s, now, &reason);
    // The writer keeps members in lexicographic key order at every level.
    Json doc = Json::object();
    doc["status"] = healthy ? "ok" : "unhealthy";
    if (!healthy) doc["reason"] = reason;
    doc["snapshotAgeSec"] = s.publishedAt > 0.0 ? now - s.publishedAt : -1.0;
    doc["engine"] = {{"version", s.version},     {"buildConfig", s.buildConfig}, {"platform", s.platform},
                     {"pid", s.pid},             {"headless", s.headless},       {"uptimeSec", s.uptimeSec},
                     {"draining", s.draining}};
    doc["game"] = {{"project", s.project}, {"gameModule", s.gameModule}};
    doc["loop"] = {{"frames", s.frames},
                   {"ticks", s.ticks},
                   {"fixedDtSec", s.fixedDtSec},
                   {"simHz", SimHz(s.fixedDtSec)},
                   {"frameBusyMsAvg", s.frameBusyMsAvg},
                   {"frameBusyMsMax", s.frameBusyMsMax},
                   {"framePeriodMsAvg", s.framePeriodMsAvg}};

    Json network = {{"role", s.role}, {"enabled", s.netEnabled}};
    if (s.netEnabled) {
        network["listening"] = s.listening;
        network["port"] = s.port;
        network["connections"] = s.connections;
        network["maxConnections"] = s.maxConnections;
        network["snapshotRate"] = s.snapshotRate;
        network["replication"] = s.replicationDelta ? "delta" : "full";
        network["encrypted"] = s.encrypted;
        network["reconnecting"] = s.reconnecting;
        network["sessionGeneration"] = s.sessionGeneration;
        if (!s.serverKey.empty()) network["serverKey"] = s.serverKey;
        network["bytesSent"] = s.bytesSent;
        network["bytesReceived"] = s.bytesReceived;
        network["datagramsSent"] = s.datagramsSent;
        network["datagramsReceived"] = s.datagramsReceived;
        network["sendFailures"] = s.sendFailures;
        network["rejectedDatagrams"] = s.rejectedDatagrams;
        network["fragmentGroupsDropped"] = s.fragmentGroupsDropped;
        network["resends"] = s.resends;
        network["replicationStats"] = {{"snapshotsOut", s.snapshotsOut},
                                       {"deltasOut", s.deltasOut},
                                       {"replicationBytesOut", s.replicationBytesOut},
                                       {"snapshotsIn", s.snapshotsIn},
                                       {"deltasApplied", s.deltasApplied}};
        Json peers = Json::array();
        for (const PeerStat& peer : s.peers) {
            peers.push_back({{"id", peer.connection}, {"playerID", peer.player}, {"pingMs", static_cast<double>(peer.pingMs)}});
        }
        network["peers"] = std::move(peers);
    }
    doc["network"] = std::move(network);
    doc["process"] = {{"residentBytes", s.residentBytes}};
    return Dump(doc, 2);
}

std::string HealthEndpoint::BuildMetrics(const HealthSnapshot& s, double now) {
    std::string text;
    text.reserve(4096);
    const bool healthy = Evaluate(s, now, nullptr);

    AppendMetricFamily(text, "nyra_up", "gauge", "1 when the main loop is ticking and (servers) the UDP listener is up.",
                       Sample("nyra_up", Flag(healthy)));
    const std::string identity = "version=\"" + EscapeLabelValue(s.version) + "\",build=\"" + EscapeLabelValue(s.buildConfig) +
                                 "\",platform=\"" + EscapeLabelValue(s.platform) + "\",role=\"" + EscapeLabelValue(s.role) +
                                 "\",project=\"" + EscapeLabelValue(s.project) + "\",module=\"" +
                                 EscapeLabelValue(s.gameModule) + "\"";
    AppendMetricFamily(text, "nyra_info", "gauge", "Build and session identity (value is always 1).",
                       Sample("nyra_info", identity, "1"));
    AppendMetricFamily(text, "nyra_uptime_seconds", "gauge", "Seconds since the engine booted.",
                       Sample("nyra_uptime_seconds", FormatFloat(s.uptimeSec)));
    AppendMetricFamily(text, "nyra_draining", "gauge", "1 while shutdown is in progress.",
                       Sample("nyra_draining", Flag(s.draining)));
    AppendMetricFamily(text, "nyra_frames_total", "counter", "Main-loop frames since boot.",
                       Sample("nyra_frames_total", std::to_string(s.frames)));
    AppendMetricFamily(text, "nyra_sim_ticks_total", "counter", "Fixed-timestep simulation ticks since boot.",
                       Sample("nyra_sim_ticks_total", std::to_string(s.ticks)));
    AppendMetricFamily(text, "nyra_sim_hz", "gauge", "Configured fixed simulation rate.",
                       Sample("nyra_sim_hz", FormatFloat(SimHz(s.fixedDtSec))));
    // NOTE: frame times and pings are served in milliseconds, as the snapshot holds them and as
    // dashboards written for these names expect, not in Prometheus' base unit.
    AppendMetricFamily(text, "nyra_frame_busy_milliseconds", "gauge",
                       "CPU work per frame over the last publish window (excludes pacing sleep).",
                       Sample("nyra_frame_busy_milliseconds", "stat=\"avg\"", FormatFloat(s.frameBusyMsAvg)) +
                           Sample("nyra_frame_busy_milliseconds", "stat=\"max\"", FormatFloat(s.frameBusyMsMax)));
    AppendMetricFamily(text, "nyra_frame_period_milliseconds", "gauge",
                       "Average wall time between frames over the last publish window.",
                       Sample("nyra_frame_period_milliseconds", FormatFloat(s.framePeriodMsAvg)));
    AppendMetricFamily(text, "nyra_process_resident_bytes", "gauge", "Resident (working-set) memory of the process.",
                       Sample("nyra_process_resident_bytes", std::to_string(s.residentBytes)));
    if (!s.netEnabled) return text;

    AppendMetricFamily(text, "nyra_net_listening", "gauge", "1 when the server UDP socket is bound.",
                       Sample("nyra_net_listening", Flag(s.listening)));
    AppendMetricFamily(text, "nyra_net_connections", "gauge", "Connected peers.",
                       Sample("nyra_net_connections", std::to_string(s.connections)));
    AppendMetricFamily(text, "nyra_net_max_connections", "gauge", "Configured player cap.",
                       Sample("nyra_net_max_connections", std::to_string(s.maxConnections)));
    AppendMetricFamily(text, "nyra_net_snapshot_rate_hz", "gauge", "Replication snapshots per second.",
                       Sample("nyra_net_snapshot_rate_hz", std::to_string(s.snapshotRate)));
    AppendMetricFamily(text, "nyra_net_bytes_total", "counter", "Transport payload bytes.",
                       Sample("nyra_net_bytes_total", "direction=\"sent\"", std::to_string(s.bytesSent)) +
                           Sample("nyra_net_bytes_total", "direction=\"received\"", std::to_string(s.bytesReceived)));
    AppendMetricFamily(text, "nyra_net_datagrams_total", "counter", "UDP datagrams.",
                       Sample("nyra_net_datagrams_total", "direction=\"sent\"", std::to_string(s.datagramsSent)) +
                           Sample("nyra_net_datagrams_total", "direction=\"received\"", std::to_string(s.datagramsReceived)));
    AppendMetricFamily(text, "nyra_net_send_failures_total", "counter", "sendto failures.",
                       Sample("nyra_net_send_failures_total", std::to_string(s.sendFailures)));
    AppendMetricFamily(text, "nyra_net_rejected_datagrams_total", "counter",
                       "Datagrams refused by admission (bad magic/version, unknown peer, failed auth).",
                       Sample("nyra_net_rejected_datagrams_total", std::to_string(s.rejectedDatagrams)));
    AppendMetricFamily(text, "nyra_net_fragment_groups_dropped_total", "counter",
                       "Oversize-message fragment groups dropped (timeout/eviction).",
                       Sample("nyra_net_fragment_groups_dropped_total", std::to_string(s.fragmentGroupsDropped)));
    AppendMetricFamily(text, "nyra_net_resends_total", "counter", "Reliable-channel retransmissions.",
                       Sample("nyra_net_resends_total", std::to_string(s.resends)));
    AppendMetricFamily(text, "nyra_replication_snapshots_total", "counter",
                       "Replication snapshots serialized (out) / applied (in).",
                       Sample("nyra_replication_snapshots_total", "direction=\"out\"", std::to_string(s.snapshotsOut)) +
                           Sample("nyra_replication_snapshots_total", "direction=\"in\"", std::to_string(s.snapshotsIn)));
    AppendMetricFamily(text, "nyra_replication_deltas_total", "counter", "Per-connection deltas sent (out) / applied (in).",
                       Sample("nyra_replication_deltas_total", "direction=\"out\"", std::to_string(s.deltasOut)) +
                           Sample("nyra_replication_deltas_total", "direction=\"in\"", std::to_string(s.deltasApplied)));
    AppendMetricFamily(text, "nyra_replication_bytes_total", "counter", "Replication payload bytes serialized.",
                       Sample("nyra_replication_bytes_total", std::to_string(s.replicationBytesOut)));
    if (s.peers.empty()) return text;

    std::string pings;
    for (const PeerStat& peer : s.peers) {
        // Connection ids and player numbers are decimal numbers: nothing to escape.
        const std::string labels = "connection=\"" + std::to_string(peer.connection) + "\",player=\"" + std::to_string(peer.player) + "\"";
        pings += Sample("nyra_net_peer_ping_milliseconds", labels, FormatFloat(peer.pingMs));
    }
    AppendMetricFamily(text, "nyra_net_peer_ping_milliseconds", "gauge", "Round-trip ping per connected peer.", pings);
    return text;
}

void AppendMetricFamily(std::string& text, std::string_view name, std::string_view type, std::string_view help,
                        std::string_view samples) {
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
    text += samples;
}

std::string EscapeLabelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            default: out += c; break;
        }
    }
    return out;
}

} // namespace nyra::app
