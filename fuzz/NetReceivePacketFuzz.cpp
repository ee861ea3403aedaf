// Feeds a stream of channel packets (each u16 length-prefixed, with a time step) to one
// ReliableChannel, through both the reliable and the unreliable fragment assembly, and
// builds acknowledgement packets between them; delivered messages are handed back for reuse.
// Nothing delivered may exceed the size limit and the channel's held state stays within its
// bounds.
#include <cstdint>
#include <utility>
#include <vector>

#include "net/ReliableChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nyra::net::ReliableChannel;
    constexpr size_t kLimit = 16 * 1024;
    ReliableChannel channel(1350, kLimit);
    double now = 0.0;
    size_t at = 0;
    while (size - at >= 3) {
        const size_t length = std::min<size_t>(static_cast<size_t>(data[at] | (data[at + 1] << 8)), size - at - 3);
        now += data[at + 2] / 64.0;
        const uint8_t* packet = data + at + 3;
        at += 3 + length;
        for (auto& message : channel.ReceivePacket(packet, length, now)) {
            if (message.size() > kLimit) __builtin_trap();
            // Handed back, so later messages assemble into earlier ones' buffers.
            if (length % 2 == 0) channel.ReuseBuffer(std::move(message));
        }
        if (channel.GetSpareBufferCount() > ReliableChannel::kMaxSpareBuffers) __builtin_trap();
        if (channel.GetEarlyMessageCount() > ReliableChannel::kReliableWindow) __builtin_trap();
        if (channel.GetUnreliableGroupCount() > ReliableChannel::kMaxUnreliableGroups) __builtin_trap();
        if (length % 3 == 0) {
            const std::vector<uint8_t> ack = channel.BuildPacket(now);
            if (ack.size() > channel.GetPacketBudget()) __builtin_trap();
        }
    }
    return 0;
}
