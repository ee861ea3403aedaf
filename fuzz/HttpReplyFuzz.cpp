// Feeds arbitrary bytes to the HTTP online provider's reply readers, as a back end's reply
// body. The first byte picks the reader (its value modulo 21; 20 runs all of them), the rest is
// the body: ReadJsonReply takes it as a 200 reply, and each chosen reader reads the JSON it
// gave. Nothing may throw or crash, and a reader either gives a value or names its fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "online/private/http/HttpReplyReader.h"

namespace {
using namespace nyra::online::http;

template <typename T>
void Check(const std::optional<T>& value, const std::string& error) {
    if (!value && error.empty()) std::abort(); // a refusal always says why
}

void Read(unsigned which, const Json& reply) {
    std::string error;
    switch (which) {
    case 0: Check(ReadSignInReply(reply, error), error); break;
    case 1: Check(ReadFriendsReply(reply, error), error); break;
    case 2: Check(ReadPresenceReply(reply, error), error); break;
    case 3: Check(ReadRecentPlayersReply(reply, error), error); break;
    case 4: Check(ReadAchievementStatesReply(reply, error), error); break;
    case 5: Check(ReadBoardsReply(reply, error), error); break;
    case 6: Check(ReadEntriesReply(reply, error), error); break;
    case 7: Check(ReadRankReply(reply, error), error); break;
    case 8: Check(ReadCloudSlotsReply(reply, error), error); break;
    case 9: Check(ReadCloudInfoReply(reply, error), error); break;
    case 10: Check(ReadPurchaseReply(reply, error), error); break;
    case 11: Check(ReadEntitlementsReply(reply, error), error); break;
    case 12: Check(ReadIdReply(reply, error), error); break;
    case 13: Check(ReadPartyInfoReply(reply, error), error); break;
    case 14: Check(ReadInvitesReply(reply, error), error); break;
    case 15: Check(ReadMessagesReply(reply, error), error); break;
    case 16: Check(ReadTicketIdReply(reply, error), error); break;
    case 17: Check(ReadTicketsReply(reply, error), error); break;
    case 18: Check(ReadProcessReply(reply, true, error), error); break;
    case 19:
        Check(ReadSessionInfo(reply, error), error);
        error.clear();
        Check(ReadSessionsReply(reply, error), error);
        break;
    default: break;
    }
}
constexpr unsigned kReaders = 20;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned which = data[0] % (kReaders + 1);
    nyra::online::HttpResult result{true, 200, std::string(reinterpret_cast<const char*>(data + 1), size - 1)};
    // The sign-in reply is parsed as it is, scalars included; every other one through ReadJsonReply.
    if (which == 0 || which == kReaders) Read(0, Json::parse(result.body, nullptr, false));
    if (const std::optional<Json> reply = ReadJsonReply(result)) {
        if (which == kReaders) {
            for (unsigned i = 1; i < kReaders; ++i) Read(i, *reply);
        } else if (which != 0) {
            Read(which, *reply);
        }
    }
    return 0;
}
