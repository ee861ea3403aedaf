// One session-layer message and its wire form, little-endian:
//
//   u8 type | u16 sequence | u16 payload size modulo 65536 | payload
//
// The size field is informational: a receiver takes every byte after the five-byte header as
// the payload, so a payload of 64 KiB or more arrives whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nyra::net {

enum class NetMessageType : uint8_t {
    ConnectRequest = 0,
    ConnectAccept = 1,
    ConnectDenied = 2,
    Disconnect = 3,
    Snapshot = 4,
    Rpc = 5,
    Ping = 6,
    Pong = 7,
    Delta = 8,
};

inline constexpr size_t kNetMessageHeaderBytes = 5;
// Message types below this have their own traffic counters; higher ones count in the totals.
inline constexpr size_t kNetMessageTypeCounters = 10;

struct NetMessage {
    uint8_t type = 0;
    uint16_t sequence = 0;
    // The size field: set by Finish, or read from the wire.
    uint16_t length = 0;
    std::vector<uint8_t> payload;
    // Where writers build a payload before Finish.
    std::vector<uint8_t> buffer;

    NetMessage() = default;
    explicit NetMessage(NetMessageType messageType, uint16_t messageSequence = 0)
        : type(static_cast<uint8_t>(messageType)), sequence(messageSequence) {}

    // Copies `buffer` into `payload`; `length` becomes the payload size modulo 65536.
    void Finish();
    // The wire form; the size field is written from the payload's actual size.
    std::vector<uint8_t> Serialize() const;
    // False (and `out` unchanged) for fewer than five bytes.
    static bool Parse(const uint8_t* data, size_t size, NetMessage& out);
};

} // namespace nyra::net
