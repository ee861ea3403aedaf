/*
 * Splits outgoing messages into pieces that fit a packet, packs them together with
 * acknowledgements, and rebuilds messages on receipt, either reliably and in order or sent once
 * without a resend. Fragment makes the pieces, QueueReliable and QueueUnreliable store them, and
 * BuildPacketInto writes those that are due. ReceivePacket handles the peer's acknowledgements
 * first and then passes message bodies to the assemblers. An acknowledged entry is only marked and
 * stays in m_Reliable until the next build erases it, so counts and window checks must allow for
 * it. In that queue sent entries precede unsent ones, and several methods index by this.
 */
#include "net/ReliableChannel.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/Log.h"

namespace nyra::net {

namespace {

// a is newer than b when it is ahead by at most half the id space.
bool Newer(uint16_t a, uint16_t b) {
    // Ids wrap at 65536, so a plain comparison would fail there: for a = 2 and b = 65535 the
    // second half applies, 65533 > 32768, and 2 counts as newer. Equal ids are not newer, and of
    // two ids exactly 32768 apart the larger number counts as newer.
    return (a > b && a - b <= 32768) || (a < b && b - a > 32768);
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Low byte first, the order ReadU16 puts together again, so the wire form does not depend on the
// byte order of the machine.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void WriteU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr double kWarnInterval = 1.0;

} // namespace

// The upper bound keeps a piece's length within the 16-bit length field of its message header. The
// lower bound leaves room for the headers that the other methods subtract from m_Budget without a
// check.
ReliableChannel::ReliableChannel(size_t packetBudget, size_t maxMessageSize)
    : m_Budget(std::clamp<size_t>(packetBudget, 32, 65535)), m_MaxMessageSize(maxMessageSize) {}

// Rounds up, so with a chunk of 100 bytes and a limit of 250 the result is 3. The receiving side
// applies this to the peer's fragment counts using its own budget, so both ends need matching
// budgets and size limits.
size_t ReliableChannel::MaxFragments() const {
    const size_t chunk = m_Budget - kHeaderBytes - kMessageHeaderBytes - kFragmentHeaderBytes;
    return std::min<size_t>(65535, (m_MaxMessageSize + chunk - 1) / chunk);
}

// Returns one whole piece with fragments false, or several pieces with fragments true, and the
// caller has to pass that flag on when queueing. An empty message still gives one empty piece, so
// an empty list means the message cannot be sent.
std::vector<MessagePiece> ReliableChannel::Fragment(const uint8_t* data, size_t size, bool& fragments) {
    std::vector<MessagePiece> pieces;
    fragments = false;
    if (size <= m_Budget - kHeaderBytes - kMessageHeaderBytes) {
        pieces.emplace_back(std::vector<uint8_t>(data, data + size));
        return pieces;
    }
    const size_t chunk = m_Budget - kHeaderBytes - kMessageHeaderBytes - kFragmentHeaderBytes;
    const size_t count = (size + chunk - 1) / chunk;
    // Index and count travel as 16-bit numbers, so a larger count could not be written to the
    // fragment header.
    if (count > 65535) return pieces;
    fragments = true;
    const uint16_t group = m_NextGroupId++;
    // Every fragment, header and chunk, one after another in one buffer they share.
    auto shared = std::make_shared<std::vector<uint8_t>>();
    std::vector<uint8_t>& bytes = *shared;
    // The exact final size, so the buffer is allocated once and does not move while the fragments
    // are appended.
    bytes.reserve(size + count * kFragmentHeaderBytes);
    pieces.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t begin = i * chunk;
        const size_t end = std::min(size, begin + chunk);
        PutU16(bytes, group);
        PutU16(bytes, static_cast<uint16_t>(i));
        PutU16(bytes, static_cast<uint16_t>(count));
        bytes.insert(bytes.end(), data + begin, data + end);
    }
    // Each piece is a range of the shared buffer, and the last one takes what is left. With 250
    // bytes, a chunk of 100 and the 6 header bytes written above, the pieces start at 0, 106 and
    // 212 and are 106, 106 and 56 bytes long.
    for (size_t i = 0, offset = 0; i < count; ++i) {
        const size_t piece = kFragmentHeaderBytes + std::min(size - i * chunk, chunk);
        pieces.emplace_back(shared, offset, piece);
        offset += piece;
    }
    return pieces;
}

// Answers for a whole message at once, so that a fragmented message need not be queued in part.
// Acknowledged entries waiting for erasure do not count. Both limits are tested by subtracting
// from the limit, because adding could wrap for a huge argument.
bool ReliableChannel::CanQueue(size_t pieces, size_t bytes) const {
    const size_t entries = m_Reliable.size() - m_AcknowledgedEntries + m_Unreliable.size();
    if (pieces > kMaxQueuedMessages || entries > kMaxQueuedMessages - pieces) return false;
    const size_t limit = GetQueueByteLimit();
    return bytes <= limit && m_QueuedBytes <= limit - bytes;
}

// Checks no limit itself. The fragments of one message must be queued one after another in index
// order, since AssembleReliable accepts nothing between them. The 16-bit id goes on the wire and
// wraps, while the 64-bit serial identifies the entry on this side.
void ReliableChannel::QueueReliable(MessagePiece piece, bool fragment) {
    ReliableEntry entry;
    entry.id = m_NextReliableId++;
    entry.serial = m_NextSerial++;
    // Must be read before the move below; the unsent count afterwards reads the size from the
    // queued entry instead.
    m_QueuedBytes += piece.size();
    entry.bytes = std::move(piece);
    entry.fragment = fragment;
    m_Reliable.push_back(std::move(entry));
    m_UnsentEntries += 1;
    m_UnsentBytes += m_Reliable.back().bytes.size();
}

void ReliableChannel::QueueUnreliable(MessagePiece piece, bool fragment) {
    m_QueuedBytes += piece.size();
    m_Unreliable.push_back(QueuedPiece{std::move(piece), fragment});
}

// Twice the round trip, but not below the minimum, and the cap of one second is applied last: a
// round trip of 0.1 gives 0.2 unless the minimum is higher, and one of 0.8 gives 1.0.
double ReliableChannel::GetResendInterval() const {
    return std::min(std::max(2.0 * static_cast<double>(m_RoundTripTime), m_MinResendInterval), 1.0);
}

// Counts entries that were never sent as well as those in flight.
uint32_t ReliableChannel::GetUnackedCount() const {
    return static_cast<uint32_t>(m_Reliable.size() - m_AcknowledgedEntries);
}

// All or nothing: the first unsent entry decides for the whole unsent tail, even when later
// entries lie beyond the window. The subtraction cannot wrap, because only sent entries get
// acknowledged and those all stand before the first unsent one.
size_t ReliableChannel::GetSendableUnsentBytes() const {
    if (m_UnsentEntries == 0) return 0;
    // Acknowledged entries still queued open the window by as many: the next build drops them.
    const ReliableEntry& first = m_Reliable[m_Reliable.size() - m_UnsentEntries];
    const uint64_t base = m_Reliable.front().serial + m_AcknowledgedEntries;
    return first.serial - base < kReliableWindow ? m_UnsentBytes : 0;
}

// Tells whether BuildPacketInto would have a message to write, by the same interval and window
// rules but without changing the queue. An acknowledgement that is merely owed does not count
// here.
bool ReliableChannel::HasDue(double now) const {
    if (!m_Unreliable.empty()) return true;
    const double interval = GetResendInterval();
    // Without a resend due, only the first unsent entry can be: a burst of sends then costs
    // nothing per queued message. With acknowledged entries still queued the window's base is
    // not the front, and the walk below finds it.
    if (now - m_OldestSendBound < interval) {
        if (m_UnsentEntries == 0) return false;
        if (m_AcknowledgedEntries == 0) {
            const ReliableEntry& first = m_Reliable[m_Reliable.size() - m_UnsentEntries];
            return first.serial - m_Reliable.front().serial < kReliableWindow;
        }
    }
    // The window starts at the oldest entry not yet acknowledged, so acknowledged ones are skipped
    // before the base is taken. Serials rise along the queue, and the first one outside the window
    // ends the search.
    std::optional<uint64_t> base;
    for (const ReliableEntry& entry : m_Reliable) {
        if (entry.acknowledged) continue;
        if (!base) base = entry.serial;
        if (entry.serial - *base >= kReliableWindow) break;
        if (now - entry.lastSendTime >= interval) return true;
    }
    return false;
}

std::vector<uint8_t> ReliableChannel::BuildPacket(double now) {
    std::vector<uint8_t> packet(m_Budget);
    packet.resize(BuildPacketInto(now, packet.data()));
    return packet;
}

// The caller provides at least m_Budget writable bytes and gets back the number used. Each call
// consumes a sequence number and records a sent packet, even when there is no message to write.
size_t ReliableChannel::BuildPacketInto(double now, uint8_t* packet) {
    // Erasing first makes the front entry the oldest unacknowledged one, which the window base
    // below relies on. Serials still noted in old packet slots may now name erased entries, and
    // FindEntry returns null for those.
    if (m_AcknowledgedEntries > 0) {
        std::erase_if(m_Reliable, [](const ReliableEntry& entry) { return entry.acknowledged; });
        m_AcknowledgedEntries = 0;
    }

    const uint16_t sequence = m_NextSequence;
    // A sequence that the remembered acknowledgements name is being sent anew (after a wrap
    // of the ids): once it is, naming it again acknowledges this packet.
    if (static_cast<uint16_t>(m_MemoAck - sequence) <= kAckSpan) m_AckMemoValid = false;
    // Takes over the slot of an older packet with the same remainder. A late acknowledgement of
    // that packet then fails the sequence check in OnAck, and its reliable messages stay queued
    // until another packet carrying them is acknowledged.
    SentSlot& slot = m_Sent[sequence % kRingSize];
    slot.sequence = sequence;
    slot.sendTime = now;
    slot.acknowledged = false;
    slot.inUse = true;
    slot.serials.clear();
    m_PacketsSent += 1;
    m_NextSequence = static_cast<uint16_t>(sequence + 1);
    // Zero is skipped because it is also written as the acknowledgement when nothing has been
    // received yet, and that must not name a real packet. The number after 65535 is therefore 1.
    if (m_NextSequence == 0) m_NextSequence = 1;
    m_AckOwed = false;
    m_ReceivedSinceBuild = 0;

    // Header layout: sequence at byte 0, newest received sequence at 2, acknowledgement bits at 4,
    // and message count at 8. The count is written last, once the packet is filled.
    WriteU16(&packet[0], sequence);
    WriteU16(&packet[2], m_RemoteValid ? m_LatestRemote : 0);
    WriteU32(&packet[4], AckBits());
    size_t used = kHeaderBytes;
    uint16_t count = 0;

    // Does no bounds check, so each caller compares against m_Budget first. In kind, bit 0 marks a
    // reliable message and bit 1 a fragment, which gives the values 0 to 3 that ReceivePacket
    // takes apart.
    const auto append = [&](uint8_t kind, uint16_t id, const MessagePiece& bytes) {
        packet[used] = kind;
        WriteU16(&packet[used + 1], id);
        WriteU16(&packet[used + 3], static_cast<uint16_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(&packet[used + kMessageHeaderBytes], bytes.data(), bytes.size());
        used += bytes.size() + kMessageHeaderBytes;
        ++count;
    };

    // Only messages within the window of the oldest unacknowledged one go out, so the
    // receiver can always hold what arrives ahead of a lost message.
    const double interval = GetResendInterval();
    const uint64_t base = m_Reliable.empty() ? 0 : m_Reliable.front().serial;
    // Sent entries come first and unsent ones last; while no send is a resend interval old,
    // the walk starts at the first unsent one.
    const bool resendsDue = now - m_OldestSendBound >= interval;
    bool sentAny = false;
    // With ten entries of which three are unsent, the shorter walk starts at index 7.
    for (auto it = resendsDue ? m_Reliable.begin() : m_Reliable.end() - static_cast<std::ptrdiff_t>(m_UnsentEntries);
         it != m_Reliable.end(); ++it) {
        ReliableEntry& entry = *it;
        if (entry.serial - base >= kReliableWindow) break;
        if (now - entry.lastSendTime < interval) continue;
        // Stops instead of trying a smaller entry further on. Sending past an unsent entry would
        // leave a gap in the unsent tail, and the index arithmetic built on m_UnsentEntries would
        // point at the wrong entries. A piece made by Fragment fits an otherwise empty packet, so
        // the queue still advances.
        if (used + entry.bytes.size() + kMessageHeaderBytes > m_Budget) break;
        append(entry.fragment ? 3 : 1, entry.id, entry.bytes);
        // Remembers what this packet carried, so that its acknowledgement can release these
        // entries. The same serial may stand in several slots after a resend.
        slot.serials.push_back(entry.serial);
        // A time at or below -1e8 means never sent. Only a first send takes the entry out of the
        // unsent totals; later ones count as resends.
        if (entry.lastSendTime > -1e8) {
            m_Resends += 1;
        } else {
            m_UnsentEntries -= 1;
            m_UnsentBytes -= entry.bytes.size();
        }
        entry.lastSendTime = now;
        sentAny = true;
    }
    // Entries were just sent again, so the bound is found anew over the whole queue. It becomes
    // infinity when nothing is in flight, which makes the test for due resends false until the
    // next send.
    if (resendsDue) {
        m_OldestSendBound = std::numeric_limits<double>::infinity();
        for (const ReliableEntry& entry : m_Reliable) {
            if (!entry.acknowledged && entry.lastSendTime > -1e8)
                m_OldestSendBound = std::min(m_OldestSendBound, entry.lastSendTime);
        }
    } else if (sentAny) {
        m_OldestSendBound = std::min(m_OldestSendBound, now);
    }
    // Unreliable pieces take the room that reliable ones left, in queue order, and are forgotten
    // once written. Those that do not fit wait for the next packet.
    while (!m_Unreliable.empty()) {
        const QueuedPiece& piece = m_Unreliable.front();
        if (used + piece.bytes.size() + kMessageHeaderBytes > m_Budget) break;
        append(piece.fragment ? 2 : 0, 0, piece.bytes);
        // Has to come before pop_front, because piece refers to the front element.
        m_QueuedBytes -= piece.bytes.size();
        m_Unreliable.pop_front();
    }
    WriteU16(&packet[8], count);
    return used;
}

// Bit k - 1 stands for the packet k before the newest: with 100 newest and 99 and 97 received,
// bits 0 and 2 are set and the result is 5. A slot also has to hold the exact sequence, since
// older packets share its index.
uint32_t ReliableChannel::AckBits() const {
    if (!m_RemoteValid) return 0;
    uint32_t bits = 0;
    for (uint16_t k = 1; k <= 32; ++k) {
        const uint16_t sequence = static_cast<uint16_t>(m_LatestRemote - k);
        const ReceivedSlot& slot = m_Received[sequence % kRingSize];
        if (slot.received && slot.sequence == sequence) bits |= 1u << (k - 1);
    }
    return bits;
}

// Ignores a sequence whose slot was reused and one already acknowledged, so repeated
// acknowledgements neither count twice nor add a second time sample. The packet's entries are
// released later by ReceivePacket, through m_AckedSinceReceive.
void ReliableChannel::OnAck(uint16_t sequence, double now) {
    SentSlot& slot = m_Sent[sequence % kRingSize];
    if (!slot.inUse || slot.sequence != sequence || slot.acknowledged) return;
    slot.acknowledged = true;
    m_PacketsAcknowledged += 1;
    m_AckedSinceReceive.push_back(sequence);
    const float sample = static_cast<float>(now - slot.sendTime);
    if (sample >= 0.0f) {
        // Zero means no sample yet, so the first one is taken whole. Later ones move the value by
        // a tenth of the difference: 0.1 followed by a sample of 0.2 gives 0.11.
        m_RoundTripTime = m_RoundTripTime == 0.0f ? sample : m_RoundTripTime + (sample - m_RoundTripTime) * 0.1f;
    }
}

// Returns null for an entry already erased. With the front at serial 10, serial 14 is expected at
// index 4; if 12 was erased, index 4 holds 15 and the binary search finds 14 instead. The pointer
// holds only until the queue changes.
ReliableChannel::ReliableEntry* ReliableChannel::FindEntry(uint64_t serial) {
    // Serials grow along the queue, mostly by one: first where the serial would then stand.
    if (!m_Reliable.empty() && serial >= m_Reliable.front().serial) {
        const uint64_t at = serial - m_Reliable.front().serial;
        if (at < m_Reliable.size() && m_Reliable[at].serial == serial) return &m_Reliable[at];
    }
    auto it = std::lower_bound(m_Reliable.begin(), m_Reliable.end(), serial,
                               [](const ReliableEntry& entry, uint64_t value) { return entry.serial < value; });
    if (it == m_Reliable.end() || it->serial != serial) return nullptr;
    return &*it;
}

// Takes back a message buffer for TakeBuffer to hand out again. One smaller than a packet, or one
// that would exceed the limits on spare count or spare bytes, is freed on return.
void ReliableChannel::ReuseBuffer(std::vector<uint8_t> buffer) {
    const size_t capacity = buffer.capacity();
    if (capacity < m_Budget || m_Spares.size() >= kMaxSpareBuffers || m_SpareBytes + capacity > 2 * m_MaxMessageSize) {
        return;
    }
    buffer.clear();
    m_SpareBytes += capacity;
    m_Spares.push_back(std::move(buffer));
}

// The result is empty and has at least the asked capacity. Moving a vector keeps its capacity, so
// the same amount that ReuseBuffer added is subtracted here.
std::vector<uint8_t> ReliableChannel::TakeBuffer(size_t capacity) {
    // The newest spare first: its pages are the likeliest still in the cache.
    for (size_t i = m_Spares.size(); i-- > 0;) {
        if (m_Spares[i].capacity() < capacity) continue;
        std::vector<uint8_t> buffer = std::move(m_Spares[i]);
        m_Spares.erase(m_Spares.begin() + static_cast<std::ptrdiff_t>(i));
        m_SpareBytes -= buffer.capacity();
        return buffer;
    }
    std::vector<uint8_t> buffer;
    buffer.reserve(capacity);
    return buffer;
}

// Uses m_Now, which ReceivePacket sets before any message is handled. All reasons share the one
// limit, so a second kind of warning within the interval is dropped too.
void ReliableChannel::WarnReliableFragment(const char* what, uint16_t group, uint16_t index) {
    // A peer can send these at will; one line per second of channel time is enough.
    if (m_Now - m_LastWarnTime < kWarnInterval) return;
    m_LastWarnTime = m_Now;
    LogNetwork.Warn("Reliable fragment {} (group {} index {}); dropping message", what, group, index);
}

// Must be called in id order, because AssembleReliable depends on receiving fragments in sequence.
void ReliableChannel::Deliver(const uint8_t* piece, size_t size, bool fragment, std::vector<std::vector<uint8_t>>& out) {
    if (fragment) {
        AssembleReliable(piece, size, out);
    } else {
        out.emplace_back(piece, piece + size);
    }
}

void ReliableChannel::AssembleReliable(const uint8_t* piece, size_t size, std::vector<std::vector<uint8_t>>& out) {
    if (size < kFragmentHeaderBytes) return;
    const uint16_t group = ReadU16(&piece[0]);
    const uint16_t index = ReadU16(&piece[2]);
    const uint16_t count = ReadU16(&piece[4]);
    if (count == 0 || index >= count) return;
    // Index 0 starts afresh at any time and throws away a message left unfinished.
    if (index == 0) {
        m_Assembly.clear();
        m_AssemblyGroup = group;
        m_AssemblyNextIndex = 0;
        m_AssemblyDiscarding = false;
        if (count > MaxFragments()) {
            WarnReliableFragment("over the message size limit", group, index);
            m_AssemblyDiscarding = true;
        } else {
            // The message leaves with the last fragment, so every message needs a buffer of its
            // own: a spare given back, or one allocation of the whole size (not a doubling per
            // fragment).
            const size_t chunk = size - kFragmentHeaderBytes;
            // The first fragment carries a full chunk, so chunk times count is at least the whole
            // size: three chunks of 100 reserve 300 for a message of 250. The cap keeps a peer's
            // count from reserving more than one message may hold.
            const size_t whole = std::min(m_MaxMessageSize, chunk * count);
            if (m_Assembly.capacity() < whole) m_Assembly = TakeBuffer(whole);
        }
    } else if (group != m_AssemblyGroup || index != m_AssemblyNextIndex) {
        WarnReliableFragment("out of sequence", group, index);
        m_Assembly.clear();
        m_AssemblyNextIndex = 0;
        m_AssemblyDiscarding = false;
        return;
    }
    const size_t part = size - kFragmentHeaderBytes;
    // The count check on the first fragment bounds only the number of fragments, so the actual
    // bytes are checked as each one arrives.
    if (!m_AssemblyDiscarding && m_Assembly.size() + part > m_MaxMessageSize) {
        WarnReliableFragment("over the message size limit", group, index);
        m_Assembly.clear();
        m_AssemblyDiscarding = true;
    }
    // A group over the limit keeps its place in the sequence but its bytes are not kept.
    if (!m_AssemblyDiscarding) m_Assembly.insert(m_Assembly.end(), piece + kFragmentHeaderBytes, piece + size);
    // Cannot wrap, because index is below count and count is at most 65535.
    m_AssemblyNextIndex = static_cast<uint16_t>(index + 1);
    if (m_AssemblyNextIndex == count) {
        if (!m_AssemblyDiscarding) out.push_back(std::move(m_Assembly));
        m_Assembly.clear();
        m_AssemblyNextIndex = 0;
        m_AssemblyDiscarding = false;
    }
}

// Gives up an unfinished group and keeps m_GroupHeldBytes equal to the sum over the remaining
// groups. The iterator is invalid afterwards.
void ReliableChannel::DropGroup(std::map<uint16_t, FragmentGroup>::iterator it) {
    m_GroupHeldBytes -= it->second.heldBytes;
    m_Groups.erase(it);
    m_FragmentGroupsDropped += 1;
}

// Returns false when keep is the only group left, which tells the caller that no more room can be
// made.
bool ReliableChannel::EvictOldestGroupExcept(uint16_t keep) {
    auto oldest = m_Groups.end();
    for (auto it = m_Groups.begin(); it != m_Groups.end(); ++it) {
        if (it->first == keep) continue;
        if (oldest == m_Groups.end() || it->second.firstSeen < oldest->second.firstSeen) oldest = it;
    }
    if (oldest == m_Groups.end()) return false;
    DropGroup(oldest);
    return true;
}

// Unlike the reliable path, fragments may arrive in any order, and each waits in the slot of its
// index. Only the fragment that fills the last slot produces a message.
void ReliableChannel::AssembleUnreliable(const std::vector<uint8_t>& piece, double now,
                                         std::vector<std::vector<uint8_t>>& out) {
    if (piece.size() < kFragmentHeaderBytes) return;
    const uint16_t groupId = ReadU16(&piece[0]);
    const uint16_t index = ReadU16(&piece[2]);
    const uint16_t count = ReadU16(&piece[4]);
    if (count == 0 || index >= count) return;

    auto it = m_Groups.find(groupId);
    if (it == m_Groups.end()) {
        // Checked before the slots are allocated, so a single small fragment cannot claim a table
        // for more fragments than a permitted message has.
        if (count > MaxFragments()) return;
        if (m_Groups.size() >= kMaxUnreliableGroups) {
            // The group first seen earliest goes; among equal times the first in map order.
            EvictOldestGroupExcept(groupId);
        }
        FragmentGroup group;
        group.count = count;
        group.firstSeen = now;
        group.slots.resize(count);
        it = m_Groups.emplace(groupId, std::move(group)).first;
    }
    FragmentGroup& group = it->second;
    // The count is compared first because it proves that index lies within slots. A repeated
    // fragment is ignored, otherwise received would reach count with slots still empty.
    if (count != group.count || group.slots[index].has_value()) return;

    // All groups together hold at most one message of the size limit.
    const size_t part = piece.size() - kFragmentHeaderBytes;
    // Gives up other groups, oldest first, until the fragment fits. If this group alone is too
    // large, it is dropped itself. Erasing other map elements leaves it and group valid.
    while (m_GroupHeldBytes + part > m_MaxMessageSize) {
        if (!EvictOldestGroupExcept(groupId)) {
            DropGroup(it);
            return;
        }
    }
    // The slot keeps the fragment header too, while heldBytes counts only the payload. That makes
    // heldBytes the exact message size for the buffer below, where the headers are skipped.
    group.slots[index] = piece;
    group.received += 1;
    group.heldBytes += part;
    m_GroupHeldBytes += part;
    if (group.received < group.count) return;

    std::vector<uint8_t> message = TakeBuffer(group.heldBytes);
    for (const auto& slot : group.slots) message.insert(message.end(), slot->begin() + kFragmentHeaderBytes, slot->end());
    m_GroupHeldBytes -= group.heldBytes;
    m_Groups.erase(it);
    out.push_back(std::move(message));
}

// Returns the finished messages in delivery order; a packet shorter than its header changes
// nothing. Fragment groups past their time limit are dropped here only, so they stay while no
// packet arrives.
std::vector<std::vector<uint8_t>> ReliableChannel::ReceivePacket(const uint8_t* data, size_t size, double now) {
    std::vector<std::vector<uint8_t>> delivered;
    if (size < kHeaderBytes) return delivered;
    m_Now = now;

    for (auto it = m_Groups.begin(); it != m_Groups.end();) {
        if (now - it->second.firstSeen > kFragmentGroupTimeout) {
            // The successor is taken first, because DropGroup erases the element that it points
            // to.
            auto next = std::next(it);
            DropGroup(it);
            it = next;
        } else {
            ++it;
        }
    }

    const uint16_t sequence = ReadU16(data);
    const uint16_t ack = ReadU16(data + 2);
    const uint32_t ackBits = ReadU32(data + 4);
    m_Received[sequence % kRingSize] = ReceivedSlot{sequence, true};
    m_ReceivedSinceBuild += 1;
    // Only moves forward, so a packet that arrives late does not pull back the sequence reported
    // to the peer.
    if (!m_RemoteValid || Newer(sequence, m_LatestRemote)) {
        m_LatestRemote = sequence;
        m_RemoteValid = true;
    }

    // A peer names the same acknowledgements in every packet until it receives a newer one: a
    // packet that names nothing new is not worth the walk over its 33 sequences.
    if (!m_AckMemoValid || ack != m_MemoAck || (ackBits & ~m_MemoAckBits) != 0) {
        OnAck(ack, now);
        // Mirrors AckBits: with ack 100 and bits 5, the sequences are 99 and 97.
        for (uint32_t i = 0; i < 32; ++i) {
            if (ackBits & (1u << i)) OnAck(static_cast<uint16_t>(ack - 1 - i), now);
        }
        m_MemoAck = ack;
        m_MemoAckBits = ackBits;
        m_AckMemoValid = true;
    }
    for (const uint16_t acked : m_AckedSinceReceive) {
        SentSlot& slot = m_Sent[acked % kRingSize];
        for (const uint64_t serial : slot.serials) {
            ReliableEntry* entry = FindEntry(serial);
            // An entry that was resent can be named by two packets, and the flag makes it count
            // once. Its bytes leave m_QueuedBytes right away, so CanQueue sees the room before the
            // next build erases the entry.
            if (entry && !entry->acknowledged) {
                entry->acknowledged = true;
                m_AcknowledgedEntries += 1;
                m_QueuedBytes -= entry->bytes.size();
            }
        }
        slot.serials.clear();
    }
    m_AckedSinceReceive.clear();

    const uint16_t messageCount = ReadU16(data + 8);
    size_t offset = kHeaderBytes;
    // The count is only an upper limit; the bytes present decide. Offset never passes size, so the
    // subtractions below cannot wrap, and a message whose length exceeds the rest ends the loop
    // while earlier ones are still delivered.
    for (uint32_t m = 0; m < messageCount; ++m) {
        if (size - offset < kMessageHeaderBytes) break;
        const uint8_t kind = data[offset];
        const uint16_t id = ReadU16(data + offset + 1);
        const uint16_t length = ReadU16(data + offset + 3);
        if (length > size - offset - kMessageHeaderBytes) break;
        const uint8_t* body = data + offset + kMessageHeaderBytes;
        offset += kMessageHeaderBytes + length;
        const bool fragment = (kind & 2) != 0;

        if ((kind & 1) == 0) {
            std::vector<uint8_t> bytes(body, body + length);
            if (fragment) {
                AssembleUnreliable(bytes, now, delivered);
            } else {
                delivered.push_back(std::move(bytes));
            }
            continue;
        }

        // Set for duplicates as well, since a message that comes again may mean that its
        // acknowledgement was lost.
        m_AckOwed = true;
        if (id == m_NextExpectedId) {
            // In order: straight from the packet, with no copy of its own.
            Deliver(body, length, fragment, delivered);
            m_NextExpectedId = static_cast<uint16_t>(m_NextExpectedId + 1);
            // Releases what was waiting for this message: if 5 was expected and 6 and 7 are held,
            // the arrival of 5 delivers 5, 6 and 7 and leaves 8 as the next id.
            for (auto early = m_Early.empty() ? m_Early.end() : m_Early.find(m_NextExpectedId); early != m_Early.end();
                 early = m_Early.find(m_NextExpectedId)) {
                // Moved out before the erase, which destroys the map element, and kept alive until
                // Deliver has read its bytes.
                const QueuedPiece piece = std::move(early->second);
                m_Early.erase(early);
                Deliver(piece.bytes.data(), piece.bytes.size(), piece.fragment, delivered);
                m_NextExpectedId = static_cast<uint16_t>(m_NextExpectedId + 1);
            }
        } else if (Newer(id, m_NextExpectedId)) {
            // Held ids lie 1 to kReliableWindow ahead, which bounds the size of m_Early. A second
            // copy of a held message is dropped without counting as a duplicate; the counter below
            // covers ids already passed.
            if (static_cast<uint16_t>(id - m_NextExpectedId) <= kReliableWindow && !m_Early.contains(id)) {
                m_Early.emplace(id, QueuedPiece{MessagePiece(std::vector<uint8_t>(body, body + length)), fragment});
            }
        } else {
            m_DuplicatesReceived += 1;
        }
    }
    return delivered;
}

} // namespace nyra::net
