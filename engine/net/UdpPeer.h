// One peer of the UDP transport and the secure session its Data packets run under.
#pragma once

#include <array>
#include <cstdint>

#include "net/Transport.h"

namespace nyra::net {

// The AEAD a session's Data packets are sealed with: AES-256-GCM when both ends run it in
// hardware and agreed on it in the handshake, XChaCha20-Poly1305 otherwise.
enum class SessionCipher : uint8_t { XChaCha20Poly1305, Aes256Gcm };

// The keys and counters of one encrypted session. Each side seals with its transmit key and
// opens with its receive key. The keys are wiped when the session is destroyed or reset.
struct SecureSession {
    std::array<uint8_t, 32> receiveKey{};
    std::array<uint8_t, 32> transmitKey{};
    bool established = false;
    SessionCipher cipher = SessionCipher::XChaCha20Poly1305;
    uint64_t nextSendSequence = 0;
    // Replay window over the last 64 sequences: bit i of the mask = (highest - i) accepted.
    uint64_t windowHighest = 0;
    uint64_t windowMask = 0;
    bool windowStarted = false;
    uint64_t rejectedPackets = 0;

    SecureSession() = default;
    SecureSession(const SecureSession&) = default;
    SecureSession& operator=(const SecureSession&) = default;
    ~SecureSession();

    // Back to a default session, keys wiped.
    void Reset();
};

// A peer is found on receipt by address and port together.
struct UdpPeer {
    uint32_t address = 0; // IPv4, network byte order as received
    uint16_t port = 0;    // host order
    ConnectionId id = kInvalidConnection;
    SecureSession session;
};

} // namespace nyra::net
