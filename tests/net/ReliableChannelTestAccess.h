// Reaches into a ReliableChannel for states a test cannot reach in its time: reliable ids
// near the end of the id space.
#pragma once

#include "net/ReliableChannel.h"

namespace nyra::net {

struct ReliableChannelTestAccess {
    static void SetNextReliableId(ReliableChannel& channel, uint16_t id) { channel.m_NextReliableId = id; }
    static void SetNextExpectedId(ReliableChannel& channel, uint16_t id) { channel.m_NextExpectedId = id; }
    static void SetNextSequence(ReliableChannel& channel, uint16_t sequence) { channel.m_NextSequence = sequence; }
    static void SetRoundTripTime(ReliableChannel& channel, float seconds) { channel.m_RoundTripTime = seconds; }
};

} // namespace nyra::net
