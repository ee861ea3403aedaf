// The engine's networking steps: the options and the session's start (start-up step 25), the
// frame's update, the network commands, the health figures and the shutdown summary.
#include "app/Engine.h"

#include <array>
#include <string>

#include "app/NetStatus.h"
#include "app/ShellCommands.h"
#include "app/private/EngineParse.h"
#include "core/CommandLine.h"
#include "core/Console.h"
#include "core/JobSystem.h"
#include "core/Log.h"
#include "net/NetCommands.h"
#include "net/NetProfiler.h"
#include "net/NetworkManager.h"
#include "net/NetworkSystem.h"
#include "net/RPCManager.h"
#include "net/ReplicationManager.h"
#include "net/ServerIdentity.h"
#include "net/UdpTransport.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {
namespace {

// The help texts are constants because RegisterNetworkCommands and ReleaseNetworkCommands both
// register net.status and net.reptest, and the help must read the same before and after the
// handlers change.
constexpr const char* kStatusHelp = "Network session status: role, connections, ping, traffic.";
constexpr const char* kProfileHelp = "Network CPU profile since boot (start with --net-profile).";
constexpr const char* kRepTestHelp = "net.reptest <count> - server only: spawn <count> replicated Transform entities.";

// A whole-text integer in [low, high], or nothing.
std::optional<long long> IntegerIn(const std::string& text, long long low, long long high) {
    // ParseInteger takes the whole text or nothing, so "80x", " 80" and an empty value are refused
    // just like a number outside the range. Both bounds are included.
    const std::optional<long long> value = detail::ParseInteger(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

// A simulated-condition option: its number, or 0 when absent or unreadable.
float SimulatedValue(const core::CommandLine& cl, const char* name) {
    // An absent option gives 0 silently, while text that is not a number also warns, so a typing
    // mistake shows in the log instead of passing for a run without simulation.
    const std::optional<std::string> text = cl.GetValue(name);
    if (!text) return 0.0f;
    const std::optional<double> value = detail::ParseDecimal(*text);
    if (!value) {
        LogNetwork.Warn("--{}={} is not a number; using 0", name, *text);
        return 0.0f;
    }
    return static_cast<float>(*value);
}

// Starts from the defaults of NetworkConfig and overwrites a field when its option is present and
// valid. A bad value warns and leaves the field alone, so this step cannot fail: --port=70000 logs
// the warning and the default port stays in use.
net::NetworkConfig ReadNetworkOptions(const core::CommandLine& cl) {
    net::NetworkConfig config;
    if (auto value = cl.GetValue("port")) {
        if (auto port = IntegerIn(*value, 1, 65535)) {
            // The range check has already limited the value to 65535, so the cast to 16 bits loses
            // nothing.
            config.port = static_cast<uint16_t>(*port);
        } else {
            LogNetwork.Warn("--port={} out of range; using {}", *value, config.port);
        }
    }
    if (auto value = cl.GetValue("max-connections")) {
        if (auto limit = IntegerIn(*value, 1, 1024)) {
            config.maxConnections = static_cast<uint32_t>(*limit);
        } else {
            LogNetwork.Warn("--max-connections={} out of range (1-1024); using {}", *value, config.maxConnections);
        }
    }
    if (auto value = cl.GetValue("replication")) {
        // The match is exact and case-sensitive: "Full" counts as unknown and keeps the current
        // mode.
        if (*value == "full") {
            config.deltaReplication = false;
        } else if (*value == "delta") {
            config.deltaReplication = true;
        } else {
            LogNetwork.Warn("--replication={} unknown (delta|full); keeping {}", *value,
                            config.deltaReplication ? "delta" : "full");
        }
    }
    if (auto value = cl.GetValue("snapshot-rate")) {
        if (auto rate = IntegerIn(*value, 1, 240)) {
            config.tickRate = static_cast<uint32_t>(*rate);
        } else {
            LogNetwork.Warn("--snapshot-rate={} out of range (1-240); using {}", *value, config.tickRate);
        }
    }
    return config;
}

} // namespace

// Returns true both when a session has started and when none was asked for; false means a
// malformed server key, or a bind or connect that failed. The transport is fully set up (peer
// limit, simulation, identity or pinned key) before it is handed to the manager, and the manager
// is initialised before the session starts.
bool Engine::InitNetworking() {
    const core::CommandLine& cl = core::CommandLine::Get();
    const std::optional<std::string> connect = cl.GetValue("connect");
    const bool server = m_DedicatedServer || m_ListenServer;
    // A server role wins over --connect: when both are given, the server branches below run and
    // the connect target is not used.
    if (!server && !connect) return true;

    net::NetworkConfig config = ReadNetworkOptions(cl);
    if (cl.HasFlag("net-profile")) {
        net::NetProfiler::Enable();
        LogNetwork.Info("--net-profile: network CPU profile enabled");
    }

    auto transport = std::make_unique<net::UdpTransport>();
    // Large bursts are sealed and opened on the workers (inline once the pool has stopped).
    transport->SetJobSystem(&core::JobSystem::Get());
    // Players, and beside them the half-open sessions' own budget.
    transport->SetMaxPeers(config.maxConnections + config.maxHalfOpen);
    // The simulated conditions are written to the config as well as to the transport, so the
    // manager, which receives the config, sees the same numbers.
    config.simLoss = SimulatedValue(cl, "sim-loss");
    config.simLatencyMs = SimulatedValue(cl, "sim-latency");
    config.simJitterMs = SimulatedValue(cl, "sim-jitter");
    transport->SetSimulatedConditions(config.simLoss, config.simLatencyMs, config.simJitterMs);

    if (server) {
        const std::string path =
            cl.GetValue("server-identity").value_or(m_SavedDir + "/" + net::kDefaultServerIdentityFile);
        // Loads the key file, or makes and saves a new identity, with its own log lines.
        const net::ServerIdentity identity = net::ServerIdentity::LoadOrGenerate(path);
        transport->SetServerIdentity(identity);
        LogNetwork.Info("Server public key: {}  (clients pin it with --server-key=...)",
                        net::BytesToHex(identity.publicKey.data(), identity.publicKey.size()));
    } else {
        const std::optional<std::string> key = cl.GetValue("server-key");
        // An empty --server-key= counts as no key and gets the warning; a key that is present but
        // malformed stops the start instead, so a mistyped key never turns into an unpinned
        // session.
        if (!key || key->empty()) {
            LogNetwork.Warn("No --server-key: the session will be encrypted but the server is not authenticated (an "
                            "on-path impostor is not detected)");
        } else {
            std::array<uint8_t, 32> pinned{};
            if (!net::ParseServerKeyHex(*key, pinned)) {
                LogNetwork.Error("--server-key must be 64 hex characters; got '{}'", *key);
                // The manager and m_Transport have not been set yet, so there is nothing to undo;
                // the local transport is freed on return.
                return false;
            }
            transport->PinServerKey(pinned);
            LogNetwork.Info("Pinned server key {}", net::BytesToHex(pinned.data(), pinned.size()));
        }
    }

    // The raw pointer is taken before the move, which empties the local unique_ptr. It does not
    // own the transport, so it is set to null wherever the manager is reset.
    m_Transport = transport.get();
    m_NetworkManager = std::make_unique<net::NetworkManager>();
    m_NetworkManager->Initialize(config, std::move(transport));

    if (server) {
        if (!m_NetworkManager->StartServer(config.port)) {
            LogNetwork.Error("Failed to bind UDP port {} — cannot start server", config.port);
            // Resetting the manager puts the engine back in its state without a session: the
            // update, health and shutdown steps all test m_NetworkManager and then do nothing.
            m_Transport = nullptr;
            m_NetworkManager.reset();
            return false;
        }
        LogNetwork.Info("{} listening on UDP {} (max {} connections)",
                        m_ListenServer ? "Listen server" : "Dedicated server", config.port, config.maxConnections);
    } else {
        std::string host = *connect;
        uint16_t port = config.port;
        // Splits at the last colon: "host:7777" has it at index 4, leaving "host" and the port
        // text "7777". Without a colon the port is the one from --port or its default. A bad port
        // text, such as the empty one in "host:", warns and uses that same port, with the host
        // already cut.
        if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
            const std::string portText = host.substr(colon + 1);
            host.resize(colon);
            if (auto value = IntegerIn(portText, 1, 65535)) {
                port = static_cast<uint16_t>(*value);
            } else {
                LogNetwork.Warn("--connect={}: '{}' is not a port (1-65535); using {}", *connect, portText, port);
            }
        }
        // A target such as ":7777" leaves an empty host, which fails here without calling Connect.
        if (host.empty() || !m_NetworkManager->Connect(host, port)) {
            LogNetwork.Error("Failed to start connecting to '{}:{}'", host, port);
            m_Transport = nullptr;
            m_NetworkManager.reset();
            return false;
        }
        LogNetwork.Info("Connecting to {}:{} ...", host, port);
    }

    // Created after the session has started, so the failure paths above have just the manager and
    // the transport pointer to clear.
    m_ReplicationManager = std::make_unique<net::ReplicationManager>();
    m_ReplicationManager->RegisterType<Transform>("Transform");
    m_RpcManager = std::make_unique<net::RPCManager>();
    if (m_World) {
        net::network_system::Register(*m_World, *m_NetworkManager, m_ReplicationManager.get(), m_RpcManager.get(),
                                      false);
    }
    RegisterNetworkCommands();
    return true;
}

// The net.status and net.reptest handlers capture this engine, so ReleaseNetworkCommands has to
// run before the engine is destroyed. net.reptest fetches its pointers at each call and therefore
// sees managers that were reset since.
void Engine::RegisterNetworkCommands() {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    console.RegisterCommand("net.status", kStatusHelp,
                            [this](const std::vector<std::string>&) { return BuildNetStatusText(*this); });
    console.RegisterCommand("net.profile", kProfileHelp,
                            [](const std::vector<std::string>&) { return net::RunProfileCommand(); });
    console.RegisterCommand("net.reptest", kRepTestHelp, [this](const std::vector<std::string>& args) {
        return net::RunRepTestCommand(m_NetworkManager.get(), m_ReplicationManager.get(), m_World.get(), args);
    });
    m_NetCommandsRegistered = true;
}

void Engine::ReleaseNetworkCommands() {
    // An engine that registered nothing leaves the console alone, and a second call does nothing.
    if (!m_NetCommandsRegistered) return;
    m_NetCommandsRegistered = false;
    // The commands stay, answering as without a session: they must not reach this engine.
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    const auto noSession = [](const std::vector<std::string>&) { return std::string("no network session"); };
    // net.profile is not replaced because its handler captures nothing from the engine.
    console.RegisterCommand("net.status", kStatusHelp, noSession);
    console.RegisterCommand("net.reptest", kRepTestHelp, noSession);
}

void Engine::UpdateNetwork() {
    if (m_NetworkManager) m_NetworkManager->Update(m_FrameDt);
}

void Engine::CollectNetworkFigures(HealthFigures& figures) const {
    // Without a session figures.network keeps the value the caller gave it.
    if (!m_NetworkManager) return;
    figures.network = CollectHealthNetworkFigures(*m_NetworkManager, m_Transport, m_ReplicationManager.get());
}

// Does nothing without a session, so a repeated call is harmless. The console commands stay
// registered here; detaching them is the work of ReleaseNetworkCommands.
void Engine::ShutdownNetworking() {
    if (!m_NetworkManager) return;
    // The summaries read the live manager, transport and replication manager, so they are logged
    // before Stop and the resets.
    LogNetwork.Info("{}", BuildNetworkSummary(*m_NetworkManager, m_Transport, m_ReplicationManager.get()));
    if (m_Transport) {
        const std::string channels = BuildChannelSummary(*m_Transport);
        if (!channels.empty()) LogNetwork.Info("Reliable channels at shutdown: {}", channels);
    }
    if (net::NetProfiler::IsEnabled()) LogNetwork.Info("{}", net::NetProfiler::Report(-1.0));
    m_NetworkManager->Stop();
    // Cleared before the manager goes, so the pointer never refers to a destroyed transport.
    m_Transport = nullptr;
    m_NetworkManager.reset();
    m_ReplicationManager.reset();
    m_RpcManager.reset();
    LogNetwork.Info("Network manager shut down");
}

} // namespace nyra::app
