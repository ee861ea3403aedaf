// The UDP transport's costs against bare peers measured in the same run:
//   - sealing plus opening one Data packet (64, 512 and 1400-byte datagrams) against the bare
//     libsodium calls on the same buffers; "ratio" = our throughput / bare (goal >= 0.9);
//   - handshakes per second over 127.0.0.1 ("handshakes_per_s");
//   - 200-byte and 64 KB reliable messages over 127.0.0.1 against a TCP connection on
//     127.0.0.1 (Nagle off, every round's messages handed to one send); "ratio" = our message
//     rate / TCP's. Sent one Send at a time, 200-byte ones also queued and flushed once, and
//     64 KB ones also taken with PollInto. Both transports seal and open on a pool of
//     kBenchWorkers workers, as the engine's transport does on its job system; the "Inline"
//     variant has no pool. "ours_ms" and "tcp_ms" are each side's time per round. The TCP peer
//     builds its stream and reads into buffers it keeps across rounds, so its time does not
//     depend on what the heap gives back to the system between rounds;
//   - the floor one datagram per message allows: plain UDP, one sendto per 200-byte message
//     and recvmmsg on the other end, against the same TCP peer ("ratio" = floor rate / TCP's,
//     "floor_ms" its time per round);
//   - the floor 1400-byte datagrams allow for 64 KB messages: plain UDP carrying the same round
//     in datagrams of the payload one fragment of ours carries, sent with the transport's
//     segmented sends and taken with its receive offload, each payload copied into its
//     message's buffer as our assembly does; "ratio" against the same TCP peer, and
//     "ours_of_floor" = our 64 KB rate (measured in the same run) / the floor's.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "core/JobSystem.h"
#include "net/UdpTransport.h"
#include "net/ReliableChannel.h"
#include "net/private/Crypto.h"
#include "net/private/UdpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
using nyra::net::ConnectionId;
using nyra::net::SecureSession;
using nyra::net::UdpTransport;

constexpr uint8_t kHeader[6] = {'N', 'Y', 'R', 'A', 2, 4};
// A dedicated server's default pool (four workers); the same on any machine.
constexpr unsigned kBenchWorkers = 4;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_SealOpen_RatioAgainstSodium(benchmark::State& state) {
    const size_t plainSize = static_cast<size_t>(state.range(0)) - 50;
    UdpTransport transport; // no socket: only OpenPacket is used
    SecureSession sender;
    SecureSession receiver;
    nyra::net::crypto::RandomBytes(sender.transmitKey.data(), 32);
    receiver.receiveKey = sender.transmitKey;
    sender.established = receiver.established = true;
    std::vector<uint8_t> plain(plainSize, 0x5A);
    std::vector<uint8_t> body(plainSize + 44);
    std::vector<uint8_t> opened;
    opened.reserve(plainSize);
    std::vector<uint8_t> bare(plainSize);
    constexpr int kReps = 2000;
    Clock::duration ours{}, sodium{};
    uint64_t sequence = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kReps; ++i) {
            nyra::net::crypto::SealBody(sender.cipher, sender.transmitKey.data(), kHeader, sequence++, plain.data(),
                                        plain.size(), body.data());
            if (!transport.OpenPacket(receiver, body.data(), body.size(), opened)) state.SkipWithError("open failed");
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kReps; ++i) {
            // The same work spelled out: nonce, associated data, encrypt, decrypt.
            unsigned char nonce[24] = {};
            randombytes_buf(nonce, 20);
            unsigned char ad[22];
            std::memcpy(ad, kHeader, 6);
            std::memcpy(ad + 6, &sequence, 8);
            std::memcpy(ad + 14, "NYRAdata", 8);
            unsigned long long length = 0;
            crypto_aead_xchacha20poly1305_ietf_encrypt(body.data() + 28, &length, plain.data(), plain.size(), ad,
                                                       sizeof(ad), nullptr, nonce, sender.transmitKey.data());
            if (crypto_aead_xchacha20poly1305_ietf_decrypt(bare.data(), &length, nullptr, body.data() + 28,
                                                           plain.size() + 16, ad, sizeof(ad), nonce,
                                                           sender.transmitKey.data()) != 0) {
                state.SkipWithError("bare open failed");
            }
        }
        auto t2 = Clock::now();
        ours += t1 - t0;
        sodium += t2 - t1;
    }
    state.counters["ratio"] = Seconds(sodium) / Seconds(ours);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kReps);
}
BENCHMARK(BM_SealOpen_RatioAgainstSodium)->Arg(64)->Arg(512)->Arg(1400)->Unit(benchmark::kMillisecond);

void PumpOnce(UdpTransport& a, UdpTransport& b, std::vector<nyra::net::TransportMessage>* atA = nullptr,
              std::vector<nyra::net::TransportMessage>* atB = nullptr) {
    a.Update(0.001);
    for (auto& m : a.Poll()) {
        if (atA) atA->push_back(std::move(m));
    }
    b.Update(0.001);
    for (auto& m : b.Poll()) {
        if (atB) atB->push_back(std::move(m));
    }
}

void BM_Handshakes(benchmark::State& state) {
    UdpTransport server;
    server.SetServerIdentity(nyra::net::ServerIdentity::Generate());
    if (!server.Listen(0)) {
        state.SkipWithError("listen failed");
        return;
    }
    uint64_t done = 0;
    Clock::duration spent{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        UdpTransport client;
        client.Connect("127.0.0.1", server.GetLocalPort());
        for (int i = 0; i < 20; ++i) {
            PumpOnce(server, client);
            const ConnectionId id = server.PopNewConnection();
            if (id != nyra::net::kInvalidConnection) {
                server.CloseConnection(id);
                server.PopDisconnection();
                ++done;
                break;
            }
        }
        spent += Clock::now() - t0;
    }
    state.counters["handshakes_per_s"] = static_cast<double>(done) / Seconds(spent);
}
BENCHMARK(BM_Handshakes)->Unit(benchmark::kMicrosecond);

// A connected TCP pair on 127.0.0.1, both ends non-blocking, with Nagle off, and the buffers
// its rounds reuse (a fair peer does not page fresh memory in every round).
struct TcpPair {
    int sender = -1;
    int receiver = -1;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    std::vector<uint8_t> pending;
    TcpPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        sender = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        receiver = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ::fcntl(sender, F_SETFL, O_NONBLOCK);
        ::fcntl(receiver, F_SETFL, O_NONBLOCK);
    }
    ~TcpPair() {
        ::close(sender);
        ::close(receiver);
    }
};

// Sends `count` length-prefixed messages and reads them all back, interleaved.
bool TcpRoundOfMessages(TcpPair& tcp, const std::vector<uint8_t>& message, int count) {
    std::vector<uint8_t>& stream = tcp.stream;
    stream.clear();
    for (int i = 0; i < count; ++i) {
        const uint32_t size = static_cast<uint32_t>(message.size());
        stream.insert(stream.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
        stream.insert(stream.end(), message.begin(), message.end());
    }
    size_t sent = 0;
    size_t received = 0;
    std::vector<uint8_t>& buffer = tcp.buffer;
    int messages = 0;
    size_t need = 4;
    bool inHeader = true;
    std::vector<uint8_t>& pending = tcp.pending;
    pending.clear();
    while (messages < count) {
        if (sent < stream.size()) {
            const ssize_t n = ::send(tcp.sender, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
        }
        const ssize_t n = ::recv(tcp.receiver, buffer.data(), buffer.size(), 0);
        if (n <= 0) continue;
        received += static_cast<size_t>(n);
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
        while (pending.size() >= need) {
            if (inHeader) {
                uint32_t size = 0;
                std::memcpy(&size, pending.data(), 4);
                pending.erase(pending.begin(), pending.begin() + 4);
                need = size;
                inHeader = false;
            } else {
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(need));
                need = 4;
                inHeader = true;
                ++messages;
            }
        }
    }
    return received == stream.size();
}

// "ratio" = TCP's time / ours for the same messages, and each side's time for one round (under
// `oursName` and "tcp_ms"), to tell a change of ours from a change of the peer's.
void ReportAgainstTcp(benchmark::State& state, Clock::duration ours, Clock::duration tcp, int count,
                      const char* oursName) {
    state.counters["ratio"] = Seconds(tcp) / Seconds(ours);
    const double rounds = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters[oursName] = Seconds(ours) * 1000.0 / rounds;
    state.counters["tcp_ms"] = Seconds(tcp) * 1000.0 / rounds;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

// A connected client and server of ours on 127.0.0.1 (on the bench pool when `pooled`).
struct ReliableLoopback {
    UdpTransport server;
    UdpTransport client;
    std::vector<nyra::net::TransportMessage> frame;
    bool ready = false;
    explicit ReliableLoopback(bool pooled) {
        if (pooled) {
            nyra::core::JobSystem::Get().Start(kBenchWorkers);
            server.SetJobSystem(&nyra::core::JobSystem::Get());
            client.SetJobSystem(&nyra::core::JobSystem::Get());
        }
        server.SetServerIdentity(nyra::net::ServerIdentity::Generate());
        if (!server.Listen(0) || !client.Connect("127.0.0.1", server.GetLocalPort())) return;
        for (int i = 0; i < 20 && server.PopNewConnection() == nyra::net::kInvalidConnection; ++i) {
            PumpOnce(server, client);
        }
        ready = true;
    }

    // `batched`: the messages of a round are queued, then flushed once (as a game's net tick
    // does), so several share a datagram; otherwise each Send transmits at once. `reuse`: the
    // server takes its messages with PollInto into one vector kept across frames, handling
    // each frame's before the next (their buffers return to the transport); otherwise with
    // Poll, the round's messages kept until its end. False when a message went missing.
    bool Round(const std::vector<uint8_t>& message, int count, bool batched, bool reuse) {
        std::vector<nyra::net::TransportMessage> received;
        size_t taken = 0;
        if (batched) {
            for (int i = 0; i < count; ++i) client.Queue(1, message.data(), message.size(), true);
            client.Flush();
        } else {
            for (int i = 0; i < count; ++i) client.Send(1, message.data(), message.size(), true);
        }
        for (int i = 0; i < 100000 && static_cast<int>(taken) < count; ++i) {
            if (!reuse) {
                PumpOnce(server, client, &received);
                taken = received.size();
                continue;
            }
            server.Update(0.001);
            server.PollInto(frame);
            for (const auto& m : frame) taken += m.data.size() == message.size() ? 1 : 0;
            client.Update(0.001);
            client.Poll();
        }
        return static_cast<int>(taken) == count;
    }
};

int MessagesPerRound(size_t size) { return size <= 1024 ? 200 : 16; }

void ReliableMessagesAgainstTcp(benchmark::State& state, bool batched, bool reuse, bool pooled = true) {
    const size_t size = static_cast<size_t>(state.range(0));
    const int count = MessagesPerRound(size);
    const std::vector<uint8_t> message(size, 0x33);
    ReliableLoopback ours(pooled);
    if (!ours.ready) {
        state.SkipWithError("loopback failed");
        return;
    }
    TcpPair tcp;
    Clock::duration oursTime{}, tcpTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!ours.Round(message, count, batched, reuse)) state.SkipWithError("messages lost");
        auto t1 = Clock::now();
        if (!TcpRoundOfMessages(tcp, message, count)) state.SkipWithError("tcp lost bytes");
        auto t2 = Clock::now();
        oursTime += t1 - t0;
        tcpTime += t2 - t1;
    }
    ReportAgainstTcp(state, oursTime, tcpTime, count, "ours_ms");
}

void BM_ReliableMessages_RatioAgainstTcp(benchmark::State& state) { ReliableMessagesAgainstTcp(state, false, false); }
BENCHMARK(BM_ReliableMessages_RatioAgainstTcp)->Arg(200)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

void BM_QueuedReliableMessages_RatioAgainstTcp(benchmark::State& state) {
    ReliableMessagesAgainstTcp(state, true, false);
}
BENCHMARK(BM_QueuedReliableMessages_RatioAgainstTcp)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_ReusedBufferReliableMessages_RatioAgainstTcp(benchmark::State& state) {
    ReliableMessagesAgainstTcp(state, false, true);
}
BENCHMARK(BM_ReusedBufferReliableMessages_RatioAgainstTcp)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

void BM_InlineReliableMessages_RatioAgainstTcp(benchmark::State& state) {
    ReliableMessagesAgainstTcp(state, false, false, false);
}
BENCHMARK(BM_InlineReliableMessages_RatioAgainstTcp)->Arg(200)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

// Two plain UDP sockets on 127.0.0.1 with the transport's buffer sizes; with `offload`, opened
// as the transport opens its own (receive offload asked for).
struct UdpPair {
    int sender = -1;
    int receiver = -1;
    sockaddr_in target{};
    explicit UdpPair(bool offload = false) {
        if (offload) {
            sender = nyra::net::socket::OpenUdp();
            receiver = nyra::net::socket::OpenUdp();
        } else {
            sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            const int bytes = 4 << 20;
            ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
            ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
        }
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(target);
        ::bind(receiver, reinterpret_cast<sockaddr*>(&target), sizeof(target));
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&target), &length);
    }
    ~UdpPair() {
        ::close(sender);
        ::close(receiver);
    }
};

// One sendto per message, all of a round's messages first, then recvmmsg 64 at a time.
void BM_BareUdpFloor_RatioAgainstTcp(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    constexpr int kCount = 200;
    constexpr unsigned kPerCall = 64;
    const std::vector<uint8_t> message(size, 0x33);
    UdpPair udp;
    TcpPair tcp;
    std::vector<uint8_t> slots(kPerCall * 2048);
    mmsghdr headers[kPerCall];
    iovec vectors[kPerCall];
    Clock::duration floor{}, tcpTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        int received = 0;
        for (int i = 0; i < kCount; ++i) {
            ::sendto(udp.sender, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&udp.target),
                     sizeof(udp.target));
        }
        for (int spins = 0; received < kCount && spins < 100000; ++spins) {
            for (unsigned i = 0; i < kPerCall; ++i) {
                vectors[i] = iovec{slots.data() + i * 2048, 2048};
                headers[i] = mmsghdr{};
                headers[i].msg_hdr.msg_iov = &vectors[i];
                headers[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = ::recvmmsg(udp.receiver, headers, kPerCall, 0, nullptr);
            if (n > 0) received += n;
        }
        auto t1 = Clock::now();
        if (received != kCount) state.SkipWithError("datagrams lost");
        if (!TcpRoundOfMessages(tcp, message, kCount)) state.SkipWithError("tcp lost bytes");
        auto t2 = Clock::now();
        floor += t1 - t0;
        tcpTime += t2 - t1;
    }
    ReportAgainstTcp(state, floor, tcpTime, kCount, "floor_ms");
}
BENCHMARK(BM_BareUdpFloor_RatioAgainstTcp)->Arg(200)->Unit(benchmark::kMillisecond);

// One round of `count` messages in plain datagrams of `payload` bytes: each message's datagrams
// leave as our flushes do (SendBatch: segmented where the system allows), the receiver takes
// them with ReceiveBatch (receive offload) and copies each payload into its message's buffer.
bool BareUdpRoundOfMessages(UdpPair& udp, const std::vector<uint8_t>& message, int count, size_t payload,
                            std::vector<uint8_t>& outgoing, std::vector<size_t>& sizes, uint8_t* slots,
                            std::vector<std::vector<uint8_t>>& assembled) {
    namespace socket = nyra::net::socket;
    const size_t pieces = (message.size() + payload - 1) / payload;
    sizes.resize(pieces);
    outgoing.resize(pieces * payload);
    for (size_t p = 0; p < pieces; ++p) {
        sizes[p] = std::min(payload, message.size() - p * payload);
        std::memcpy(outgoing.data() + p * payload, message.data() + p * payload, sizes[p]);
    }
    const uint32_t address = udp.target.sin_addr.s_addr;
    const uint16_t port = ntohs(udp.target.sin_port);
    int osError = 0;
    for (int m = 0; m < count; ++m) {
        if (socket::SendBatch(udp.sender, address, port, outgoing.data(), payload, sizes.data(), pieces, osError) !=
            pieces) {
            return false;
        }
    }
    socket::ReceivedDatagram entries[64];
    size_t datagrams = 0;
    const size_t total = pieces * static_cast<size_t>(count);
    for (int spins = 0; datagrams < total && spins < 100000; ++spins) {
        const size_t n = socket::ReceiveBatch(udp.receiver, slots, socket::kReceiveSlotBytes, 64, entries);
        for (size_t e = 0; e < n; ++e) {
            const size_t segment = entries[e].segment == 0 ? entries[e].size : entries[e].segment;
            for (size_t at = 0; at < entries[e].size; at += segment, ++datagrams) {
                const size_t bytes = std::min(segment, entries[e].size - at);
                std::vector<uint8_t>& target = assembled[datagrams / pieces];
                const size_t offset = (datagrams % pieces) * payload;
                if (offset + bytes > target.size()) return false;
                std::memcpy(target.data() + offset, slots + e * socket::kReceiveSlotBytes + at, bytes);
            }
        }
    }
    return datagrams == total;
}

// The 64 KB floor against TCP, with our own pooled transport's round in the same run.
void BM_BareUdpFloor64K_RatioAgainstTcp(benchmark::State& state) {
    namespace socket = nyra::net::socket;
    using nyra::net::ReliableChannel;
    const size_t size = static_cast<size_t>(state.range(0));
    const int count = MessagesPerRound(size);
    // What one fragment of a large message carries in one of our datagrams.
    constexpr size_t kPayload = UdpTransport::kChannelBudget - ReliableChannel::kHeaderBytes -
                                ReliableChannel::kMessageHeaderBytes - ReliableChannel::kFragmentHeaderBytes;
    const std::vector<uint8_t> message(size, 0x33);
    UdpPair udp(true);
    TcpPair tcp;
    ReliableLoopback ours(true);
    uint8_t* slots = socket::MapBuffer(64 * socket::kReceiveSlotBytes);
    if (!ours.ready || slots == nullptr) {
        state.SkipWithError("loopback failed");
        return;
    }
    std::vector<uint8_t> outgoing;
    std::vector<size_t> sizes;
    std::vector<std::vector<uint8_t>> assembled(static_cast<size_t>(count), std::vector<uint8_t>(size));
    Clock::duration floor{}, tcpTime{}, oursTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!BareUdpRoundOfMessages(udp, message, count, kPayload, outgoing, sizes, slots, assembled)) {
            state.SkipWithError("datagrams lost");
        }
        auto t1 = Clock::now();
        if (!TcpRoundOfMessages(tcp, message, count)) state.SkipWithError("tcp lost bytes");
        auto t2 = Clock::now();
        if (!ours.Round(message, count, false, false)) state.SkipWithError("messages lost");
        auto t3 = Clock::now();
        floor += t1 - t0;
        tcpTime += t2 - t1;
        oursTime += t3 - t2;
    }
    socket::UnmapBuffer(slots, 64 * socket::kReceiveSlotBytes);
    ReportAgainstTcp(state, floor, tcpTime, count, "floor_ms");
    const double rounds = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ours_ms"] = Seconds(oursTime) * 1000.0 / rounds;
    state.counters["ours_of_floor"] = Seconds(floor) / Seconds(oursTime);
}
BENCHMARK(BM_BareUdpFloor64K_RatioAgainstTcp)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

} // namespace
