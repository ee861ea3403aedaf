// Builds and reads channel packets by hand, so tests can say exactly what arrives.
#pragma once

#include <cstdint>
#include <vector>

namespace nyra::net::test {

// Packs and unpacks the channel's wire format: a 10-byte header (sequence, ack, 32 ack bits,
// message count), then each message as a kind byte, an id, a length and its bytes, multi-byte
// numbers low byte first. Encode and Decode mirror each other, so a field added to one must go
// into the other at the same place. Fragment builds the bytes of a message that carries one piece
// of a larger one.
struct WireMessage {
    uint8_t kind = 0; // bit 0 reliable, bit 1 fragment
    uint16_t id = 0;
    std::vector<uint8_t> bytes;
};

struct WirePacket {
    uint16_t sequence = 0;
    uint16_t ack = 0;
    uint32_t ackBits = 0;
    std::vector<WireMessage> messages;
};

inline void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline std::vector<uint8_t> Encode(const WirePacket& packet) {
    std::vector<uint8_t> out;
    PutU16(out, packet.sequence);
    PutU16(out, packet.ack);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(packet.ackBits >> (8 * i)));
    PutU16(out, static_cast<uint16_t>(packet.messages.size()));
    for (const WireMessage& m : packet.messages) {
        out.push_back(m.kind);
        PutU16(out, m.id);
        PutU16(out, static_cast<uint16_t>(m.bytes.size()));
        out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    }
    return out;
}

inline uint16_t GetU16(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

// A well-formed packet as the channel builds it.
inline WirePacket Decode(const std::vector<uint8_t>& in) {
    WirePacket packet;
    packet.sequence = GetU16(in, 0);
    packet.ack = GetU16(in, 2);
    packet.ackBits = static_cast<uint32_t>(in[4]) | (static_cast<uint32_t>(in[5]) << 8) |
                     (static_cast<uint32_t>(in[6]) << 16) | (static_cast<uint32_t>(in[7]) << 24);
    const uint16_t count = GetU16(in, 8);
    size_t at = 10;
    // The first message starts at 10, right after the header. Each takes 5 bytes plus its length,
    // so after a 3-byte message the next starts at 18.
    for (uint16_t i = 0; i < count; ++i) {
        WireMessage m;
        m.kind = in[at];
        m.id = GetU16(in, at + 1);
        const uint16_t length = GetU16(in, at + 3);
        m.bytes.assign(in.begin() + static_cast<long>(at) + 5, in.begin() + static_cast<long>(at + 5 + length));
        at += 5 + length;
        packet.messages.push_back(std::move(m));
    }
    return packet;
}

// Six bytes of group, index and count go before the part. The result is only a message's bytes:
// the caller still sets the fragment bit in the message's kind.
inline std::vector<uint8_t> Fragment(uint16_t group, uint16_t index, uint16_t count, std::vector<uint8_t> part) {
    std::vector<uint8_t> out;
    PutU16(out, group);
    PutU16(out, index);
    PutU16(out, count);
    out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> list) { return std::vector<uint8_t>(list); }

} // namespace nyra::net::test
