/*
 * Drives reliable channels by hand: messages are cut up by Fragment, queued, packed by BuildPacket
 * and passed as bytes to a peer's ReceivePacket, while other packets are written field by field
 * through Encode. The time is an argument, so resends, expiry and round trips are checked on exact
 * numbers without waiting. Acknowledgements travel in the packets a side builds, so a sender
 * learns nothing until its peer has built one and it has arrived. The last part joins two channels
 * by lossy links and checks order and single delivery over a long stream.
 */
#include "net/ReliableChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "ChannelPackets.h"
#include "ReliableChannelTestAccess.h"
#include "TestSupport.h"
#include "net/UdpTransport.h"
#include "net/private/Crypto.h"

namespace nyra::net {
namespace {

using test::Bytes;
using test::Decode;
using test::Encode;
using test::WireMessage;
using test::WirePacket;

// Byte i is seed + 7 * i modulo 256, so Pattern(3, 9) is 9, 16, 23. Since 7 is odd the values
// repeat only after 256 bytes. Fragments of 1329 bytes are no multiple of that, so two of them
// joined in the wrong order would not compare equal.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Queues a message the way a caller of the channel has to: every piece goes in, in order, together
// with the flag Fragment set, which tells the channel whether the pieces begin with a fragment
// header. CanQueue is not asked here, so tests about the limits call it themselves.
void QueueMessage(ReliableChannel& channel, const std::vector<uint8_t>& message, bool reliable) {
    bool fragments = false;
    // The range expression is evaluated once, before the first pass, so the flag already has its
    // final value when the first piece is queued.
    for (auto& piece : channel.Fragment(message.data(), message.size(), fragments)) {
        if (reliable) {
            channel.QueueReliable(std::move(piece), fragments);
        } else {
            channel.QueueUnreliable(std::move(piece), fragments);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Fragmentation

struct FragmentCase {
    // Bytes of a whole packet, not of its contents: 10 for the packet header and 5 for a message
    // header come off it before any message byte.
    size_t budget;
    size_t size;
    bool fragments;
    std::vector<size_t> parts; // bytes of each piece after any fragment header
};

class ChannelFragment : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(ChannelFragment, SplitsAtTheBudget) {
    const FragmentCase& c = GetParam();
    ReliableChannel channel(c.budget);
    const std::vector<uint8_t> message = Pattern(c.size, 3);
    bool fragments = false;
    const auto pieces = channel.Fragment(message.data(), message.size(), fragments);
    EXPECT_EQ(fragments, c.fragments);
    ASSERT_EQ(pieces.size(), c.parts.size());
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Three 16-bit fields: the group, then the index at offset 2 and the count at offset 4.
        // They are skipped when the pieces are joined, so the result must equal the message byte
        // for byte.
        const size_t header = c.fragments ? 6 : 0;
        const std::vector<uint8_t> piece(pieces[i].begin(), pieces[i].end());
        EXPECT_EQ(piece.size(), c.parts[i] + header) << "piece " << i;
        if (c.fragments) {
            EXPECT_EQ(test::GetU16(piece, 2), i);
            EXPECT_EQ(test::GetU16(piece, 4), pieces.size());
        }
        joined.insert(joined.end(), piece.begin() + static_cast<long>(header), piece.end());
    }
    EXPECT_EQ(joined, message);
}

// With 1350 the largest whole message is 1350 - 15 = 1335 bytes. One byte more and each piece also
// pays 6 for the fragment header, which leaves 1329, so 1336 becomes 1329 + 7 and 3000 becomes
// 1329 + 1329 + 342. With 1200 the same sums give 1185 and 1179. An empty message still yields one
// piece, or it would not be sent at all.
INSTANTIATE_TEST_SUITE_P(Sizes, ChannelFragment,
                         ::testing::Values(FragmentCase{1350, 1335, false, {1335}},
                                           FragmentCase{1350, 1336, true, {1329, 7}},
                                           FragmentCase{1350, 3000, true, {1329, 1329, 342}},
                                           FragmentCase{1200, 1185, false, {1185}},
                                           FragmentCase{1200, 1186, true, {1179, 7}},
                                           FragmentCase{1350, 0, false, {0}}));

TEST(ReliableChannel, LargestWholeMessageFillsThePacketExactly) {
    ReliableChannel sender(1350);
    QueueMessage(sender, Pattern(1335, 1), true);
    const std::vector<uint8_t> packet = sender.BuildPacket(0.0);
    // 10 bytes of packet header, 5 of message header and 1335 of message.
    EXPECT_EQ(packet.size(), 1350u);
    ReliableChannel receiver(1350);
    const auto delivered = receiver.ReceivePacket(packet.data(), packet.size(), 0.0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], Pattern(1335, 1));
}

TEST(ReliableChannel, EmptyMessageTravelsAsFiveBytes) {
    ReliableChannel sender;
    QueueMessage(sender, {}, true);
    const std::vector<uint8_t> packet = sender.BuildPacket(0.0);
    // The 10-byte packet header and the 5-byte message header, with no body behind it.
    EXPECT_EQ(packet.size(), 15u);
    ReliableChannel receiver;
    const auto delivered = receiver.ReceivePacket(packet.data(), packet.size(), 0.0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0].empty());
}

TEST(ReliableChannel, FragmentedMessagesJoinInOrder) {
    ReliableChannel sender(1350);
    ReliableChannel receiver(1350);
    QueueMessage(sender, Pattern(3000, 9), true);
    QueueMessage(sender, Pattern(3000, 11), false);
    std::vector<std::vector<uint8_t>> delivered;
    // The count caps the loop, so a channel that keeps reporting something due fails the checks
    // below and does not hang the run. At a fixed time a reliable piece is not due again after it
    // was sent, so the loop normally ends by itself.
    for (int i = 0; i < 10 && sender.HasDue(0.0); ++i) {
        const auto packet = sender.BuildPacket(0.0);
        for (auto& m : receiver.ReceivePacket(packet.data(), packet.size(), 0.0)) delivered.push_back(m);
    }
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], Pattern(3000, 9));
    EXPECT_EQ(delivered[1], Pattern(3000, 11));
}

// A buffer given back takes the next fragmented message, reliable or not, in place of fresh
// memory, and the message in it is whole.
TEST(ReliableChannel, FragmentedMessagesAssembleIntoBuffersGivenBack) {
    ReliableChannel sender(1350);
    ReliableChannel receiver(1350);
    std::vector<uint8_t> spare;
    // More room than the 5000-byte message needs, so assembling it does not reallocate and the
    // address taken below stays valid for comparison.
    spare.reserve(8000);
    const uint8_t* memory = spare.data();
    receiver.ReuseBuffer(std::move(spare));
    EXPECT_EQ(receiver.GetSpareBufferCount(), 1u);
    for (const bool reliable : {true, false}) {
        QueueMessage(sender, Pattern(5000, 9), reliable);
        std::vector<std::vector<uint8_t>> delivered;
        for (int i = 0; i < 10 && sender.HasDue(0.0); ++i) {
            const auto packet = sender.BuildPacket(0.0);
            // Moved, not copied: a copy would have memory of its own and the address check below
            // would fail.
            for (auto& m : receiver.ReceivePacket(packet.data(), packet.size(), 0.0)) delivered.push_back(std::move(m));
        }
        ASSERT_EQ(delivered.size(), 1u) << (reliable ? "reliable" : "unreliable");
        EXPECT_EQ(delivered[0], Pattern(5000, 9));
        EXPECT_EQ(delivered[0].data(), memory) << (reliable ? "reliable" : "unreliable");
        EXPECT_EQ(receiver.GetSpareBufferCount(), 0u);
        // Hands the same memory back, so the unreliable pass starts with one spare buffer just as
        // the reliable pass did.
        receiver.ReuseBuffer(std::move(delivered[0]));
    }
}

TEST(ReliableChannel, SpareBuffersAreBoundedInSizeCountAndBytes) {
    struct Case {
        const char* name;
        size_t maxMessage;
        std::vector<size_t> capacities; // given back in turn
        size_t kept;
    };
    // What counts is a buffer's capacity; each one given back here is empty. A buffer below the
    // budget of 1350 is refused, so 1349 is not kept and 1350 is. In the last case the total may
    // reach 2 * 10000 bytes: two buffers make 16000, and a third would make 24000.
    const Case cases[] = {
        {"under one packet budget", 1u << 20, {100, 1349}, 0},
        {"one budget and more", 1u << 20, {1350, 70000}, 2},
        {"at most the count", 1u << 20, std::vector<size_t>(ReliableChannel::kMaxSpareBuffers + 5, 2000),
         ReliableChannel::kMaxSpareBuffers},
        {"at most twice the message limit", 10000, {8000, 8000, 8000}, 2},
    };
    for (const Case& c : cases) {
        ReliableChannel channel(1350, c.maxMessage);
        for (const size_t capacity : c.capacities) {
            std::vector<uint8_t> buffer;
            buffer.reserve(capacity);
            channel.ReuseBuffer(std::move(buffer));
        }
        EXPECT_EQ(channel.GetSpareBufferCount(), c.kept) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Ordering, duplicates and ids

TEST(ReliableChannel, IdAfter65535IsZeroAndBothArriveInOrder) {
    ReliableChannel sender;
    ReliableChannel receiver;
    // Message ids are 16 bits wide and, unlike packet sequences, they do use 0. Both sides are set
    // to the same id, because the receiver delivers only from the id it expects next.
    ReliableChannelTestAccess::SetNextReliableId(sender, 65535);
    ReliableChannelTestAccess::SetNextExpectedId(receiver, 65535);
    QueueMessage(sender, Bytes({1}), true);
    QueueMessage(sender, Bytes({2}), true);
    const auto packet = sender.BuildPacket(0.0);
    const WirePacket wire = Decode(packet);
    ASSERT_EQ(wire.messages.size(), 2u);
    EXPECT_EQ(wire.messages[0].id, 65535);
    EXPECT_EQ(wire.messages[1].id, 0);
    const auto delivered = receiver.ReceivePacket(packet.data(), packet.size(), 0.0);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], Bytes({1}));
    EXPECT_EQ(delivered[1], Bytes({2}));
}

TEST(ReliableChannel, LaterMessagesWaitForTheMissingOne) {
    ReliableChannel receiver;
    ReliableChannelTestAccess::SetNextExpectedId(receiver, 4);
    // The fields are packet sequence, acknowledged sequence, acknowledgement bits and messages. A
    // message has flags (1 reliable, 2 fragment, 3 both), an id and its bytes.
    const auto five = Encode(WirePacket{1, 0, 0, {WireMessage{1, 5, Bytes({5})}}});
    const auto six = Encode(WirePacket{2, 0, 0, {WireMessage{1, 6, Bytes({6})}}});
    const auto four = Encode(WirePacket{3, 0, 0, {WireMessage{1, 4, Bytes({4})}}});
    EXPECT_TRUE(receiver.ReceivePacket(five.data(), five.size(), 0.0).empty());
    EXPECT_TRUE(receiver.ReceivePacket(six.data(), six.size(), 0.0).empty());
    EXPECT_EQ(receiver.GetEarlyMessageCount(), 2u);
    // Id 4 fills the gap, so this one call returns it together with the two held messages, in id
    // order and not in order of arrival.
    const auto delivered = receiver.ReceivePacket(four.data(), four.size(), 0.0);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0], Bytes({4}));
    EXPECT_EQ(delivered[1], Bytes({5}));
    EXPECT_EQ(delivered[2], Bytes({6}));
    EXPECT_EQ(receiver.GetEarlyMessageCount(), 0u);
}

TEST(ReliableChannel, DuplicateIsDeliveredOnceAndCounted) {
    ReliableChannel receiver;
    const auto first = Encode(WirePacket{1, 0, 0, {WireMessage{1, 0, Bytes({7})}}});
    // The same message id under a new packet sequence, which is what a resend looks like to the
    // receiver.
    const auto again = Encode(WirePacket{2, 0, 0, {WireMessage{1, 0, Bytes({7})}}});
    EXPECT_EQ(receiver.ReceivePacket(first.data(), first.size(), 0.0).size(), 1u);
    EXPECT_TRUE(receiver.ReceivePacket(again.data(), again.size(), 0.0).empty());
    EXPECT_EQ(receiver.GetDuplicatesReceived(), 1u);

    // A second copy of a message that is still waiting is not a duplicate.
    const auto early = Encode(WirePacket{3, 0, 0, {WireMessage{1, 2, Bytes({9})}}});
    receiver.ReceivePacket(early.data(), early.size(), 0.0);
    receiver.ReceivePacket(early.data(), early.size(), 0.0);
    EXPECT_EQ(receiver.GetDuplicatesReceived(), 1u);
    EXPECT_EQ(receiver.GetEarlyMessageCount(), 1u);
}

TEST(ReliableChannel, EarlyMessagesAreHeldOnlyWithinTheWindow) {
    ReliableChannel receiver;
    // The receiver expects id 0, so 256 is the furthest it will hold. Id 257 is dropped without
    // being counted as a duplicate, since it was never delivered.
    const auto inside = Encode(WirePacket{1, 0, 0, {WireMessage{1, 256, Bytes({1})}}});
    const auto outside = Encode(WirePacket{2, 0, 0, {WireMessage{1, 257, Bytes({2})}}});
    receiver.ReceivePacket(inside.data(), inside.size(), 0.0);
    receiver.ReceivePacket(outside.data(), outside.size(), 0.0);
    EXPECT_EQ(receiver.GetEarlyMessageCount(), 1u);
    EXPECT_EQ(receiver.GetDuplicatesReceived(), 0u);
}

TEST(ReliableChannel, SenderKeepsMessagesInFlightWithinTheWindow) {
    ReliableChannel sender;
    ReliableChannel receiver;
    for (int i = 0; i < 300; ++i) QueueMessage(sender, Bytes({static_cast<uint8_t>(i)}), true);
    std::vector<std::vector<uint8_t>> packets;
    while (sender.HasDue(0.0)) packets.push_back(sender.BuildPacket(0.0));
    uint16_t highest = 0;
    size_t sent = 0;
    for (const auto& p : packets) {
        for (const auto& m : Decode(p).messages) {
            highest = std::max(highest, m.id);
            ++sent;
        }
    }
    EXPECT_EQ(sent, 256u);
    EXPECT_EQ(highest, 255);

    // Once the receiver acknowledges them, the rest go out.
    for (const auto& p : packets) receiver.ReceivePacket(p.data(), p.size(), 0.0);
    // No packet was built while the others came in, so this single one has to acknowledge them all
    // through its latest sequence and the bits.
    const auto ack = receiver.BuildPacket(0.0);
    sender.ReceivePacket(ack.data(), ack.size(), 0.0);
    // 300 - 256: the count includes reliable messages that were queued but have not been sent yet.
    EXPECT_EQ(sender.GetUnackedCount(), 44u);
    EXPECT_TRUE(sender.HasDue(0.0));
    const auto rest = Decode(sender.BuildPacket(0.0));
    ASSERT_EQ(rest.messages.size(), 44u);
    EXPECT_EQ(rest.messages.back().id, 299);
}

// What the next flush builds: the unsent bytes while the window lets them out. Acknowledged
// entries that are still queued until the next build open the window already.
TEST(ReliableChannel, SendableUnsentBytesAreWhatTheWindowLetsOut) {
    ReliableChannel sender;
    ReliableChannel receiver;
    for (int i = 0; i < 300; ++i) QueueMessage(sender, Bytes({static_cast<uint8_t>(i), 0}), true);
    // All 300 messages of 2 bytes count, although only 256 can be in flight at once: the figure is
    // not cut off at the edge of the window, it drops to 0 once the window is full.
    EXPECT_EQ(sender.GetSendableUnsentBytes(), 600u);
    std::vector<std::vector<uint8_t>> packets;
    while (sender.HasDue(0.0)) packets.push_back(sender.BuildPacket(0.0));
    EXPECT_EQ(sender.GetSendableUnsentBytes(), 0u) << "44 wait behind the window";
    for (const auto& p : packets) receiver.ReceivePacket(p.data(), p.size(), 0.0);
    const auto ack = receiver.BuildPacket(0.0);
    sender.ReceivePacket(ack.data(), ack.size(), 0.0);
    // The 44 waiting messages of 2 bytes each. They count as soon as the acknowledgement is read,
    // before any further packet is built.
    EXPECT_EQ(sender.GetSendableUnsentBytes(), 88u);
    sender.BuildPacket(0.0);
    EXPECT_EQ(sender.GetSendableUnsentBytes(), 0u);
}

// ---------------------------------------------------------------------------------------
// Acknowledgements, round trip and resends

// A peer names the same acknowledgements in every packet until it receives a newer one. A
// repeat changes nothing; one that adds a bit takes that packet.
TEST(ReliableChannel, RepeatedAcknowledgementsChangeNothingAndAnAddedBitCounts) {
    ReliableChannel sender;
    for (uint8_t i = 1; i <= 3; ++i) {
        QueueMessage(sender, Bytes({i}), true);
        sender.BuildPacket(0.0); // sequence i carries message i
    }
    // Names sequence 3 directly and sequence 2 through bit 0, which stands for the one just before
    // it. Sequence 1 stays open.
    const auto twoOfThree = Encode(WirePacket{1, 3, 0b01, {}});
    sender.ReceivePacket(twoOfThree.data(), twoOfThree.size(), 0.1);
    sender.ReceivePacket(twoOfThree.data(), twoOfThree.size(), 0.2);
    EXPECT_EQ(sender.GetUnackedCount(), 1u);
    EXPECT_EQ(sender.GetPacketsAcknowledged(), 2u);
    // Only the first arrival is measured, 0.1 after sending. The repeat at 0.2 must not add a
    // sample, or the value would drift upward.
    EXPECT_FLOAT_EQ(sender.GetRoundTripTime(), 0.1f);
    // Bit 1 adds sequence 1, the only packet this acknowledgement newly takes.
    const auto all = Encode(WirePacket{2, 3, 0b11, {}});
    sender.ReceivePacket(all.data(), all.size(), 0.3);
    EXPECT_EQ(sender.GetUnackedCount(), 0u);
    EXPECT_EQ(sender.GetPacketsAcknowledged(), 3u);
}

// Once the sequences wrap, a packet takes a sequence the sender last saw acknowledged: the
// same acknowledgement arriving again now takes the new packet.
TEST(ReliableChannel, AcknowledgementSeenBeforeTakesAPacketSentAfterTheSequencesWrap) {
    ReliableChannel sender;
    QueueMessage(sender, Bytes({1}), true);
    sender.BuildPacket(0.0); // sequence 1
    const auto ack = Encode(WirePacket{1, 1, 0, {}});
    sender.ReceivePacket(ack.data(), ack.size(), 0.1);
    EXPECT_EQ(sender.GetUnackedCount(), 0u);
    // The next packet uses 65535 and the one after it 1, as 0 is skipped. That second packet
    // carries the new message under the sequence acknowledged at the start.
    ReliableChannelTestAccess::SetNextSequence(sender, 65535);
    sender.BuildPacket(1.0);
    QueueMessage(sender, Bytes({2}), true);
    ASSERT_EQ(Decode(sender.BuildPacket(1.0)).sequence, 1);
    // Byte for byte the packet received before, its own sequence included, so a channel that
    // skipped acknowledgements it had already seen would leave the new message open. The empty
    // packet 65535 is not named, hence two acknowledged and not three.
    sender.ReceivePacket(ack.data(), ack.size(), 1.1);
    EXPECT_EQ(sender.GetUnackedCount(), 0u);
    EXPECT_EQ(sender.GetPacketsAcknowledged(), 2u);
}

// Sequence 0 is never given to a packet, because an acknowledged sequence of 0 is how a side says
// it has received nothing.
TEST(ReliableChannel, PacketSequencesStartAtOneAndSkipZero) {
    ReliableChannel channel;
    EXPECT_EQ(Decode(channel.BuildPacket(0.0)).sequence, 1);
    ReliableChannelTestAccess::SetNextSequence(channel, 65535);
    EXPECT_EQ(Decode(channel.BuildPacket(0.0)).sequence, 65535);
    EXPECT_EQ(Decode(channel.BuildPacket(0.0)).sequence, 1);
}

TEST(ReliableChannel, NothingReceivedAcknowledgesNothing) {
    ReliableChannel sender;
    ReliableChannel receiver;
    QueueMessage(sender, Bytes({42}), true);
    sender.BuildPacket(0.0); // lost on the way

    // Built before anything arrived, so ack and bits are both 0. The sender must not read that as
    // acknowledging a packet, or the lost message would never be sent again.
    const auto reply = receiver.BuildPacket(0.05);
    const WirePacket wire = Decode(reply);
    EXPECT_EQ(wire.ack, 0);
    EXPECT_EQ(wire.ackBits, 0u);
    sender.ReceivePacket(reply.data(), reply.size(), 0.05);
    EXPECT_EQ(sender.GetUnackedCount(), 1u);
    EXPECT_EQ(sender.GetPacketsAcknowledged(), 0u);

    // Without a measured round trip the resend interval is at its floor of 0.1, so the message
    // sent at 0.0 is due exactly now.
    ASSERT_TRUE(sender.HasDue(0.1));
    const auto resent = sender.BuildPacket(0.1);
    const auto delivered = receiver.ReceivePacket(resent.data(), resent.size(), 0.1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], Bytes({42}));
}

// The first sample of 0.25 is taken as it is. The second is 0.5 and enters with a weight of one
// tenth: 0.9 * 0.25 + 0.1 * 0.5 = 0.275.
TEST(ReliableChannel, FirstAcknowledgementSetsTheRoundTripThenItSmooths) {
    ReliableChannel a;
    ReliableChannel b;
    const auto p1 = a.BuildPacket(0.0);
    b.ReceivePacket(p1.data(), p1.size(), 0.0);
    const auto r1 = b.BuildPacket(0.25);
    a.ReceivePacket(r1.data(), r1.size(), 0.25);
    EXPECT_FLOAT_EQ(a.GetRoundTripTime(), 0.25f);

    const auto p2 = a.BuildPacket(1.0);
    b.ReceivePacket(p2.data(), p2.size(), 1.0);
    const auto r2 = b.BuildPacket(1.5);
    a.ReceivePacket(r2.data(), r2.size(), 1.5);
    EXPECT_NEAR(a.GetRoundTripTime(), 0.275f, 1e-6);

    // A second acknowledgement of the same packet changes nothing.
    a.ReceivePacket(r2.data(), r2.size(), 3.0);
    EXPECT_NEAR(a.GetRoundTripTime(), 0.275f, 1e-6);
    EXPECT_EQ(a.GetPacketsAcknowledged(), 2u);
}

struct ResendCase {
    float roundTrip;
    // Twice the round trip, held between 0.1 and 1.0 seconds.
    double interval;
};

class ChannelResend : public ::testing::TestWithParam<ResendCase> {};

TEST_P(ChannelResend, ResendsAfterTheInterval) {
    ReliableChannel sender;
    ReliableChannelTestAccess::SetRoundTripTime(sender, GetParam().roundTrip);
    EXPECT_DOUBLE_EQ(sender.GetResendInterval(), GetParam().interval);
    QueueMessage(sender, Bytes({1}), true);
    EXPECT_EQ(Decode(sender.BuildPacket(0.0)).messages.size(), 1u);
    EXPECT_EQ(sender.GetResends(), 0u);
    const double interval = GetParam().interval;
    EXPECT_FALSE(sender.HasDue(interval * 0.99));
    // A packet can still be built early, but it is empty, and building it does not restart the
    // interval: the message is due at the original time, the limit itself included.
    EXPECT_TRUE(Decode(sender.BuildPacket(interval * 0.99)).messages.empty());
    EXPECT_TRUE(sender.HasDue(interval));
    EXPECT_EQ(Decode(sender.BuildPacket(interval)).messages.size(), 1u);
    EXPECT_EQ(sender.GetResends(), 1u);
}

// 0.3 gives 0.6, 0.8 would give 1.6 and is held at 1.0, and 0.0 and 0.02 are raised to 0.1. The
// first expected value is computed from 0.3f because that float is not exactly 0.3, and a literal
// 0.6 would fail the double comparison.
INSTANTIATE_TEST_SUITE_P(RoundTrips, ChannelResend,
                         ::testing::Values(ResendCase{0.3f, 2.0 * static_cast<double>(0.3f)}, ResendCase{0.8f, 1.0},
                                           ResendCase{0.0f, 0.1}, ResendCase{0.02f, 0.1}));

TEST(ReliableChannel, AcknowledgementOfAReusedSlotChangesNothing) {
    ReliableChannel sender;
    QueueMessage(sender, Bytes({1}), true);
    sender.BuildPacket(0.0); // sequence 1 carries the message
    // These are sequences 2 to 257, and 257 takes over the slot sequence 1 had. All are built at
    // time 0, so the message is not due again and travels in sequence 1 only.
    for (int i = 0; i < 256; ++i) sender.BuildPacket(0.0);
    const auto stale = Encode(WirePacket{1, 1, 0, {}});
    sender.ReceivePacket(stale.data(), stale.size(), 0.0);
    EXPECT_EQ(sender.GetUnackedCount(), 1u);
    EXPECT_EQ(sender.GetPacketsAcknowledged(), 0u);
}

TEST(ReliableChannel, NineBytePacketChangesNothing) {
    ReliableChannel sender;
    QueueMessage(sender, Bytes({1}), true);
    sender.BuildPacket(0.0);
    const auto ack = Encode(WirePacket{1, 1, 0, {WireMessage{0, 0, Bytes({5})}}});
    // One byte short of the 10-byte header, so the whole packet is ignored, and with it an
    // acknowledgement of sequence 1 that would otherwise have released the message.
    EXPECT_TRUE(sender.ReceivePacket(ack.data(), 9, 0.1).empty());
    EXPECT_EQ(sender.GetUnackedCount(), 1u);
    EXPECT_EQ(sender.GetPacketsAcknowledged(), 0u);
    EXPECT_FALSE(sender.IsAckOwed());
}

TEST(ReliableChannel, TruncatedSecondMessageKeepsTheFirstAndTheAcks) {
    ReliableChannel sender;
    QueueMessage(sender, Bytes({1}), true);
    sender.BuildPacket(0.0);
    auto packet = Encode(WirePacket{1, 1, 0, {WireMessage{0, 0, Bytes({5, 6})}, WireMessage{0, 0, Pattern(20, 1)}}});
    // Takes 3 of the second message's 20 bytes. Its header still announces 20, so parsing stops
    // there, while the header's acknowledgement and the first message stand.
    packet.resize(packet.size() - 3);
    const auto delivered = sender.ReceivePacket(packet.data(), packet.size(), 0.1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], Bytes({5, 6}));
    sender.BuildPacket(0.2); // removes what was acknowledged
    EXPECT_EQ(sender.GetUnackedCount(), 0u);
}

TEST(ReliableChannel, OnlyReliableMessagesMakeAnAcknowledgementOwed) {
    ReliableChannel receiver;
    const auto unreliable = Encode(WirePacket{1, 0, 0, {WireMessage{0, 0, Bytes({1})}}});
    receiver.ReceivePacket(unreliable.data(), unreliable.size(), 0.0);
    EXPECT_FALSE(receiver.IsAckOwed());
    const auto reliable = Encode(WirePacket{2, 0, 0, {WireMessage{1, 0, Bytes({1})}}});
    receiver.ReceivePacket(reliable.data(), reliable.size(), 0.0);
    EXPECT_TRUE(receiver.IsAckOwed());
    receiver.BuildPacket(0.0);
    EXPECT_FALSE(receiver.IsAckOwed());
    // A repeated id suggests the sender did not get the acknowledgement. It is owed again although
    // nothing is delivered, or the sender would go on resending.
    const auto duplicate = Encode(WirePacket{3, 0, 0, {WireMessage{1, 0, Bytes({1})}}});
    receiver.ReceivePacket(duplicate.data(), duplicate.size(), 0.0);
    EXPECT_TRUE(receiver.IsAckOwed());
}

// Thirty-two packets since this side last built one fill the acknowledgement bits: every one
// of them is still covered by a packet built now, the next arrival would push one out.
TEST(ReliableChannel, AckSpanFillsAfterThirtyTwoPacketsAndEmptiesOnBuild) {
    ReliableChannel receiver;
    for (uint16_t i = 1; i <= 2 * ReliableChannel::kAckSpan; ++i) {
        // Sequences start at 1 and message ids at 0, hence i - 1. Every message is the next one
        // expected and is delivered at once.
        const auto packet = Encode(WirePacket{i, 0, 0, {WireMessage{1, static_cast<uint16_t>(i - 1), Bytes({1})}}});
        receiver.ReceivePacket(packet.data(), packet.size(), 0.0);
        EXPECT_EQ(receiver.IsAckSpanFull(), i % ReliableChannel::kAckSpan == 0) << "after packet " << i;
        if (receiver.IsAckSpanFull()) {
            const WirePacket ack = Decode(receiver.BuildPacket(0.0));
            // The latest and the 32 before it: everything received so far.
            EXPECT_EQ(ack.ack, i);
            // After packet 32 the bits stand for 31 down to 1, which is 31 bits; the top one would
            // be sequence 0, which does not exist. After packet 64 they stand for 63 down to 32,
            // all received, so all 32 are set.
            EXPECT_EQ(ack.ackBits, i == ReliableChannel::kAckSpan ? 0x7FFFFFFFu : 0xFFFFFFFFu);  // no packet 0
            EXPECT_FALSE(receiver.IsAckSpanFull());
        }
    }
    EXPECT_FALSE(receiver.IsAckSpanFull());
}

// ---------------------------------------------------------------------------------------
// Fragment groups and the size limit

std::vector<uint8_t> UnreliableFragmentPacket(uint16_t sequence, uint16_t group, uint16_t index, uint16_t count,
                                              size_t partSize) {
    // The message id stays 0 in all of these packets; the pieces of a message are tied together by
    // the group number alone.
    return Encode(WirePacket{sequence, 0, 0, {WireMessage{2, 0, test::Fragment(group, index, count, Pattern(partSize, 1))}}});
}

TEST(ReliableChannel, ThirtyThirdGroupRemovesTheOldest) {
    ReliableChannel receiver;
    for (uint16_t g = 0; g < 32; ++g) {
        const auto p = UnreliableFragmentPacket(static_cast<uint16_t>(g + 1), g, 0, 2, 10);
        // The times set the age of each group, with group 0 the oldest. By 0.5 none is older than
        // half a second, so the one-second expiry plays no part in what follows.
        receiver.ReceivePacket(p.data(), p.size(), 0.01 * g);
    }
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 32u);
    EXPECT_EQ(receiver.GetFragmentGroupsDropped(), 0u);
    const auto p = UnreliableFragmentPacket(40, 100, 0, 2, 10);
    receiver.ReceivePacket(p.data(), p.size(), 0.5);
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 32u);
    EXPECT_EQ(receiver.GetFragmentGroupsDropped(), 1u);
    // Group 1 is still there; group 0 (the oldest) is gone, so its second half completes
    // nothing.
    const auto one = UnreliableFragmentPacket(41, 1, 1, 2, 10);
    EXPECT_EQ(receiver.ReceivePacket(one.data(), one.size(), 0.5).size(), 1u);
    const auto rest = UnreliableFragmentPacket(42, 0, 1, 2, 10);
    EXPECT_TRUE(receiver.ReceivePacket(rest.data(), rest.size(), 0.5).empty());
}

TEST(ReliableChannel, IncompleteGroupExpiresAfterOneSecond) {
    ReliableChannel receiver;
    const auto first = UnreliableFragmentPacket(1, 7, 0, 2, 10);
    receiver.ReceivePacket(first.data(), first.size(), 0.0);
    const auto other = Encode(WirePacket{2, 0, 0, {}});
    // At exactly one second the group is still kept; it has to be older than that. Any arriving
    // packet triggers the check, even one without messages.
    receiver.ReceivePacket(other.data(), other.size(), 1.0);
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 1u);
    const auto later = Encode(WirePacket{3, 0, 0, {}});
    receiver.ReceivePacket(later.data(), later.size(), 1.01);
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 0u);
    EXPECT_EQ(receiver.GetFragmentGroupsDropped(), 1u);
}

TEST(ReliableChannel, BadFragmentPiecesAreDropped) {
    ReliableChannel receiver;
    const std::vector<std::vector<uint8_t>> pieces = {
        Bytes({1, 0, 0, 0, 2}),               // shorter than the fragment header
        test::Fragment(1, 0, 0, Bytes({1})), // count 0
        test::Fragment(1, 2, 2, Bytes({1})), // index past the count
    };
    uint16_t sequence = 1;
    for (const auto& piece : pieces) {
        const auto p = Encode(WirePacket{sequence++, 0, 0, {WireMessage{2, 0, piece}}});
        EXPECT_TRUE(receiver.ReceivePacket(p.data(), p.size(), 0.0).empty());
    }
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 0u);
    // A piece whose count differs from its group's, and a repeated slot, are dropped.
    const auto a = UnreliableFragmentPacket(10, 5, 0, 3, 4);
    const auto b = UnreliableFragmentPacket(11, 5, 1, 2, 4);
    receiver.ReceivePacket(a.data(), a.size(), 0.0);
    // The same piece again: its slot is taken, so the group stays as it was, one of three pieces
    // present. The piece after it claims a count of 2 and is turned away without removing the
    // group.
    receiver.ReceivePacket(a.data(), a.size(), 0.0);
    EXPECT_TRUE(receiver.ReceivePacket(b.data(), b.size(), 0.0).empty());
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 1u);
}

// A second copy of a group's first piece fills no slot: the group is still one piece short,
// and the real second piece delivers exactly the message.
TEST(ReliableChannel, DuplicatedFragmentDoesNotCompleteItsGroup) {
    ReliableChannel receiver;
    const std::vector<uint8_t> head = Pattern(10, 1), tail = Pattern(7, 50);
    const auto first = Encode(WirePacket{1, 0, 0, {WireMessage{2, 0, test::Fragment(3, 0, 2, head)}}});
    const auto again = Encode(WirePacket{2, 0, 0, {WireMessage{2, 0, test::Fragment(3, 0, 2, head)}}});
    const auto second = Encode(WirePacket{3, 0, 0, {WireMessage{2, 0, test::Fragment(3, 1, 2, tail)}}});
    EXPECT_TRUE(receiver.ReceivePacket(first.data(), first.size(), 0.0).empty());
    // Declared outside so that the assignment can run inside the no-throw check and the result can
    // still be looked at afterwards.
    std::vector<std::vector<uint8_t>> delivered;
    EXPECT_NO_THROW(delivered = receiver.ReceivePacket(again.data(), again.size(), 0.0));
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 1u);
    delivered = receiver.ReceivePacket(second.data(), second.size(), 0.0);
    std::vector<uint8_t> whole = head;
    whole.insert(whole.end(), tail.begin(), tail.end());
    EXPECT_EQ(delivered, (std::vector<std::vector<uint8_t>>{whole}));
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 0u);
}

TEST(ReliableChannel, ReliableFragmentOutOfSequenceIsLoggedAndDropped) {
    nyra::test::LogCapture log;
    ReliableChannel receiver;
    // Index 1 with no index 0 before it. Reliable messages are handed on in id order, so the first
    // piece cannot simply be late, and waiting for it would be pointless.
    const auto p = Encode(WirePacket{1, 0, 0, {WireMessage{3, 0, test::Fragment(3, 1, 2, Bytes({1}))}}});
    EXPECT_TRUE(receiver.ReceivePacket(p.data(), p.size(), 0.0).empty());
    EXPECT_TRUE(log.Contains("[Network] Reliable fragment out of sequence (group 3 index 1); dropping message"));
}

TEST(ReliableChannel, ReliableMessageOverTheLimitIsDroppedAndTheStreamGoesOn) {
    nyra::test::LogCapture log;
    ReliableChannel sender(1350);
    ReliableChannel receiver(1350, 4000);
    // Goes out as pieces of 1329, 1329, 1329 and 1013 bytes, 5000 in all against a receiver limit
    // of 4000. The message behind it must still come through.
    QueueMessage(sender, Pattern(5000, 1), true);
    QueueMessage(sender, Pattern(100, 2), true);
    std::vector<std::vector<uint8_t>> delivered;
    while (sender.HasDue(0.0)) {
        const auto p = sender.BuildPacket(0.0);
        for (auto& m : receiver.ReceivePacket(p.data(), p.size(), 0.0)) delivered.push_back(m);
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], Pattern(100, 2));
    // One line for the whole message: the pieces left over after the drop are discarded quietly
    // and are not reported as out of sequence.
    EXPECT_EQ(log.Count("Reliable fragment over the message size limit"), 1u);
    EXPECT_EQ(log.Count("out of sequence"), 0u);
}

TEST(ReliableChannel, UnreliableGroupsHoldAtMostTheMessageLimit) {
    ReliableChannel receiver(1350, 4000);
    // A count that cannot fit the limit is not even started.
    const auto huge = UnreliableFragmentPacket(1, 9, 0, 60000, 10);
    receiver.ReceivePacket(huge.data(), huge.size(), 0.0);
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 0u);

    // Two 3000-byte messages in flight: the second's growth pushes the first out.
    const auto a0 = UnreliableFragmentPacket(2, 1, 0, 3, 1329);
    const auto a1 = UnreliableFragmentPacket(3, 1, 1, 3, 1329);
    const auto b0 = UnreliableFragmentPacket(4, 2, 0, 3, 1329);
    const auto b1 = UnreliableFragmentPacket(5, 2, 1, 3, 1329);
    const auto b2 = UnreliableFragmentPacket(6, 2, 2, 3, 342);
    // Group 1 holds 2 * 1329 = 2658 bytes and the first piece of group 2 brings the total to 3987,
    // still within 4000. The next piece would make it 5316, so group 1 is removed, and group 2
    // then completes at 1329 + 1329 + 342 = 3000.
    for (const auto* p : {&a0, &a1, &b0}) receiver.ReceivePacket(p->data(), p->size(), 0.1);
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 2u);
    receiver.ReceivePacket(b1.data(), b1.size(), 0.1);
    EXPECT_EQ(receiver.GetUnreliableGroupCount(), 1u);
    EXPECT_EQ(receiver.GetFragmentGroupsDropped(), 1u);
    const auto delivered = receiver.ReceivePacket(b2.data(), b2.size(), 0.1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].size(), 3000u);
}

TEST(ReliableChannel, QueueLimitsCountEntriesAndBytes) {
    ReliableChannel channel(1350, 1000);
    // Four times the largest message of 1000 bytes. The limit itself can still be queued, one byte
    // more cannot.
    EXPECT_EQ(channel.GetQueueByteLimit(), 4000u);
    EXPECT_TRUE(channel.CanQueue(1, 4000));
    EXPECT_FALSE(channel.CanQueue(1, 4001));
    QueueMessage(channel, Pattern(500, 1), true);
    QueueMessage(channel, Pattern(500, 1), false);
    EXPECT_EQ(channel.GetQueuedBytes(), 1000u);
    EXPECT_TRUE(channel.CanQueue(1, 3000));
    EXPECT_FALSE(channel.CanQueue(1, 3001));
    // Two entries are queued already, so the maximum less two still fits and the maximum less one
    // does not, even with no bytes to add.
    EXPECT_FALSE(channel.CanQueue(ReliableChannel::kMaxQueuedMessages - 1, 0));
    EXPECT_TRUE(channel.CanQueue(ReliableChannel::kMaxQueuedMessages - 2, 0));
    // The unreliable message leaves with the first packet; the reliable one waits for its ack.
    const auto packet = channel.BuildPacket(0.0);
    EXPECT_EQ(channel.GetQueuedBytes(), 500u);
    ReliableChannel peer(1350, 1000);
    peer.ReceivePacket(packet.data(), packet.size(), 0.0);
    const auto ack = peer.BuildPacket(0.0);
    channel.ReceivePacket(ack.data(), ack.size(), 0.0);
    // An acknowledged message stops counting as soon as the acknowledgement is read, without
    // another packet being built.
    EXPECT_EQ(channel.GetQueuedBytes(), 0u);
}

TEST(ReliableChannel, AcknowledgedTrafficNeverFillsTheQueue) {
    ReliableChannel a(1350, 1000);
    ReliableChannel b(1350, 1000);
    for (int i = 0; i < 100; ++i) {
        // The queue takes 4000 bytes. If acknowledged messages kept counting, four of them would
        // hold 3600 and the fifth would already be refused.
        ASSERT_TRUE(a.CanQueue(1, 900)) << "message " << i;
        QueueMessage(a, Pattern(900, static_cast<uint8_t>(i)), true);
        const auto packet = a.BuildPacket(0.01 * i);
        ASSERT_EQ(b.ReceivePacket(packet.data(), packet.size(), 0.01 * i).size(), 1u);
        const auto ack = b.BuildPacket(0.01 * i);
        a.ReceivePacket(ack.data(), ack.size(), 0.01 * i);
    }
    EXPECT_EQ(a.GetQueuedBytes(), 0u);
}

// ---------------------------------------------------------------------------------------
// Through a programmable link

// Carries channel packets between two channels on a simulated clock. Datagrams are sealed as
// on the wire, so truncated, corrupted and duplicated ones are refused before a channel sees
// them, as the transport refuses them.
class ProgrammableLink {
public:
    // Each value is a chance from 0 to 1, drawn separately for each packet. The cases below fill
    // them in by position, so the order of these fields matters.
    struct Schedule {
        double drop = 0.0;
        double duplicate = 0.0;
        double reorder = 0.0;
        double truncate = 0.0;
        double corrupt = 0.0;
    };

    // One link carries one direction only. The sessions are set up by hand, without a handshake,
    // by sharing one key and marking both established. The key differs on each run, but what
    // happens to the packets comes from the seed, so a failing case can be repeated.
    ProgrammableLink(uint32_t seed, Schedule schedule) : m_Random(seed), m_Schedule(schedule) {
        crypto::RandomBytes(m_Sender.transmitKey.data(), 32);
        m_Receiver.receiveKey = m_Sender.transmitKey;
        m_Sender.established = m_Receiver.established = true;
    }

    // A dropped packet is never sealed and uses up no send sequence. The duplicate is taken after
    // truncation and corruption were decided, so both copies carry the same damage and the same
    // arrival time.
    void Send(const std::vector<uint8_t>& packet, double now) {
        if (Chance(m_Schedule.drop)) return;
        Put(packet, now);
        // A duplicate is the same datagram twice, as a network makes it.
        if (Chance(m_Schedule.duplicate)) m_InFlight.push_back(m_InFlight.back());
    }

    // Packets due in the same call come out in the order they were sent, not by arrival time, so
    // reordering shows only between calls. Those that fail to open are removed as well and are
    // counted by the receiving session.
    std::vector<std::vector<uint8_t>> Arrivals(double now) {
        std::vector<std::vector<uint8_t>> out;
        for (size_t i = 0; i < m_InFlight.size();) {
            if (m_InFlight[i].first <= now) {
                std::vector<uint8_t> plain;
                const auto& body = m_InFlight[i].second;
                if (m_Opener.OpenPacket(m_Receiver, body.data(), body.size(), plain)) out.push_back(std::move(plain));
                // The next entry moves into this place, so i stays where it is.
                m_InFlight.erase(m_InFlight.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        return out;
    }

    size_t Refused() const { return static_cast<size_t>(m_Receiver.rejectedPackets); }

private:
    // The draw lies in [0, 1), so a chance of 0 never happens and a chance of 1 always does.
    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_Random) < p; }

    void Put(const std::vector<uint8_t>& packet, double now) {
        static const uint8_t header[6] = {'N', 'Y', 'R', 'A', 2, 4};
        std::vector<uint8_t> body(packet.size() + crypto::kSealOverhead);
        crypto::SealBody(m_Sender.cipher, m_Sender.transmitKey.data(), header, m_Sender.nextSendSequence++,
                         packet.data(), packet.size(), body.data());
        // The new length is at most one less than the old, so a truncated body really is shorter,
        // and it can be empty.
        if (Chance(m_Schedule.truncate)) body.resize(std::uniform_int_distribution<size_t>(0, body.size() - 1)(m_Random));
        // Truncation may have left no bytes, and then size() - 1 would wrap to a huge index.
        if (Chance(m_Schedule.corrupt) && !body.empty()) {
            body[std::uniform_int_distribution<size_t>(0, body.size() - 1)(m_Random)] ^=
                static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(m_Random));
        }
        // Every packet takes 0.03 seconds. A reordered one takes up to 0.3 more, about 18 frames
        // at the 60 per second used below, so later packets overtake it.
        double delay = 0.03;
        if (Chance(m_Schedule.reorder)) delay += std::uniform_real_distribution<double>(0.0, 0.3)(m_Random);
        m_InFlight.emplace_back(now + delay, std::move(body));
    }

    std::mt19937 m_Random;
    Schedule m_Schedule;
    SecureSession m_Sender;
    SecureSession m_Receiver;
    UdpTransport m_Opener;
    std::vector<std::pair<double, std::vector<uint8_t>>> m_InFlight;
};

// The first byte is the kind and the next four the index, low byte first, so index 258 is stored
// as 2, 1, 0, 0. Sizes under 5 are raised to 5 to make room for that; the rest is the pattern.
std::vector<uint8_t> TaggedMessage(char kind, uint32_t index, size_t size) {
    std::vector<uint8_t> bytes = Pattern(std::max<size_t>(size, 5), static_cast<uint8_t>(index));
    bytes[0] = static_cast<uint8_t>(kind);
    for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(index >> (8 * i));
    return bytes;
}

// Needs at least 5 bytes, which the caller checks first. The bytes are widened before shifting,
// since a shift by 24 on a promoted int could reach its sign bit.
uint32_t TagIndex(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(bytes[1]) | (static_cast<uint32_t>(bytes[2]) << 8) |
           (static_cast<uint32_t>(bytes[3]) << 16) | (static_cast<uint32_t>(bytes[4]) << 24);
}

// An acknowledgement may be owed with no message due, so one packet is built before HasDue is
// asked again. A call sends at most 256 packets.
void FlushInto(ReliableChannel& channel, ProgrammableLink& link, double now) {
    if (!channel.HasDue(now) && !channel.IsAckOwed()) return;
    int built = 0;
    do {
        link.Send(channel.BuildPacket(now), now);
    } while (++built < 256 && channel.HasDue(now));
}

struct LinkCase {
    uint32_t seed;
    ProgrammableLink::Schedule schedule;
};

class ChannelOverLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ChannelOverLink, ReliableMessagesArriveOnceAndInOrder) {
    const LinkCase& c = GetParam();
    // Sizes have a generator of their own, so they do not depend on how many draws the links make.
    std::mt19937 sizes(c.seed * 7919u);
    ReliableChannel a(UdpTransport::kChannelBudget);
    ReliableChannel b(UdpTransport::kChannelBudget);
    ProgrammableLink ab(c.seed, c.schedule);
    ProgrammableLink ba(c.seed + 1000, c.schedule);

    constexpr uint32_t kReliable = 200;
    constexpr uint32_t kUnreliable = 80;
    std::vector<std::vector<uint8_t>> sentReliable;
    std::vector<std::vector<uint8_t>> sentUnreliable;
    std::vector<uint32_t> receivedReliable;
    std::vector<int> unreliableCopies(kUnreliable, 0);

    const double dt = 1.0 / 60.0;
    double now = 0.0;
    // Ends when all reliable messages are in, or after 7200 frames, 120 simulated seconds, so a
    // stalled channel fails the count below and does not loop forever.
    for (int frame = 0; frame < 60 * 120 && receivedReliable.size() < kReliable; ++frame) {
        now += dt;
        for (int k = 0; k < 2 && sentReliable.size() < kReliable; ++k) {
            // Mostly small messages, some that need two to four fragments.
            const size_t size = (sizes() % 5 == 0) ? 1336 + sizes() % 4000 : sizes() % 600;
            sentReliable.push_back(TaggedMessage('R', static_cast<uint32_t>(sentReliable.size()), size));
            QueueMessage(a, sentReliable.back(), true);
        }
        if (sentUnreliable.size() < kUnreliable && frame % 2 == 0) {
            const size_t size = (sizes() % 4 == 0) ? 1336 + sizes() % 2000 : sizes() % 300;
            sentUnreliable.push_back(TaggedMessage('U', static_cast<uint32_t>(sentUnreliable.size()), size));
            QueueMessage(a, sentUnreliable.back(), false);
        }
        // Both sides send before either receives, so the acknowledgement of what b gets in this
        // frame leaves no earlier than the next one.
        FlushInto(a, ab, now);
        FlushInto(b, ba, now);
        for (const auto& packet : ab.Arrivals(now)) {
            for (const auto& message : b.ReceivePacket(packet.data(), packet.size(), now)) {
                ASSERT_GE(message.size(), 5u);
                const uint32_t index = TagIndex(message);
                if (message[0] == 'R') {
                    ASSERT_LT(index, sentReliable.size());
                    ASSERT_EQ(message, sentReliable[index]);
                    receivedReliable.push_back(index);
                } else {
                    ASSERT_EQ(message[0], 'U');
                    ASSERT_LT(index, sentUnreliable.size());
                    ASSERT_EQ(message, sentUnreliable[index]);
                    unreliableCopies[index] += 1;
                }
            }
        }
        // The side b has no messages of its own; these packets bring a the acknowledgements that
        // move its window and stop its resends.
        for (const auto& packet : ba.Arrivals(now)) a.ReceivePacket(packet.data(), packet.size(), now);
    }

    ASSERT_EQ(receivedReliable.size(), kReliable);
    // The position must equal the index, which rules out gaps, repeats and swaps at once.
    // Unreliable messages may be lost or come late, so for them only a second delivery is an
    // error.
    for (uint32_t i = 0; i < kReliable; ++i) ASSERT_EQ(receivedReliable[i], i);
    for (const int copies : unreliableCopies) EXPECT_LE(copies, 1);
    if (c.schedule.truncate > 0.0 || c.schedule.corrupt > 0.0) {
        EXPECT_GT(ab.Refused(), 0u);
    }
    if (c.schedule.drop > 0.0) {
        EXPECT_GT(a.GetResends(), 0u);
    }
}

// In order: drop, duplicate, reorder, truncate, corrupt. Seed 1 is an undisturbed link, 2 to 4
// have one kind of trouble each, 5 damages packets in both ways, and 6 to 8 mix them.
INSTANTIATE_TEST_SUITE_P(
    Schedules, ChannelOverLink,
    ::testing::Values(LinkCase{1, {}}, LinkCase{2, {0.2, 0.0, 0.0, 0.0, 0.0}}, LinkCase{3, {0.0, 0.3, 0.0, 0.0, 0.0}},
                      LinkCase{4, {0.0, 0.0, 0.4, 0.0, 0.0}}, LinkCase{5, {0.0, 0.0, 0.0, 0.1, 0.1}},
                      LinkCase{6, {0.25, 0.2, 0.3, 0.05, 0.05}}, LinkCase{7, {0.4, 0.1, 0.2, 0.0, 0.1}},
                      LinkCase{8, {0.1, 0.5, 0.5, 0.1, 0.0}}));

} // namespace
} // namespace nyra::net
