/*
 * Checks the delta pak parser against byte buffers built in memory, with no file or mount
 * involved. BuildDeltaBody lays out an 88-byte header, then the payload, then the index, and the
 * cases overwrite single header or index fields of such a body to reach one status each. SignDelta
 * adds a signature that StripDeltaSignature takes off again. Kind 2 entries carry no payload, so
 * their offset and size are not held to the payload's range.
 */
#include "core/DeltaPak.h"

#include <functional>

#include <gtest/gtest.h>

#include "PakTestUtil.h"

using nyra::core::DeltaPakStatus;
using nyra::core::ParseDeltaPak;
using namespace nyra::test;

TEST(DeltaPak, ParsesEntriesAndPayload) {
    // Parsed offsets count from the start of the payload, not of the file: "hello" fills 0 to 4,
    // the kind 2 entry adds nothing, so "xy" starts at 5.
    const auto body = BuildDeltaBody({{"a.txt", 1, "hello"}, {"gone.txt", 2, ""}, {"b.txt", 0, "xy"}}, "base-1.0");
    const auto result = ParseDeltaPak(body);
    ASSERT_EQ(result.status, DeltaPakStatus::Ok);
    const nyra::core::DeltaPak& pak = *result.pak;
    EXPECT_EQ(pak.parentId, "base-1.0");
    ASSERT_EQ(pak.entries.size(), 3u);
    EXPECT_EQ(std::string(pak.payload.begin(), pak.payload.end()), "helloxy");
    EXPECT_EQ(pak.entries[0].offset, 0u);
    EXPECT_EQ(pak.entries[0].size, 5u);
    EXPECT_EQ(pak.entries[1].kind, 2);
    EXPECT_EQ(pak.entries[1].size, 0u);
    EXPECT_EQ(pak.entries[2].offset, 5u);
}

TEST(DeltaPak, StatusTable) {
    using Bytes = std::vector<uint8_t>;
    const Bytes empty = BuildDeltaBody({});
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        DeltaPakStatus status;
    };
    const Case cases[] = {
        {"88-byte empty delta", [&] { return empty; }, DeltaPakStatus::Ok},
        {"3 bytes", [] { return Bytes{'N', 'D', 'P'}; }, DeltaPakStatus::Truncated},
        {"87 bytes", [&] { return Bytes(empty.begin(), empty.end() - 1); }, DeltaPakStatus::Truncated},
        {"NPAK magic", [&] { Bytes b = empty; b[1] = 'P'; b[2] = 'A'; return b; }, DeltaPakStatus::BadMagic},
        {"magic only", [] { return Bytes{'N', 'D', 'P', 'K', 1}; }, DeltaPakStatus::Truncated},
        {"version 2", [&] { Bytes b = empty; SetU32(b, 4, 2); return b; }, DeltaPakStatus::BadVersion},
        {"index offset 87", [&] { Bytes b = empty; SetU32(b, 12, 87); return b; }, DeltaPakStatus::Truncated},
        {"index offset + size overflow", [&] {
             // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would seem to lie inside the 88
             // bytes; the check has to be made in a way that cannot wrap.
             Bytes b = empty;
             SetU32(b, 12, 0xFFFFFFF0u);
             SetU32(b, 16, 0x20u);
             return b;
         }, DeltaPakStatus::Truncated},
        {"kind 1 at offset 87", [] { return BuildDeltaBody({{"a", 1, "x", 87}}); }, DeltaPakStatus::Truncated},
        {"kind 1 running into the index", [] { return BuildDeltaBody({{"a", 1, "x", 88, 2}}); }, DeltaPakStatus::Truncated},
        {"kind 1 with a huge size", [] { return BuildDeltaBody({{"a", 1, "x", 88, UINT64_MAX}}); }, DeltaPakStatus::Truncated},
        {"kind 2 at offset 0", [] { return BuildDeltaBody({{"a", 2, "", 0, 0}}); }, DeltaPakStatus::Ok},
        {"kind 2 with nonsense range", [] { return BuildDeltaBody({{"a", 2, "", UINT64_MAX, UINT64_MAX}}); }, DeltaPakStatus::Ok},
        {"records past the body, small index size", [] {
             // The index size field claims 4 bytes while two records follow, and the last record
             // has lost its final byte. The parse must stop at the real end of the body.
             Bytes b = BuildDeltaBody({{"a", 1, "x"}, {"b", 1, "y"}});
             SetU32(b, 16, 4);
             b.resize(b.size() - 1);
             return b;
         }, DeltaPakStatus::Truncated},
        {"entry count beyond the records", [] {
             Bytes b = BuildDeltaBody({{"a", 1, "x"}});
             SetU32(b, 8, 0xFFFFFFFFu);
             return b;
         }, DeltaPakStatus::Truncated},
        {"name length past the end", [] {
             // The header's 88 bytes and the one payload byte put the index at offset 89, and its
             // first record opens with the name length.
             Bytes b = BuildDeltaBody({{"a", 1, "x"}});
             SetU32(b, 89, 0xFFFFFFFFu);
             return b;
         }, DeltaPakStatus::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = ParseDeltaPak(c.make());
        EXPECT_EQ(result.status, c.status);
        // A pak comes back only with Ok, so a caller never holds a half-parsed one.
        EXPECT_EQ(result.pak.has_value(), c.status == DeltaPakStatus::Ok);
    }
}

TEST(DeltaPak, ParentIdKeepsInteriorNuls) {
    // The explicit length 7 keeps the literal's NULs; the two trailing ones are dropped, which
    // leaves the 5 bytes of "ab\0cd".
    const auto result = ParseDeltaPak(BuildDeltaBody({}, std::string_view("ab\0cd\0\0", 7)));
    ASSERT_EQ(result.status, DeltaPakStatus::Ok);
    EXPECT_EQ(result.pak->parentId, std::string("ab\0cd", 5));
}

TEST(DeltaPak, StripSignatureOnlyWithTheMarker) {
    const auto body = BuildDeltaBody({{"a", 1, "x"}});
    const auto signedFile = SignDelta(body);
    EXPECT_EQ(nyra::core::StripDeltaSignature(signedFile).size(), body.size());
    EXPECT_EQ(nyra::core::StripDeltaSignature(body).size(), body.size());
    const std::vector<uint8_t> tiny{'N', 'D', 'P', 'S'};
    EXPECT_EQ(nyra::core::StripDeltaSignature(tiny).size(), 4u);
}

TEST(DeltaPak, StatusNames) {
    EXPECT_STREQ(nyra::core::DeltaPakStatusName(DeltaPakStatus::Truncated), "Truncated");
    EXPECT_STREQ(nyra::core::DeltaPakStatusName(DeltaPakStatus::BadParentId), "BadParentId");
    EXPECT_STREQ(nyra::core::DeltaPakStatusName(static_cast<DeltaPakStatus>(9)), "?");
}
