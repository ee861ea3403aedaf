// Remote procedure calls through the session layer on a scripted transport: the payload checks
// and their lines, who may call, which way, and what a handler is given.
#include "net/RPCManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeTransport.h"
#include "TestSupport.h"
#include "net/NetworkSystem.h"
#include "world/World.h"

namespace nyra::net {
namespace {

using test::FakeTransport;

// Id and declared length go in as four little-endian bytes each, followed by the carried bytes,
// which count up from 0x10. The declared length is not tied to what is carried, so a caller can
// build a short block or one with bytes left over: Payload(1, 8, 7) promises 8 bytes and holds
// 0x10 to 0x16.
std::vector<uint8_t> Payload(uint32_t id, uint32_t declared, size_t carried) {
    std::vector<uint8_t> out;
    AppendU32(out, id);
    AppendU32(out, declared);
    for (size_t i = 0; i < carried; ++i) out.push_back(static_cast<uint8_t>(0x10 + i));
    return out;
}

NetMessage RpcMessage(std::vector<uint8_t> payload) {
    NetMessage message(NetMessageType::Rpc);
    message.buffer = std::move(payload);
    message.Finish();
    return message;
}

struct Call {
    RpcContext caller;
    std::vector<uint8_t> args;
};

// A server whose connection 1 is player 1 and connection 2 is still in its handshake.
class RemoteCalls : public ::testing::Test {
protected:
    // Connection 1 sends a ConnectRequest while connection 2 only shows up as new, so a single
    // Update leaves one Connected and the other Pending. Echo is the first registration and so
    // gets id 1. The log is cleared last, which lets a test assert that it is empty.
    void SetUp() override {
        network.Initialize({}, std::make_unique<FakeTransport>(script));
        ASSERT_TRUE(network.StartServer(1));
        network_system::Register(world, network, nullptr, &rpc, false);
        script.Deliver(1, NetMessage(NetMessageType::ConnectRequest));
        script.newConnections = {2};
        network.Update(0.0);
        ASSERT_EQ(network.FindConnection(1)->state, ConnectionState::Connected);
        ASSERT_EQ(network.FindConnection(2)->state, ConnectionState::Pending);
        echo = rpc.Register("Echo", RpcDirection::Both, Recorder());
        log.Clear();
    }
    // The handler captures this, so it must not be called once the fixture is gone. It reads
    // everything the reader reports as its size, which shows a test exactly how many bytes the
    // manager exposed.
    RpcHandler Recorder() {
        return [this](const RpcContext& caller, NetReader& args) {
            Call call{caller, {}};
            call.args.resize(args.Size());
            args.ReadBytes(call.args.data(), call.args.size());
            calls.push_back(call);
        };
    }
    void Receive(ConnectionId from, std::vector<uint8_t> payload) {
        script.Deliver(from, RpcMessage(std::move(payload)));
        network.Update(0.0);
    }

    nyra::test::LogCapture log;
    // Declared before network, whose transport works on this script: members are destroyed in
    // reverse order, so the transport goes first.
    FakeTransport::Script script;
    NetworkManager network;
    core::World world;
    RPCManager rpc;
    uint32_t echo = 0;
    std::vector<Call> calls;
};

// Ids count up from 1, and 0 is the answer for a name or handler that is refused or not found.
// Registering Echo again replaces its direction but keeps id 1 and adds no entry, so two
// procedures remain after three registrations.
TEST_F(RemoteCalls, RegistrationHandsOutIdsFromOneAndKeepsAnIdForItsName) {
    EXPECT_EQ(echo, 1u);
    EXPECT_EQ(rpc.Register("Other", RpcDirection::ServerToClient, Recorder()), 2u);
    EXPECT_EQ(rpc.Register("Echo", RpcDirection::ClientToServer, Recorder()), 1u);
    EXPECT_EQ(rpc.FindProcedure(1)->direction, RpcDirection::ClientToServer);
    EXPECT_EQ(rpc.Procedures().size(), 2u);
    EXPECT_EQ(rpc.FindId("Other"), 2u);
    EXPECT_EQ(rpc.FindId("nothing"), 0u);
    EXPECT_EQ(rpc.FindProcedure(0), nullptr);
    EXPECT_EQ(rpc.Register("", RpcDirection::Both, Recorder()), 0u);
    EXPECT_EQ(rpc.Register("NoHandler", RpcDirection::Both, {}), 0u);
    EXPECT_TRUE(log.Contains("[Network] Cannot register RPC '': empty name"));
}

TEST_F(RemoteCalls, MalformedCallsLogTheirLines) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        std::vector<std::string> lines;
    };
    // A call needs 8 bytes for id and length, so 7 bytes give only the general line, while an
    // unknown id or a short block logs its own line first. In the last case a 32-bit sum of the
    // declared length and those 8 bytes would wrap to 7, under the 11 bytes present, and let the
    // block through.
    const Case cases[] = {
        {"7 bytes", std::vector<uint8_t>(7, 1), {"[Network] Unknown RPC received"}},
        {"id 0", Payload(0, 0, 0), {"[Network] Received unknown RPC id=0", "[Network] Unknown RPC received"}},
        {"id never registered", Payload(77, 4, 4),
         {"[Network] Received unknown RPC id=77", "[Network] Unknown RPC received"}},
        {"8 declared, 7 carried", Payload(1, 8, 7),
         {"[Network] RPC 'Echo' has insufficient data (expected 8 bytes)", "[Network] Unknown RPC received"}},
        {"2^32-1 declared", Payload(1, 0xFFFFFFFFu, 3),
         {"[Network] RPC 'Echo' has insufficient data (expected 4294967295 bytes)", "[Network] Unknown RPC received"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RPCManager fresh; // each case with its own rate limit
        fresh.Register("Echo", RpcDirection::Both, Recorder());
        log.Clear();
        fresh.OnRpcMessage(network, 1, RpcMessage(c.payload));
        std::vector<std::string> lines;
        for (const auto& l : log.Lines()) {
            if (l.category == "Network") lines.push_back(l.Line());
        }
        EXPECT_EQ(lines, c.lines);
        for (const auto& l : log.Lines()) EXPECT_EQ(l.level, 3) << "warnings";
        EXPECT_TRUE(calls.empty()) << "the handler never sees a short block";
    }
}

// Twelve bytes are carried and eight declared: the reader ends at 0x17, and 0x18 to 0x1B are left
// out of it. The surplus is accepted without a log line.
TEST_F(RemoteCalls, TheHandlerGetsExactlyTheDeclaredBytesAndItsCaller) {
    Receive(1, Payload(echo, 8, 12));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
    EXPECT_EQ(calls[0].caller.connection, 1u);
    EXPECT_EQ(calls[0].caller.player, 1);

    // Zero declared bytes: an empty reader, whatever follows.
    Receive(1, Payload(echo, 0, 5));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].args.empty());
    EXPECT_TRUE(log.Lines().empty());
}

// Both calls are dropped before the handler, for connection 2 because it is Pending and for 9
// because it has no entry. Only the first writes its line, as the second falls under the rate
// limit.
TEST_F(RemoteCalls, ACallFromAConnectionStillInItsHandshakeIsDropped) {
    Receive(2, Payload(echo, 0, 0));
    Receive(9, Payload(echo, 0, 0)); // not in the table at all
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.Contains("[Network] RPC from connection 2 dropped: not a connected peer"));
    EXPECT_EQ(log.Count("dropped: not a connected peer"), 1u) << "a peer can repeat it: rate-limited";
}

// On a server an incoming call needs a direction that includes client-to-server, and an outgoing
// one a direction that includes server-to-client. Echo, registered as Both, passes either way.
TEST_F(RemoteCalls, EachProcedureIsCalledOnlyItsWay) {
    rpc.Register("ToClients", RpcDirection::ServerToClient, Recorder());
    const uint32_t toServer = rpc.Register("ToServer", RpcDirection::ClientToServer, Recorder());
    Receive(1, Payload(rpc.FindId("ToClients"), 0, 0));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.Contains(
        "[Network] RPC 'ToClients' from connection 1 dropped: it is registered server-to-client"));
    Receive(1, Payload(toServer, 0, 0));
    EXPECT_EQ(calls.size(), 1u);

    // The sending side refuses the wrong way before anything leaves.
    script.sent.clear();
    EXPECT_FALSE(rpc.Call(network, 1, "ToServer", nullptr, 0, true));
    EXPECT_TRUE(log.Contains("[Network] Cannot call RPC 'ToServer' from the server: it is registered client-to-server"));
    EXPECT_FALSE(rpc.Call(network, 1, "Missing", nullptr, 0, true));
    EXPECT_TRUE(log.Contains("[Network] Cannot call RPC 'Missing': no procedure of that name"));
    EXPECT_TRUE(script.sent.empty());
}

TEST_F(RemoteCalls, ACallTravelsAsAnRpcMessageToOneOrAll) {
    const std::vector<uint8_t> args = {1, 2, 3};
    script.sent.clear();
    ASSERT_TRUE(rpc.Call(network, 1, "Echo", args.data(), args.size(), false));
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_FALSE(script.sent[0].reliable);
    EXPECT_EQ(script.sent[0].Parsed().type, 5);
    // Id 1 and length 3 as little-endian words, then the three arguments: the layout Payload
    // builds.
    EXPECT_EQ(script.sent[0].Parsed().payload, (std::vector<uint8_t>{1, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3}));
    ASSERT_TRUE(rpc.CallAll(network, "Echo", args.data(), args.size(), true));
    EXPECT_EQ(script.sent.size(), 2u) << "only the connected entry";
    EXPECT_TRUE(script.sent[1].reliable);
}

TEST(RemoteCallsOnAClient, OnlyTheServerMayCallAClient) {
    nyra::test::LogCapture log;
    FakeTransport::Script script;
    NetworkManager network;
    network.Initialize({}, std::make_unique<FakeTransport>(script));
    ASSERT_TRUE(network.Connect("10.0.0.1", 1));
    core::World world;
    RPCManager rpc;
    network_system::Register(world, network, nullptr, &rpc, false);
    std::vector<RpcContext> callers;
    const uint32_t id = rpc.Register("Hit", RpcDirection::ServerToClient,
                                     [&](const RpcContext& caller, NetReader&) { callers.push_back(caller); });
    // Before the server accepted this client its entry is pending: no call yet.
    script.Deliver(1, RpcMessage(Payload(id, 0, 0)));
    network.Update(0.0);
    EXPECT_TRUE(callers.empty());
    NetMessage accept(NetMessageType::ConnectAccept);
    accept.buffer = {3};
    accept.Finish();
    // Accept and call arrive in the same Update, in this order, so the entry is already connected
    // when the call is looked at. The single recorded caller also shows that the earlier call was
    // dropped and not kept for later.
    script.Deliver(1, accept);
    script.Deliver(1, RpcMessage(Payload(id, 0, 0)));
    network.Update(0.0);
    ASSERT_EQ(callers.size(), 1u);
    EXPECT_EQ(callers[0].connection, 1u);
    EXPECT_EQ(callers[0].player, 0) << "the server is player 0";
    EXPECT_FALSE(rpc.Call(network, 1, "Hit", nullptr, 0, true)) << "a client may not call it";
}

} // namespace
} // namespace nyra::net
