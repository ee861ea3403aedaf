// Feeds records to UdpTransport::OpenPacket under fixed session keys, each under either
// cipher. A record either is a raw payload, or is sealed first under the session's keys with a
// chosen sequence, so the replay window sees genuine packets in any order. Whatever opens must
// be what was sealed; a raw record never opens.
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/UdpTransport.h"
#include "net/private/Crypto.h"

namespace {

using nyra::net::SecureSession;
using nyra::net::UdpTransport;

UdpTransport& Transport() {
    static UdpTransport transport;
    return transport;
}

SecureSession FixedSession() {
    SecureSession session;
    for (size_t i = 0; i < 32; ++i) {
        session.receiveKey[i] = static_cast<uint8_t>(0x40 + i);
        session.transmitKey[i] = static_cast<uint8_t>(0x40 + i);
    }
    session.established = true;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nyra::net::SessionCipher;
    static const uint8_t header[6] = {'N', 'Y', 'R', 'A', 2, 4};
    static const uint8_t aesHeader[6] = {'N', 'Y', 'R', 'A', 3, 4};
    SecureSession session = FixedSession();
    size_t at = 0;
    while (size - at >= 3) {
        const uint8_t op = data[at];
        const size_t length = std::min<size_t>(static_cast<size_t>(data[at + 1] | (data[at + 2] << 8)), size - at - 3);
        const uint8_t* record = data + at + 3;
        at += 3 + length;

        std::vector<uint8_t> plain;
        // Bit 2 runs the record under AES-256-GCM where the machine has it.
        session.cipher = (op & 4) != 0 && nyra::net::crypto::AesGcmAvailable() ? SessionCipher::Aes256Gcm
                                                                               : SessionCipher::XChaCha20Poly1305;
        if ((op & 1) == 0) {
            const uint64_t highest = session.windowHighest;
            const uint64_t mask = session.windowMask;
            if (Transport().OpenPacket(session, record, length, plain)) __builtin_trap();
            if (session.windowHighest != highest || session.windowMask != mask) __builtin_trap();
            continue;
        }
        // Sealed: the first byte of the record picks the sequence near the window.
        const uint64_t sequence = length > 0 ? session.windowHighest + record[0] - 128 : 0;
        std::vector<uint8_t> body(length + nyra::net::crypto::kSealOverhead);
        nyra::net::crypto::SealBody(session.cipher, session.transmitKey.data(),
                                    session.cipher == SessionCipher::Aes256Gcm ? aesHeader : header, sequence, record,
                                    length, body.data());
        const bool fresh = !session.windowStarted || sequence > session.windowHighest ||
                           (session.windowHighest - sequence < 64 &&
                            (session.windowMask & (1ull << (session.windowHighest - sequence))) == 0);
        const bool opened = Transport().OpenPacket(session, body.data(), body.size(), plain);
        if (opened != fresh) __builtin_trap();
        if (opened && (plain.size() != length || (length > 0 && std::memcmp(plain.data(), record, length) != 0))) {
            __builtin_trap();
        }
        if (opened && (op & 2) != 0 && length > 0) {
            // The same body with one bit changed never opens.
            body[record[0] % body.size()] ^= static_cast<uint8_t>(1u << (op >> 5));
            session.windowMask = 0;
            session.windowStarted = false;
            if (Transport().OpenPacket(session, body.data(), body.size(), plain)) __builtin_trap();
        }
    }
    return 0;
}
