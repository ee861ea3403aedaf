/*
 * Wraps libsodium for the UDP transport: cookies, the key exchange, sealing and opening of Data
 * bodies, and hex text for keys. The key exchange gives each side a receive and a transmit key,
 * and its tag binds packet 1 to the server's public key. A body is laid out as sequence, nonce
 * field, ciphertext and tag; sealing and opening build the same nonce and associated data from it,
 * so the two paths must change together. The state kept between calls is one nonce reserve per
 * thread and the remembered results of library start-up and the AES hardware check.
 */
#include "net/private/Crypto.h"

#include <cstring>

#include <pthread.h>

#include <sodium.h>

#include "net/ServerIdentity.h"

namespace nyra::net::crypto {

namespace {

// libsodium takes a 16-byte personalisation; the 8 bytes of the name and 8 zero bytes.
constexpr unsigned char kCookiePersonal[crypto_generichash_blake2b_PERSONALBYTES] = {'N', 'Y', 'R', 'A', 'c', 'o', 'o', 'k'};
constexpr unsigned char kKxContext[8] = {'N', 'Y', 'R', 'A', 'k', 'x', '0', '1'};
constexpr unsigned char kDataContext[8] = {'N', 'Y', 'R', 'A', 'd', 'a', 't', 'a'};
// 6 + 8 + 8 = 22 bytes for XChaCha20-Poly1305; the AES form adds the 20-byte nonce field and comes
// to 42.
constexpr size_t kAdBytes = kDatagramHeaderBytes + kSequenceBytes + sizeof(kDataContext);
constexpr size_t kAesAdBytes = kAdBytes + kNonceRandomBytes;

// The functions below hand their own arrays straight to libsodium, which trusts the lengths. A
// changed constant has to stop the build here rather than overrun a buffer.
static_assert(kKeyBytes == crypto_kx_PUBLICKEYBYTES && kKeyBytes == crypto_kx_SECRETKEYBYTES);
static_assert(kKeyBytes == crypto_kx_SEEDBYTES && kKeyBytes == crypto_kx_SESSIONKEYBYTES);
static_assert(kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);
// 20 field bytes and 4 zero bytes fill the 24-byte XChaCha nonce; below, 8 sequence bytes and 4
// zeros fill the 12-byte GCM nonce.
static_assert(kNonceRandomBytes + 4 == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kKeyBytes == crypto_aead_aes256gcm_KEYBYTES && kTagBytes == crypto_aead_aes256gcm_ABYTES);
static_assert(kSequenceBytes + 4 == crypto_aead_aes256gcm_NPUBBYTES);

// Hashes context, ephemeral key and server key (8 + 32 + 32 = 72 bytes) under the client's
// transmit key. Client and server both call it, so order and lengths are part of the wire format.
// A matching tag shows that the sender derived the same session key for this very server key.
void KxTag(const uint8_t transmitKey[kKeyBytes], const uint8_t ephemeralPublic[kKeyBytes],
           const uint8_t serverPublic[kKeyBytes], uint8_t tag[kTagBytes]) {
    unsigned char input[sizeof(kKxContext) + 2 * kKeyBytes];
    std::memcpy(input, kKxContext, sizeof(kKxContext));
    std::memcpy(input + sizeof(kKxContext), ephemeralPublic, kKeyBytes);
    std::memcpy(input + sizeof(kKxContext) + kKeyBytes, serverPublic, kKeyBytes);
    crypto_generichash(tag, kTagBytes, input, sizeof(input), transmitKey, kKeyBytes);
}

// `sequence` points at the first 8 bytes of the body. The random field is left out because it is
// part of the XChaCha nonce, so a change to it already makes the tag fail.
void BuildAd(const uint8_t header[kDatagramHeaderBytes], const uint8_t* sequence, unsigned char ad[kAdBytes]) {
    std::memcpy(ad, header, kDatagramHeaderBytes);
    std::memcpy(ad + kDatagramHeaderBytes, sequence, kSequenceBytes);
    std::memcpy(ad + kDatagramHeaderBytes + kSequenceBytes, kDataContext, sizeof(kDataContext));
}

// Under AES-256-GCM the nonce field is not part of the nonce, so it is authenticated here:
// no byte of a sealed datagram can change without its tag failing.
void BuildAesAd(const uint8_t header[kDatagramHeaderBytes], const uint8_t* body, unsigned char ad[kAesAdBytes]) {
    std::memcpy(ad, header, kDatagramHeaderBytes);
    // The first 28 bytes of the body are the sequence and the nonce field, copied in one go.
    std::memcpy(ad + kDatagramHeaderBytes, body, kPlainOffset);
    std::memcpy(ad + kDatagramHeaderBytes + kPlainOffset, kDataContext, sizeof(kDataContext));
}

void AesNonce(const uint8_t* body, unsigned char nonce[crypto_aead_aes256gcm_NPUBBYTES]) {
    std::memcpy(nonce, body, kSequenceBytes);
    std::memset(nonce + kSequenceBytes, 0, crypto_aead_aes256gcm_NPUBBYTES - kSequenceBytes);
}

// Nonce bytes drawn from the system generator a few kilobytes at a time: one call per packet
// would cost a system call per packet. The bytes are as random as the generator's; each is
// handed out once (a forked child starts over, so it never repeats its parent's).
struct NonceReserve {
    uint8_t bytes[4096];
    // Starts as fully used, so a thread's first request fills the reserve.
    size_t used = sizeof(bytes);
};
thread_local NonceReserve t_Nonces;

void ForgetNoncesInChild() { t_Nonces.used = sizeof(t_Nonces.bytes); }

void TakeNonceBytes(uint8_t* out, size_t size) {
    // The handler is registered once per process. In a forked child it runs on the thread that
    // forked, the one thread the child has, so resetting that thread's reserve is enough.
    static const bool registered = pthread_atfork(nullptr, nullptr, &ForgetNoncesInChild) == 0;
    (void)registered;
    NonceReserve& reserve = t_Nonces;
    // A remainder too short for the request is dropped, not split. With 20-byte requests, 204 fit
    // (4080 bytes) and the 205th refills. `size` must not exceed the 4096 bytes of the reserve.
    if (reserve.used + size > sizeof(reserve.bytes)) {
        randombytes_buf(reserve.bytes, sizeof(reserve.bytes));
        reserve.used = 0;
    }
    std::memcpy(out, reserve.bytes + reserve.used, size);
    // What was handed out is not kept.
    sodium_memzero(reserve.bytes + reserve.used, size);
    reserve.used += size;
}

} // namespace

bool AesGcmAvailable() {
    // Initialisation comes first because libsodium detects the processor's features there. The
    // static keeps the answer for the life of the process.
    static const bool available = EnsureCryptoInit() && crypto_aead_aes256gcm_is_available() == 1;
    return available;
}

void RandomBytes(void* out, size_t size) { randombytes_buf(out, size); }

// sodium_memzero is used because a plain memset on memory that is not read again may be optimised
// away.
void Wipe(void* data, size_t size) { sodium_memzero(data, size); }

bool Equal16(const uint8_t* a, const uint8_t* b) { return crypto_verify_16(a, b) == 0; }

// Deterministic: one seed gives one key pair every time, so keeping the seed is enough to get the
// pair back.
void DeriveKeyPair(const uint8_t seed[kKeyBytes], uint8_t publicKey[kKeyBytes], uint8_t secretKey[kKeyBytes]) {
    crypto_kx_seed_keypair(publicKey, secretKey, seed);
}

// A pure function of its inputs: a cookie can be checked by computing it again, with no record
// kept per client. A different address, port or epoch gives a different cookie.
void MakeCookie(const uint8_t cookieKey[kKeyBytes], uint32_t addressNet, uint16_t port, uint64_t epoch,
                uint8_t cookie[kCookieBytes]) {
    unsigned char input[4 + 2 + 8];
    std::memcpy(input, &addressNet, 4); // already in network order
    // Shifts fix the byte order whatever the host's: port 8080 (0x1F90) becomes 0x90, 0x1F. The
    // epoch below goes low byte first in the same way.
    input[4] = static_cast<unsigned char>(port);
    input[5] = static_cast<unsigned char>(port >> 8);
    for (int i = 0; i < 8; ++i) input[6 + i] = static_cast<unsigned char>(epoch >> (8 * i));
    crypto_generichash_blake2b_salt_personal(cookie, kCookieBytes, input, sizeof(input), cookieKey, kKeyBytes,
                                             nullptr, kCookiePersonal);
}

bool KeyExchangeClient(const uint8_t serverPublicKey[kKeyBytes], uint8_t packet1[kKxPacketBytes],
                       uint8_t receiveKey[kKeyBytes], uint8_t transmitKey[kKeyBytes]) {
    unsigned char ephemeralPublic[kKeyBytes];
    unsigned char ephemeralSecret[kKeyBytes];
    crypto_kx_keypair(ephemeralPublic, ephemeralSecret);
    const bool ok = crypto_kx_client_session_keys(receiveKey, transmitKey, ephemeralPublic, ephemeralSecret,
                                                  serverPublicKey) == 0;
    // Wiped before the result is looked at, so the secret leaves the stack on failure as well as
    // on success.
    sodium_memzero(ephemeralSecret, sizeof(ephemeralSecret));
    if (!ok) return false;
    // packet1 is written only once the exchange has succeeded: 32 bytes of public key, then the
    // 16-byte tag.
    std::memcpy(packet1, ephemeralPublic, kKeyBytes);
    KxTag(transmitKey, ephemeralPublic, serverPublicKey, packet1 + kKeyBytes);
    return true;
}

bool KeyExchangeServer(const uint8_t packet1[kKxPacketBytes], const uint8_t serverPublicKey[kKeyBytes],
                       const uint8_t serverSecretKey[kKeyBytes], uint8_t receiveKey[kKeyBytes],
                       uint8_t transmitKey[kKeyBytes]) {
    // The first 32 bytes of packet1 are the client's ephemeral public key, so the packet itself is
    // passed as that argument.
    if (crypto_kx_server_session_keys(receiveKey, transmitKey, serverPublicKey, serverSecretKey, packet1) != 0) {
        return false;
    }
    // The client tagged with its transmit key, which is our receive key.
    uint8_t tag[kTagBytes];
    KxTag(receiveKey, packet1, serverPublicKey, tag);
    if (crypto_verify_16(tag, packet1 + kKeyBytes) != 0) {
        // The keys were already written to the caller's buffers; a refused client must not leave
        // usable ones there.
        sodium_memzero(receiveKey, kKeyBytes);
        sodium_memzero(transmitKey, kKeyBytes);
        return false;
    }
    return true;
}

void SealBody(SessionCipher cipher, const uint8_t transmitKey[kKeyBytes], const uint8_t header[kDatagramHeaderBytes],
              uint64_t sequence, const uint8_t* plain, size_t plainSize, uint8_t* body) {
    // memmove: a caller may already have put the plaintext in place.
    if (plainSize > 0) std::memmove(body + kPlainOffset, plain, plainSize);
    // Runs after the move, since it writes the first 28 bytes of the body. If `plain` overlapped
    // them, the reverse order would destroy plaintext before it was moved.
    BeginBody(cipher, sequence, body);
    SealBegunBody(cipher, transmitKey, header, body, plainSize);
}

void BeginBody(SessionCipher cipher, uint64_t sequence, uint8_t* body) {
    // Low byte first, the order ReadSequence expects: 0x0102 is stored as 02 01 and six zeros.
    for (size_t i = 0; i < kSequenceBytes; ++i) body[i] = static_cast<uint8_t>(sequence >> (8 * i));
    if (cipher == SessionCipher::Aes256Gcm) {
        // The field is sent and authenticated though GCM does not use it as a nonce, so it needs a
        // definite value before sealing.
        std::memset(body + kSequenceBytes, 0, kNonceRandomBytes);
    } else {
        TakeNonceBytes(body + kSequenceBytes, kNonceRandomBytes);
    }
}

// Needs BeginBody to have run on this body, since nonce and associated data are read back from its
// front. The buffer must have room for 16 tag bytes after the plaintext. `written` is ignored
// because the output is always plainSize + 16 bytes.
void SealBegunBody(SessionCipher cipher, const uint8_t transmitKey[kKeyBytes],
                   const uint8_t header[kDatagramHeaderBytes], uint8_t* body, size_t plainSize) {
    unsigned long long written = 0;
    // libsodium seals in place: the ciphertext overwrites the plaintext, the tag follows it.
    uint8_t* text = body + kPlainOffset;
    if (cipher == SessionCipher::Aes256Gcm) {
        // The nonce is the body's sequence. It never repeats under one key: each key seals one
        // direction of one session, and the sender gives every sealed body (resends too) the
        // next value of that session's counter (see UdpTransport::BeginSeal).
        unsigned char nonce[crypto_aead_aes256gcm_NPUBBYTES];
        AesNonce(body, nonce);
        unsigned char ad[kAesAdBytes];
        BuildAesAd(header, body, ad);
        crypto_aead_aes256gcm_encrypt(text, &written, text, plainSize, ad, sizeof(ad), nullptr, nonce, transmitKey);
        return;
    }
    // Zero-initialised so that the last 4 of the 24 bytes stay zero after the 20 field bytes are
    // copied in; OpenBody builds it the same way.
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
    std::memcpy(nonce, body + kSequenceBytes, kNonceRandomBytes);
    unsigned char ad[kAdBytes];
    BuildAd(header, body, ad);
    crypto_aead_xchacha20poly1305_ietf_encrypt(text, &written, text, plainSize, ad, sizeof(ad), nullptr, nonce,
                                               transmitKey);
}

// Rebuilds nonce and associated data from the received header and body, so a change to either one
// fails the tag just as changed ciphertext does.
bool OpenBody(SessionCipher cipher, const uint8_t receiveKey[kKeyBytes], const uint8_t header[kDatagramHeaderBytes],
              const uint8_t* body, size_t bodySize, uint8_t* plain) {
    // Must precede the subtraction below, which would wrap for a short body, and the reads of the
    // front fields. The smallest body, 44 bytes, leaves cipherSize 16: a tag over an empty
    // plaintext.
    if (bodySize < kSealOverhead) return false;
    unsigned long long written = 0;
    const uint8_t* text = body + kPlainOffset;
    const size_t cipherSize = bodySize - kPlainOffset;
    if (cipher == SessionCipher::Aes256Gcm) {
        // The library must not be asked without the hardware; no session gets this cipher then.
        if (!AesGcmAvailable()) return false;
        unsigned char nonce[crypto_aead_aes256gcm_NPUBBYTES];
        AesNonce(body, nonce);
        unsigned char ad[kAesAdBytes];
        BuildAesAd(header, body, ad);
        return crypto_aead_aes256gcm_decrypt(plain, &written, nullptr, text, cipherSize, ad, sizeof(ad), nonce,
                                             receiveKey) == 0;
    }
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
    std::memcpy(nonce, body + kSequenceBytes, kNonceRandomBytes);
    unsigned char ad[kAdBytes];
    BuildAd(header, body, ad);
    return crypto_aead_xchacha20poly1305_ietf_decrypt(plain, &written, nullptr, text, cipherSize, ad, sizeof(ad),
                                                      nonce, receiveKey) == 0;
}

// Reads the sequence without checking the tag, so the value is proven only once OpenBody has
// accepted the body. The caller must supply at least 8 bytes.
uint64_t ReadSequence(const uint8_t* body) {
    uint64_t sequence = 0;
    // The cast comes before the shift: a byte promoted to int cannot be shifted by 32 or more.
    for (size_t i = 0; i < kSequenceBytes; ++i) sequence |= static_cast<uint64_t>(body[i]) << (8 * i);
    return sequence;
}

} // namespace nyra::net::crypto

namespace nyra::net {

bool EnsureCryptoInit() {
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The
    // static makes concurrent first callers wait for one attempt, and a failure is remembered, not
    // retried.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::string BytesToHex(const uint8_t* bytes, size_t count) {
    if (count == 0) return {};
    // One character more than the digits, because sodium_bin2hex also writes a terminating zero;
    // pop_back removes it. Two bytes need 5 characters and return 4.
    std::string hex(count * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, count);
    hex.pop_back();
    return hex;
}

bool ParseServerKeyHex(std::string_view text, std::array<uint8_t, 32>& key) {
    if (text.size() != 64) return false;
    // Decoded into a local first, so `key` keeps its old value when the text is refused.
    std::array<uint8_t, 32> decoded{};
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &length, &end) != 0) {
        return false;
    }
    // Given an end pointer, sodium_hex2bin reports success even when it stops at a character that
    // is not hex. Only the decoded length and the end position show that all 64 characters were
    // digits.
    if (length != 32 || end != text.data() + text.size()) return false;
    key = decoded;
    return true;
}

} // namespace nyra::net
