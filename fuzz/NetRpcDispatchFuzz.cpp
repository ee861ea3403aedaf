// Dispatches a fuzzed Rpc payload on a server whose connection 1 is a connected player and
// connection 2 is still pending. The first byte picks the sender; the handlers check that
// they see exactly the declared argument bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/NetworkManager.h"
#include "net/RPCManager.h"

namespace {

using namespace nyra::net;

// Stands in for the network: sends are dropped and received messages are whatever was queued in
// memory. One server is built on it at the first input and kept for all later ones, with
// connection 1 joined through a real connect request. Each input then skips the transport and goes
// straight to the RPC dispatcher, while the handlers compare what they get with the size noted
// just before the call.
class QuietTransport final : public Transport {
public:
    std::vector<TransportMessage> incoming;
    bool Listen(uint16_t) override { return true; }
    bool Connect(const std::string&, uint16_t) override { return true; }
    void Disconnect() override {}
    void CloseConnection(ConnectionId) override {}
    bool Send(ConnectionId, const uint8_t*, size_t, bool) override { return true; }
    std::vector<TransportMessage> Poll() override { return std::move(incoming); }
    ConnectionId PopNewConnection() override { return kInvalidConnection; }
    ConnectionId PopDisconnection() override { return kInvalidConnection; }
    void Update(double) override {}
    std::string_view GetName() const override { return "quiet"; }
};

struct Server {
    NetworkManager network;
    // Not owned: the network manager holds the transport, and this pointer is only for queueing
    // messages.
    QuietTransport* transport = nullptr;
    RPCManager rpc;
    size_t expected = 0;

    Server() {
        auto owned = std::make_unique<QuietTransport>();
        transport = owned.get();
        network.Initialize({}, std::move(owned));
        network.StartServer(1);
        NetMessage request(NetMessageType::ConnectRequest);
        transport->incoming.push_back({1, request.Serialize()});
        network.Update(0.0);
        // Captures this, so the server must stay at one address; the static instance does.
        const auto check = [this](const RpcContext& caller, NetReader& args) {
            if (caller.connection != 1 || caller.player != 1) __builtin_trap();
            if (args.Size() != expected) __builtin_trap();
        };
        rpc.Register("Both", RpcDirection::Both, check);
        rpc.Register("ToServer", RpcDirection::ClientToServer, check);
        // A server must never run a call meant for clients, whoever sent it.
        rpc.Register("ToClient", RpcDirection::ServerToClient, [](const RpcContext&, NetReader&) { __builtin_trap(); });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server server;
    if (size == 0) return 0;
    NetMessage message(NetMessageType::Rpc);
    message.buffer.assign(data + 1, data + size);
    message.Finish();
    // The server outlives the input, so the size left by the previous one has to go.
    server.expected = 0;
    if (message.payload.size() >= 8) {
        uint32_t declared = 0;
        // Bytes 4 to 7 hold the declared argument size, hence the minimum of 8; a declared 3 means
        // a handler must see exactly 3 bytes.
        std::memcpy(&declared, message.payload.data() + 4, 4);
        server.expected = declared;
    }
    // Gives senders 1 to 3; the check handler traps for any but 1.
    const ConnectionId sender = 1 + (data[0] % 3);
    server.rpc.OnRpcMessage(server.network, sender, message);
    return 0;
}
