// The transport's use of libsodium, in one place. Nothing outside engine/net/private sees a
// sodium type or header.
//
//   cookie        BLAKE2b-128 keyed by the cookie key, personal "NYRAcook", over
//                 IPv4 (4, network order) | port (u16 LE) | epoch (u64 LE)
//   key exchange  X25519 through crypto_kx: packet 1 = client ephemeral public key (32) |
//                 BLAKE2b-128 keyed by the client's transmit key over
//                 "NYRAkx01" | ephemeral public key | server public key
//   Data body     sequence (u64 LE) | 20-byte nonce field | ciphertext | 16-byte tag, under
//                 the session's cipher:
//                 XChaCha20-Poly1305: the field is random; nonce = the 20 bytes and 4 zero
//                 bytes; associated data = datagram header (6) | sequence (8) | "NYRAdata"
//                 AES-256-GCM: the field is zero; nonce = sequence (8) | 4 zero bytes;
//                 associated data = datagram header (6) | sequence (8) | the field (20) |
//                 "NYRAdata"
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/UdpPeer.h"

namespace nyra::net::crypto {

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kCookieBytes = 16;
inline constexpr size_t kKxPacketBytes = 48;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kNonceRandomBytes = 20;
inline constexpr size_t kSequenceBytes = 8;
// Bytes a sealed body adds to its plaintext.
inline constexpr size_t kSealOverhead = kSequenceBytes + kNonceRandomBytes + kTagBytes;
inline constexpr size_t kDatagramHeaderBytes = 6;

// True when this machine runs AES-256-GCM in hardware (the library refuses it otherwise).
// Asked of the library once, after its initialisation; false when that failed.
bool AesGcmAvailable();

void RandomBytes(void* out, size_t size);
void Wipe(void* data, size_t size);
// Constant-time comparison of 16 bytes.
bool Equal16(const uint8_t* a, const uint8_t* b);

void DeriveKeyPair(const uint8_t seed[kKeyBytes], uint8_t publicKey[kKeyBytes], uint8_t secretKey[kKeyBytes]);

void MakeCookie(const uint8_t cookieKey[kKeyBytes], uint32_t addressNet, uint16_t port, uint64_t epoch,
                uint8_t cookie[kCookieBytes]);

// Client side: a fresh ephemeral pair against the server's public key gives packet 1 and
// the session keys. False for a key the exchange refuses (a low-order point).
bool KeyExchangeClient(const uint8_t serverPublicKey[kKeyBytes], uint8_t packet1[kKxPacketBytes],
                       uint8_t receiveKey[kKeyBytes], uint8_t transmitKey[kKeyBytes]);
// Server side: false for a low-order ephemeral key or a tag that does not match.
bool KeyExchangeServer(const uint8_t packet1[kKxPacketBytes], const uint8_t serverPublicKey[kKeyBytes],
                       const uint8_t serverSecretKey[kKeyBytes], uint8_t receiveKey[kKeyBytes],
                       uint8_t transmitKey[kKeyBytes]);

// Writes plainSize + kSealOverhead bytes to `body`. AES-256-GCM only where AesGcmAvailable();
// a session's sequences never repeat under its keys (see BeginBody).
void SealBody(SessionCipher cipher, const uint8_t transmitKey[kKeyBytes], const uint8_t header[kDatagramHeaderBytes],
              uint64_t sequence, const uint8_t* plain, size_t plainSize, uint8_t* body);
// SealBody in two steps, for bodies sealed on other threads: BeginBody writes the sequence and
// the nonce field to the body's front (fresh bytes of the calling thread's nonce reserve under
// XChaCha20-Poly1305, zeros under AES-256-GCM, whose nonce is the sequence: the caller must
// never seal two bodies with one sequence under one key); SealBegunBody then seals the
// plainSize bytes that already stand at body + kPlainOffset in place and appends the tag.
// SealBegunBody touches nothing but `body`, so any thread may run it.
inline constexpr size_t kPlainOffset = kSequenceBytes + kNonceRandomBytes;
void BeginBody(SessionCipher cipher, uint64_t sequence, uint8_t* body);
void SealBegunBody(SessionCipher cipher, const uint8_t transmitKey[kKeyBytes],
                   const uint8_t header[kDatagramHeaderBytes], uint8_t* body, size_t plainSize);
// Opens a body of at least kSealOverhead bytes into bodySize - kSealOverhead bytes of
// `plain`; false when it does not authenticate. `plain` may be body + kPlainOffset (opened in
// place). Touches nothing but its arguments, so any thread may run it.
bool OpenBody(SessionCipher cipher, const uint8_t receiveKey[kKeyBytes], const uint8_t header[kDatagramHeaderBytes],
              const uint8_t* body, size_t bodySize, uint8_t* plain);

uint64_t ReadSequence(const uint8_t* body);

} // namespace nyra::net::crypto
