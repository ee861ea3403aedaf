// Turns one peer's stream of Data packets into reliable messages (exactly once, in order)
// and unreliable ones (at most once, any order), with fragmentation of large messages,
// packet acknowledgements, a smoothed round-trip time and timed resends. It reads no clock
// and touches no socket: every operation that needs the time is given it. Main thread only.
//
// Channel packet: u16 sequence, u16 ack, u32 ack bits, u16 message count, then messages of
// {u8 kind (bit 0 reliable, bit 1 fragment), u16 message id, u16 length, bytes}. A fragment's
// bytes start with {u16 group, u16 index, u16 count}. Little-endian throughout.
//
// Packet sequences start at 1 and skip 0 when they wrap, so an ack of 0 always means that
// nothing has been received yet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace nyra::net {

// One piece of a queued message: the whole message when it fits one packet, else one of its
// fragments (fragment header and chunk). The fragments of one message share one buffer, so a
// large message is split with one allocation instead of one per fragment.
class MessagePiece {
public:
    MessagePiece() = default;
    explicit MessagePiece(std::vector<uint8_t> bytes) : m_Own(std::move(bytes)), m_Size(m_Own.size()) {}
    // Bytes [offset, offset + size) of a buffer that other pieces may share.
    MessagePiece(std::shared_ptr<const std::vector<uint8_t>> shared, size_t offset, size_t size)
        : m_Shared(std::move(shared)), m_Offset(offset), m_Size(size) {}

    const uint8_t* data() const { return (m_Shared ? m_Shared->data() : m_Own.data()) + m_Offset; }
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + m_Size; }

private:
    std::vector<uint8_t> m_Own;
    std::shared_ptr<const std::vector<uint8_t>> m_Shared;
    size_t m_Offset = 0;
    size_t m_Size = 0;
};

class ReliableChannel {
public:
    static constexpr size_t kDefaultBudget = 1200;
    static constexpr size_t kDefaultMaxMessageSize = 1u << 20;
    static constexpr size_t kHeaderBytes = 10;
    static constexpr size_t kMessageHeaderBytes = 5;
    static constexpr size_t kFragmentHeaderBytes = 6;
    static constexpr size_t kRingSize = 256;
    // Packets one acknowledgement covers besides the latest: the 32 ack bits.
    static constexpr uint32_t kAckSpan = 32;
    // A reliable message more than this many ids ahead of the next one due is dropped; the
    // sender keeps its messages in flight within the same window, so it never sends one.
    static constexpr uint16_t kReliableWindow = 256;
    static constexpr size_t kMaxUnreliableGroups = 32;
    static constexpr double kFragmentGroupTimeout = 1.0;
    // Reliable plus unreliable entries a queue may hold (half the id space, so ids stay
    // unambiguous toward a peer that acknowledges nothing).
    static constexpr size_t kMaxQueuedMessages = 32768;
    static constexpr size_t kMaxSpareBuffers = 32;

    // `packetBudget` is clamped to [32, 65535] bytes; messages above `maxMessageSize` are
    // neither queued by the transport nor reassembled here.
    explicit ReliableChannel(size_t packetBudget = kDefaultBudget, size_t maxMessageSize = kDefaultMaxMessageSize);

    // Splits a message into the pieces to queue: the message itself when it fits one packet
    // (budget - 15 bytes), else chunks of budget - 21 bytes behind a fragment header.
    // `fragments` tells which. Empty (no piece at all) when more than 65535 pieces would be
    // needed.
    std::vector<MessagePiece> Fragment(const uint8_t* data, size_t size, bool& fragments);

    // True when `pieces` more entries of `bytes` in total stay within the queue limits
    // (kMaxQueuedMessages entries, GetQueueByteLimit() bytes).
    bool CanQueue(size_t pieces, size_t bytes) const;
    // Takes the next reliable message id (wrapping at 65536).
    void QueueReliable(MessagePiece piece, bool fragment);
    void QueueUnreliable(MessagePiece piece, bool fragment);

    // True when an unreliable message waits or a reliable one inside the window is due.
    bool HasDue(double now) const;
    // One channel packet at `now`: acknowledgements, the due reliable messages that fit, then
    // unreliable ones. Built even with nothing due (an acknowledgement only).
    std::vector<uint8_t> BuildPacket(double now);
    // BuildPacket into `packet`, which holds at least GetPacketBudget() bytes; returns the
    // packet's size. No allocation.
    size_t BuildPacketInto(double now, uint8_t* packet);
    // The messages this packet completes, in delivery order. Malformed input is dropped
    // without effect on what was already processed.
    std::vector<std::vector<uint8_t>> ReceivePacket(const uint8_t* data, size_t size, double now);
    // Takes back a delivered message's buffer once the caller is done with it: the next
    // fragmented messages are assembled into such buffers instead of fresh memory. Kept while
    // the spares number at most kMaxSpareBuffers and hold at most twice the message size
    // limit; a buffer smaller than one packet budget is not worth keeping and is freed.
    void ReuseBuffer(std::vector<uint8_t> buffer);
    size_t GetSpareBufferCount() const { return m_Spares.size(); }
    void OnAck(uint16_t sequence, double now);
    uint32_t AckBits() const;

    // min(max(2 x round-trip time, 0.1 s), 1.0 s).
    double GetResendInterval() const;
    float GetRoundTripTime() const { return m_RoundTripTime; }
    uint64_t GetResends() const { return m_Resends; }
    uint64_t GetDuplicatesReceived() const { return m_DuplicatesReceived; }
    uint64_t GetFragmentGroupsDropped() const { return m_FragmentGroupsDropped; }
    uint32_t GetUnackedCount() const;
    bool IsAckOwed() const { return m_AckOwed; }
    // True once kAckSpan packets have arrived since this side last built one: the next arrival
    // would push one of them out of the acknowledgement bits unacknowledged, and the sender
    // would resend it. Build a packet now.
    bool IsAckSpanFull() const { return m_ReceivedSinceBuild >= kAckSpan; }
    uint32_t GetPacketsSent() const { return m_PacketsSent; }
    uint32_t GetPacketsAcknowledged() const { return m_PacketsAcknowledged; }
    size_t GetPacketBudget() const { return m_Budget; }
    size_t GetMaxMessageSize() const { return m_MaxMessageSize; }
    // Bytes waiting in both queues (reliable ones until acknowledged).
    size_t GetQueuedBytes() const { return m_QueuedBytes; }
    // Bytes of the reliable messages never sent yet when the first of them is within the
    // window, 0 when it is not: about what the next packets built carry.
    size_t GetSendableUnsentBytes() const;
    size_t GetQueueByteLimit() const { return 4 * m_MaxMessageSize; }
    size_t GetEarlyMessageCount() const { return m_Early.size(); }
    size_t GetUnreliableGroupCount() const { return m_Groups.size(); }

private:
    friend struct ReliableChannelTestAccess;

    struct SentSlot {
        uint16_t sequence = 0;
        double sendTime = 0.0;
        bool acknowledged = false;
        bool inUse = false;
        std::vector<uint64_t> serials; // queue entries this packet carried
    };
    struct ReceivedSlot {
        uint16_t sequence = 0;
        bool received = false;
    };
    struct ReliableEntry {
        uint16_t id = 0;
        uint64_t serial = 0; // never wraps; finds the entry an acknowledgement names
        MessagePiece bytes;
        double lastSendTime = -1e9;
        bool acknowledged = false;
        bool fragment = false;
    };
    struct QueuedPiece {
        MessagePiece bytes;
        bool fragment = false;
    };
    struct FragmentGroup {
        uint16_t count = 0;
        uint16_t received = 0;
        double firstSeen = 0.0;
        size_t heldBytes = 0;
        std::vector<std::optional<std::vector<uint8_t>>> slots;
    };

    size_t MaxFragments() const;
    // An empty buffer of at least `capacity`: a spare when one is large enough, else fresh.
    std::vector<uint8_t> TakeBuffer(size_t capacity);
    void Deliver(const uint8_t* piece, size_t size, bool fragment, std::vector<std::vector<uint8_t>>& out);
    void AssembleReliable(const uint8_t* piece, size_t size, std::vector<std::vector<uint8_t>>& out);
    void AssembleUnreliable(const std::vector<uint8_t>& piece, double now, std::vector<std::vector<uint8_t>>& out);
    void DropGroup(std::map<uint16_t, FragmentGroup>::iterator it);
    bool EvictOldestGroupExcept(uint16_t keep);
    void WarnReliableFragment(const char* what, uint16_t group, uint16_t index);
    ReliableEntry* FindEntry(uint64_t serial);

    std::array<SentSlot, kRingSize> m_Sent{};
    std::array<ReceivedSlot, kRingSize> m_Received{};
    uint16_t m_NextSequence = 1;
    uint16_t m_LatestRemote = 0;
    bool m_RemoteValid = false;
    float m_RoundTripTime = 0.0f;
    uint32_t m_PacketsSent = 0;
    uint32_t m_PacketsAcknowledged = 0;
    std::vector<uint16_t> m_AckedSinceReceive;
    // The last acknowledgements taken (ack and ack bits), until a sequence they name is sent
    // again.
    uint16_t m_MemoAck = 0;
    uint32_t m_MemoAckBits = 0;
    bool m_AckMemoValid = false;
    std::deque<ReliableEntry> m_Reliable;
    std::deque<QueuedPiece> m_Unreliable;
    uint16_t m_NextReliableId = 0;
    uint64_t m_NextSerial = 0;
    uint16_t m_NextGroupId = 0;
    double m_MinResendInterval = 0.1;
    size_t m_Budget;
    size_t m_MaxMessageSize;
    uint16_t m_NextExpectedId = 0;
    std::unordered_map<uint16_t, QueuedPiece> m_Early;
    std::vector<uint8_t> m_Assembly;
    std::vector<std::vector<uint8_t>> m_Spares; // buffers given back by ReuseBuffer
    size_t m_SpareBytes = 0;                    // their capacity
    uint16_t m_AssemblyGroup = 0;
    uint16_t m_AssemblyNextIndex = 0;
    bool m_AssemblyDiscarding = false;
    std::map<uint16_t, FragmentGroup> m_Groups;
    size_t m_GroupHeldBytes = 0;
    uint64_t m_FragmentGroupsDropped = 0;
    uint64_t m_Resends = 0;
    uint64_t m_DuplicatesReceived = 0;
    bool m_AckOwed = false;
    uint32_t m_ReceivedSinceBuild = 0;
    size_t m_AcknowledgedEntries = 0; // acknowledged entries still in the reliable queue
    // Entries never sent yet: always the last ones of the reliable queue.
    size_t m_UnsentEntries = 0;
    size_t m_UnsentBytes = 0;
    // At most the oldest send time of an unacknowledged sent entry (+infinity for none): while
    // it is less than a resend interval old, no sent entry is due.
    double m_OldestSendBound = std::numeric_limits<double>::infinity();
    size_t m_QueuedBytes = 0;
    double m_Now = 0.0;
    double m_LastWarnTime = -1e18;
};

} // namespace nyra::net
