/*
 * Converts messages to and from bytes: type, sequence and size in front, then the payload. Finish
 * copies what was written to the buffer into the payload, which is what Serialize sends.
 */
#include "net/NetMessage.h"

namespace nyra::net {

void NetMessage::Finish() {
    payload = buffer;
    length = static_cast<uint16_t>(payload.size() & 0xFFFFu);
}

std::vector<uint8_t> NetMessage::Serialize() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(kNetMessageHeaderBytes + payload.size());
    const auto size = static_cast<uint16_t>(payload.size() & 0xFFFFu);
    bytes.push_back(type);
    // Low byte first, matching Parse: sequence 0x0102 goes out as 02 01.
    bytes.push_back(static_cast<uint8_t>(sequence));
    bytes.push_back(static_cast<uint8_t>(sequence >> 8));
    bytes.push_back(static_cast<uint8_t>(size));
    bytes.push_back(static_cast<uint8_t>(size >> 8));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Null or short input is refused before `out` is touched.
bool NetMessage::Parse(const uint8_t* data, size_t size, NetMessage& out) {
    if (data == nullptr || size < kNetMessageHeaderBytes) return false;
    out.type = data[0];
    out.sequence = static_cast<uint16_t>(data[1] | (data[2] << 8));
    out.length = static_cast<uint16_t>(data[3] | (data[4] << 8));
    out.payload.assign(data + kNetMessageHeaderBytes, data + size);
    out.buffer.clear();
    return true;
}

} // namespace nyra::net
