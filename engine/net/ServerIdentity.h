// The server's long-term key-exchange key pair, derived from a 32-byte seed. Only the seed is
// stored, as 64 hexadecimal digits on the first line of a key file (mode 0600).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nyra::net {

// The key file's place inside the saved-data directory when no other path is given.
inline constexpr const char* kDefaultServerIdentityFile = "Net/server_identity.key";

// Initialises the crypto library once per process (any thread); the first result is kept.
// Every function of the transport that uses the crypto library calls it first.
bool EnsureCryptoInit();

// 2 x count lower-case hexadecimal digits.
std::string BytesToHex(const uint8_t* bytes, size_t count);

// True only for exactly 64 hexadecimal digits (either case, nothing else): the server's
// public key as clients pin it.
bool ParseServerKeyHex(std::string_view text, std::array<uint8_t, 32>& key);

struct ServerIdentity {
    std::array<uint8_t, 32> publicKey{};
    std::array<uint8_t, 32> secretKey{};
    std::array<uint8_t, 32> seed{};
    bool valid = false;

    ServerIdentity() = default;
    ServerIdentity(const ServerIdentity&) = default;
    ServerIdentity& operator=(const ServerIdentity&) = default;
    // Wipes the secret key and the seed.
    ~ServerIdentity();

    // The key pair the seed derives; two identities of one seed are equal. Invalid only when
    // the crypto library cannot start.
    static ServerIdentity FromSeed(const std::array<uint8_t, 32>& seed);
    // A new identity from random bytes.
    static ServerIdentity Generate();

    // Reads the key file: its first line, trailing CR, LF and spaces ignored, must be exactly
    // 64 hexadecimal digits. False (identity unchanged) when the file cannot be opened or is
    // malformed. Logs nothing.
    bool Load(const std::string& path);
    // Writes the seed as lower-case digits and one end-of-line, atomically, mode 0600,
    // creating the parent folders. False when the identity is invalid (no file is created)
    // or the file cannot be written.
    bool Save(const std::string& path) const;

    // The server's start-up: Load; when that fails, a key file that exists is moved aside
    // to "<path>.bad" (or "<path>.bad.1" ... ".bad.9") with a warning, never overwritten; then
    // Generate and Save, logging "Generated server identity -> {path}" or "Could not save
    // server identity to {path}; key is ephemeral". Always returns a valid identity unless
    // the crypto library cannot start.
    static ServerIdentity LoadOrGenerate(const std::string& path);
};

bool operator==(const ServerIdentity& a, const ServerIdentity& b);

} // namespace nyra::net
