/*
 * Turns the back end's reply bodies into the facets' records in two stages: ReadJsonReply reduces
 * an HttpResult to a JSON object or array, then the reader for that kind of reply picks out its
 * members. A DocumentReader made for the one reply is passed down through the helpers, which
 * record a fault in it instead of returning one. Finish then gives either the whole record or the
 * fault. List replies mostly share ReadList and supply just the reading of one element. Nothing is
 * kept between calls.
 */
#include "online/private/http/HttpReplyReader.h"

#include <fmt/format.h>

#include "online/private/local/LocalStore.h"

namespace nyra::online::http {
namespace {

using local::DocumentReader;

// The reply itself must be an object when members are read from it.
bool RequireObject(DocumentReader& reader, const Json& value, const char* what) {
    // Needed before a lookup: find and contains on a JSON array report the member as missing, so
    // without this check a reply of "[]" would read as a record full of defaults.
    if (value.is_object()) return true;
    reader.Fail(fmt::format("{} must be an object, not {}", what, value.type_name()));
    return false;
}

// The list member, or null when it is missing (an empty list); a member of another kind fails.
const Json* ListMember(DocumentReader& reader, const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return nullptr;
    // A JSON null counts as another kind: {"friends": null} fails with "'friends' must be an
    // array, not null", while {} is an empty list.
    if (!it->is_array()) {
        reader.Fail(fmt::format("'{}' must be an array, not {}", key, it->type_name()));
        return nullptr;
    }
    // Points into the caller's JSON, so it must not outlive that value.
    return &*it;
}

// The object member, or null when it is missing; a member of another kind fails.
const Json* ObjectMemberOrFail(DocumentReader& reader, const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return nullptr;
    if (!it->is_object()) {
        reader.Fail(fmt::format("'{}' must be an object, not {}", key, it->type_name()));
        return nullptr;
    }
    return &*it;
}

// The last step of a reader: a recorded fault outweighs whatever was read, so a half-filled record
// does not reach the caller. `error` is written on failure only and keeps its old text otherwise.
template <typename T>
std::optional<T> Finish(DocumentReader& reader, T value, std::string& error) {
    if (reader.Failed()) {
        error = reader.Error();
        return std::nullopt;
    }
    return value;
}

// Reads every element of the list member `key` of the reply object with `read`, in order.
template <typename T, typename ReadElement>
std::optional<std::vector<T>> ReadList(const Json& reply, const char* key, std::string& error, ReadElement read) {
    DocumentReader reader;
    std::vector<T> out;
    if (RequireObject(reader, reply, "the reply")) {
        if (const Json* list = ListMember(reader, reply, key)) {
            for (const Json& element : *list) {
                if (!reader.IsObject(element, key)) break;
                // The element is stored before the fault check, because Finish drops the whole
                // vector on a fault. Of three elements with a bad second one, the third is not
                // read and the result is an empty optional, not a list of one.
                out.push_back(read(reader, element));
                if (reader.Failed()) break;
            }
        }
    }
    return Finish(reader, std::move(out), error);
}

PresenceState ReadState(DocumentReader& reader, const Json& object) {
    return PresenceStateFromText(reader.String(object, "state", "Offline"));
}

CloudSaveInfo ReadSlot(DocumentReader& reader, const Json& object) {
    CloudSaveInfo info;
    info.name = reader.String(object, "name");
    info.timestamp = reader.Unsigned(object, "timestamp", 0);
    info.sizeBytes = reader.Unsigned(object, "sizeBytes", 0);
    info.contentHash = reader.String(object, "contentHash");
    return info;
}

PartyInfo ReadParty(DocumentReader& reader, const Json& object) {
    PartyInfo party;
    party.id = reader.Unsigned(object, "id", 0);
    party.createdAt = reader.Unsigned(object, "createdAt", 0);
    if (const Json* members = ListMember(reader, object, "members")) {
        for (const Json& element : *members) {
            if (!reader.IsObject(element, "members")) break;
            // A braced list is evaluated left to right, so of several bad members in one element
            // "uid" is reported before "displayName". A bad member does not stop the loop; the
            // later elements are still read, then dropped with the party by Finish.
            party.members.push_back({reader.String(element, "uid"), reader.String(element, "displayName"),
                                     reader.Bool(element, "isLeader", false)});
        }
    }
    return party;
}

SessionSettings ReadSettings(DocumentReader& reader, const Json& object) {
    SessionSettings settings;
    settings.gameMode = reader.String(object, "gameMode");
    settings.mapName = reader.String(object, "mapName");
    settings.maxPlayers = reader.Unsigned32(object, "maxPlayers", 4);
    // The default and an unknown text both end in Public. A new visibility needs a branch here and
    // in SettingsToJson, or it reads back as Public.
    settings.visibility =
        reader.String(object, "visibility", "Public") == "InviteOnly" ? SessionVisibility::InviteOnly : SessionVisibility::Public;
    if (const Json* custom = ObjectMemberOrFail(reader, object, "customSettings")) {
        // The keys are free, so the members are walked instead of looked up by name. Values are
        // not converted: {"bots": 3} fails with "custom setting 'bots' must be a string, not
        // number".
        for (auto it = custom->begin(); it != custom->end(); ++it) {
            if (!it->is_string()) {
                reader.Fail(fmt::format("custom setting '{}' must be a string, not {}", it.key(), it->type_name()));
                break;
            }
            settings.customSettings[it.key()] = it->get<std::string>();
        }
    }
    return settings;
}

SessionInfo ReadSession(DocumentReader& reader, const Json& object) {
    SessionInfo session;
    session.id = reader.Unsigned(object, "id", 0);
    session.createdAt = reader.Unsigned(object, "createdAt", 0);
    // Without "settings" the session keeps what a default SessionSettings holds; with an empty
    // object there, ReadSettings supplies its own defaults, such as 4 players.
    if (const Json* settings = ObjectMemberOrFail(reader, object, "settings")) session.settings = ReadSettings(reader, *settings);
    if (const Json* members = ListMember(reader, object, "members")) {
        for (const Json& element : *members) {
            if (!reader.IsObject(element, "members")) break;
            session.members.push_back({reader.String(element, "uid"), reader.String(element, "displayName"),
                                       reader.Bool(element, "isHost", false)});
        }
    }
    return session;
}

// A bearer token goes into a header line: a control character or a blank would let the
// server's reply write headers of its own into every later request.
bool IsHeaderSafeToken(const std::string& token) {
    for (const char c : token) {
        // Passes '!' (0x21) to '~' (0x7e), so blank, CR, LF and DEL are refused. Bytes from 0x80
        // up fail whether char is signed or not: 0xC3 is -61, below 0x21, or 195, above 0x7e.
        if (c < 0x21 || c > 0x7e) return false;
    }
    return !token.empty();
}

} // namespace

std::optional<Json> ReadJsonReply(const HttpResult& result) {
    if (!result.responded || result.status < 200 || result.status > 299) return std::nullopt;
    // An empty text is not valid JSON, so a 204 would otherwise count as malformed. As an empty
    // object it gives the readers' defaults, for instance id 0 from ReadIdReply.
    if (result.body.empty()) return Json::object();
    Json value = Json::parse(result.body, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object() && !value.is_array()) return std::nullopt; // also a parse failure (discarded)
    return value;
}

std::optional<SignInReply> ReadSignInReply(const Json& reply, std::string& error) {
    DocumentReader reader;
    SignInReply out;
    if (RequireObject(reader, reply, "the sign-in reply")) {
        out.token = reader.String(reply, "token");
        // `contains` keeps a missing uid (empty optional) apart from one sent as "" (an engaged,
        // empty string); reading it unconditionally would engage the optional in both cases.
        if (reply.contains("uid")) out.uid = reader.String(reply, "uid");
        if (reply.contains("displayName")) out.displayName = reader.String(reply, "displayName");
        // Both checks ask Failed first, so that the earlier fault is the one reported.
        // IsHeaderSafeToken refuses an empty token too, so this order is what gives it the more
        // exact "no token".
        if (!reader.Failed() && out.token.empty()) reader.Fail("no token");
        if (!reader.Failed() && !IsHeaderSafeToken(out.token)) reader.Fail("the token holds characters a header cannot carry");
    }
    return Finish(reader, std::move(out), error);
}

std::optional<std::vector<OnlineUser>> ReadFriendsReply(const Json& reply, std::string& error) {
    return ReadList<OnlineUser>(reply, "friends", error, [](DocumentReader& reader, const Json& e) {
        return OnlineUser{reader.String(e, "uid"), reader.String(e, "displayName"), true};
    });
}

std::optional<PresenceState> ReadPresenceReply(const Json& reply, std::string& error) {
    DocumentReader reader;
    PresenceState state = PresenceState::Offline;
    if (RequireObject(reader, reply, "the reply")) state = ReadState(reader, reply);
    return Finish(reader, state, error);
}

std::optional<std::vector<RecentPlayer>> ReadRecentPlayersReply(const Json& reply, std::string& error) {
    return ReadList<RecentPlayer>(reply, "players", error, [](DocumentReader& reader, const Json& e) {
        return RecentPlayer{reader.String(e, "uid"), reader.String(e, "displayName"), reader.Unsigned(e, "lastSeen", 0)};
    });
}

std::optional<std::map<std::string, AchievementState>> ReadAchievementStatesReply(const Json& reply, std::string& error) {
    const auto list = ReadList<AchievementState>(reply, "states", error, [](DocumentReader& reader, const Json& e) {
        return AchievementState{reader.String(e, "id"), reader.Unsigned32(e, "progress", 0), reader.Bool(e, "unlocked", false),
                                reader.Unsigned(e, "unlockedAt", 0)};
    });
    if (!list) return std::nullopt;
    std::map<std::string, AchievementState> states;
    // Two states with id "a" and progress 10, then 50, leave one entry with 50. ReadList has
    // already refused the whole reply if one state was faulty, so the map is built from complete
    // states.
    for (const AchievementState& state : *list) states[state.id] = state; // the later one wins
    return states;
}

std::optional<std::vector<LeaderboardInfo>> ReadBoardsReply(const Json& reply, std::string& error) {
    return ReadList<LeaderboardInfo>(reply, "boards", error, [](DocumentReader& reader, const Json& e) {
        return LeaderboardInfo{reader.String(e, "id"), reader.String(e, "displayName"), reader.Bool(e, "descending", true)};
    });
}

std::optional<std::vector<LeaderboardEntry>> ReadEntriesReply(const Json& reply, std::string& error) {
    return ReadList<LeaderboardEntry>(reply, "entries", error, [](DocumentReader& reader, const Json& e) {
        return LeaderboardEntry{reader.String(e, "uid"), reader.String(e, "displayName"), reader.Signed(e, "score", 0),
                                reader.Unsigned(e, "submittedAt", 0)};
    });
}

std::optional<uint32_t> ReadRankReply(const Json& reply, std::string& error) {
    DocumentReader reader;
    uint32_t rank = 0;
    // A rank beyond 32 bits, such as 4294967296, is out of range and gives an empty optional
    // rather than a wrapped 0.
    if (RequireObject(reader, reply, "the reply")) rank = reader.Unsigned32(reply, "rank", 0);
    return Finish(reader, rank, error);
}

std::optional<std::vector<CloudSaveInfo>> ReadCloudSlotsReply(const Json& reply, std::string& error) {
    return ReadList<CloudSaveInfo>(reply, "slots", error, ReadSlot);
}

std::optional<CloudSaveInfo> ReadCloudInfoReply(const Json& reply, std::string& error) {
    DocumentReader reader;
    CloudSaveInfo info;
    if (RequireObject(reader, reply, "the reply")) info = ReadSlot(reader, reply);
    return Finish(reader, std::move(info), error);
}

std::optional<PurchaseResult> ReadPurchaseReply(const Json& reply, std::string& error) {
    DocumentReader reader;
    PurchaseResult purchase;
    if (RequireObject(reader, reply, "the reply")) {
        purchase.transactionId = reader.String(reply, "transactionId");
        purchase.purchasedAt = reader.Unsigned(reply, "purchasedAt", 0);
    }
    return Finish(reader, std::move(purchase), error);
}

std::optional<std::vector<Entitlement>> ReadEntitlementsReply(const Json& reply, std::string& error) {
    return ReadList<Entitlement>(reply, "entitlements", error, [](DocumentReader& reader, const Json& e) {
        return Entitlement{reader.String(e, "productId"), reader.Unsigned32(e, "quantity", 0),
                           reader.Unsigned(e, "lastPurchasedAt", 0)};
    });
}

std::optional<uint64_t> ReadIdReply(const Json& reply, std::string& error) {
    DocumentReader reader;
    uint64_t id = 0;
    // 0 is also what the party and session Create methods return on failure, so a reply without an
    // id reads as a failed creation there.
    if (RequireObject(reader, reply, "the reply")) id = reader.Unsigned(reply, "id", 0);
    return Finish(reader, id, error);
}

std::optional<PartyInfo> ReadPartyInfoReply(const Json& reply, std::string& error) {
    DocumentReader reader;
    PartyInfo party;
    if (RequireObject(reader, reply, "the reply")) party = ReadParty(reader, reply);
    return Finish(reader, std::move(party), error);
}

std::optional<std::vector<PartyInvite>> ReadInvitesReply(const Json& reply, std::string& error) {
    return ReadList<PartyInvite>(reply, "invites", error, [](DocumentReader& reader, const Json& e) {
        // The fields are filled by position, so this order must follow the declaration of
        // PartyInvite; two swapped texts would still compile.
        return PartyInvite{reader.Unsigned(e, "partyId", 0), reader.String(e, "inviterUid"),
                           reader.String(e, "inviterDisplayName"), reader.String(e, "inviteeUid"), reader.Unsigned(e, "sentAt", 0)};
    });
}

std::optional<std::vector<PartyMessage>> ReadMessagesReply(const Json& reply, std::string& error) {
    return ReadList<PartyMessage>(reply, "messages", error, [](DocumentReader& reader, const Json& e) {
        return PartyMessage{reader.Unsigned(e, "partyId", 0), reader.String(e, "fromUid"), reader.String(e, "fromDisplayName"),
                            reader.String(e, "text"), reader.Unsigned(e, "sentAt", 0)};
    });
}

std::optional<std::string> ReadTicketIdReply(const Json& reply, std::string& error) {
    DocumentReader reader;
    std::string ticketId;
    if (RequireObject(reader, reply, "the reply")) ticketId = reader.String(reply, "ticketId");
    return Finish(reader, std::move(ticketId), error);
}

std::optional<std::vector<MatchTicket>> ReadTicketsReply(const Json& reply, std::string& error) {
    return ReadList<MatchTicket>(reply, "tickets", error, [](DocumentReader& reader, const Json& e) {
        return MatchTicket{reader.String(e, "ticketId"),    reader.String(e, "playerUid"),
                           reader.String(e, "playerDisplayName"), reader.String(e, "gameMode"),
                           reader.Unsigned32(e, "maxPlayers", 1), reader.Unsigned(e, "submittedAt", 0)};
    });
}

std::optional<ProcessReply> ReadProcessReply(const Json& reply, bool readMatches, std::string& error) {
    DocumentReader reader;
    ProcessReply out;
    if (RequireObject(reader, reply, "the reply")) {
        out.formedCount = reader.Unsigned32(reply, "formedCount", 0);
        // Not built on ReadList, since the count stands beside the list and the list is optional.
        // Without `readMatches` the pointer is null, the loop does not start and even a malformed
        // "myMatches" leaves formedCount usable.
        const Json* matches = readMatches ? ListMember(reader, reply, "myMatches") : nullptr;
        // A fault ends the loop here, and Finish then drops the matches already read. A bad second
        // match thus hides the first as well, so Process calls its callback for the complete list
        // or for none.
        for (size_t i = 0; matches && i < matches->size() && !reader.Failed(); ++i) {
            const Json& element = (*matches)[i];
            if (!reader.IsObject(element, "myMatches")) break;
            MatchResult match{reader.String(element, "matchId"), reader.String(element, "gameMode"), {}};
            if (const Json* uids = ListMember(reader, element, "playerUids")) {
                for (const Json& uid : *uids) {
                    // The elements are bare strings, not objects with members, so the type is
                    // checked by hand; get<std::string>() would throw on another type.
                    if (!uid.is_string()) {
                        reader.Fail(fmt::format("an element of 'playerUids' must be a string, not {}", uid.type_name()));
                        break;
                    }
                    match.playerUids.push_back(uid.get<std::string>());
                }
            }
            out.myMatches.push_back(std::move(match));
        }
    }
    return Finish(reader, std::move(out), error);
}

std::optional<SessionInfo> ReadSessionInfo(const Json& session, std::string& error) {
    DocumentReader reader;
    SessionInfo out;
    // ReadSessionsReply hands the same ReadSession to ReadList, so a session alone and a session
    // in a list are read by the same rules.
    if (RequireObject(reader, session, "the session")) out = ReadSession(reader, session);
    return Finish(reader, std::move(out), error);
}

std::optional<std::vector<SessionInfo>> ReadSessionsReply(const Json& reply, std::string& error) {
    return ReadList<SessionInfo>(reply, "sessions", error, ReadSession);
}

} // namespace nyra::online::http
