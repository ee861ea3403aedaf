/*
 * Keeps every board in memory with its entries in ranking order, so top lists, neighbours and
 * ranks come down to positions in one vector. Whatever changes an entry or a board's direction
 * calls SortEntries before it returns. SubmitScore is the one operation that writes: it finds the
 * user's entry, keeps the better score, sorts and saves all boards. The current uid is asked from
 * the identity on each call, so a change of user needs no reload.
 */
#include "online/private/local/LocalStubLeaderboardsService.h"

#include <algorithm>

#include "online/private/local/LocalStore.h"

namespace nyra::online::local {
namespace {
constexpr const char* kType = "onlineLeaderboards";

// Strict in both directions: 10 against 10 is not better either way. SubmitScore therefore keeps
// the earlier time on a tie, and the sort gets the strict ordering it requires.
bool Better(bool descending, int64_t a, int64_t b) { return descending ? a > b : a < b; }
} // namespace

LocalStubLeaderboardsService::LocalStubLeaderboardsService(std::string storeRoot, IdentityService* identity)
    : m_StoreRoot(std::move(storeRoot)), m_Identity(identity) {
    LoadFromDisk();
}

void LocalStubLeaderboardsService::SortEntries(Board& board) {
    const bool descending = board.descending;
    std::stable_sort(board.entries.begin(), board.entries.end(),
                     [descending](const LeaderboardEntry& a, const LeaderboardEntry& b) {
                         if (a.score != b.score) return Better(descending, a.score, b.score);
                         // Among equal scores the earlier submission ranks higher; if the times
                         // match too, the stable sort keeps the present order.
                         return a.submittedAt < b.submittedAt;
                     });
}

std::string LocalStubLeaderboardsService::UserUid() {
    return m_Identity && m_Identity->IsSignedIn() ? m_Identity->GetLocalUser().uid : std::string();
}

ptrdiff_t LocalStubLeaderboardsService::FindEntry(const Board& board, const std::string& uid) {
    const auto it = std::find_if(board.entries.begin(), board.entries.end(),
                                 [&](const LeaderboardEntry& e) { return e.uid == uid; });
    return it == board.entries.end() ? -1 : it - board.entries.begin();
}

void LocalStubLeaderboardsService::Define(std::string_view id, std::string_view displayName, bool descending) {
    if (id.empty()) return;
    auto it = m_Boards.find(id);
    // A board already loaded from the document keeps its entries; just its name and direction are
    // replaced below.
    if (it == m_Boards.end()) it = m_Boards.emplace(std::string(id), Board{std::string(id), {}, true, {}}).first;
    it->second.displayName = std::string(displayName);
    it->second.descending = descending;
    // The direction may have changed: entries 30, 20, 10 must become 10, 20, 30, because the
    // readers rely on position alone.
    SortEntries(it->second);
}

std::vector<LeaderboardInfo> LocalStubLeaderboardsService::GetBoards() {
    std::vector<LeaderboardInfo> out;
    out.reserve(m_Boards.size());
    for (const auto& [id, board] : m_Boards) out.push_back({board.id, board.displayName, board.descending});
    return out;
}

bool LocalStubLeaderboardsService::SubmitScore(std::string_view id, int64_t score) {
    const std::string uid = UserUid();
    const auto it = m_Boards.find(id);
    if (uid.empty() || it == m_Boards.end()) return false;
    Board& board = it->second;
    // m_Identity cannot be null here, since UserUid returns a non-empty uid only through it.
    const OnlineUser user = m_Identity->GetLocalUser();
    const ptrdiff_t at = FindEntry(board, uid);
    if (at >= 0) {
        LeaderboardEntry& entry = board.entries[static_cast<size_t>(at)];
        if (!Better(board.descending, score, entry.score)) return true;
        entry.score = score;
        // Name and time change only together with the score, so a user who signs in under a new
        // name keeps the old one on the board until the next better score.
        entry.displayName = user.displayName;
        entry.submittedAt = NowSeconds();
    } else {
        board.entries.push_back({uid, user.displayName, score, NowSeconds()});
    }
    // The sort moves entries, so `at` and `entry` may no longer refer to this user's entry
    // afterwards.
    SortEntries(board);
    SaveToDisk();
    return true;
}

std::vector<LeaderboardEntry> LocalStubLeaderboardsService::GetTop(std::string_view id, uint32_t n) {
    const auto it = m_Boards.find(id);
    if (it == m_Boards.end()) return {};
    const std::vector<LeaderboardEntry>& entries = it->second.entries;
    // An n of 0 asks for the whole board. This return also keeps begin + n inside the vector
    // below.
    if (n == 0 || n >= entries.size()) return entries;
    return {entries.begin(), entries.begin() + n};
}

std::vector<LeaderboardEntry> LocalStubLeaderboardsService::GetAround(std::string_view id, uint32_t count) {
    const std::string uid = UserUid();
    const auto it = m_Boards.find(id);
    if (uid.empty() || it == m_Boards.end()) return {};
    const std::vector<LeaderboardEntry>& entries = it->second.entries;
    const ptrdiff_t at = FindEntry(it->second, uid);
    if (at < 0) return {};
    const size_t i = static_cast<size_t>(at);
    // Clamped by comparing first, as the unsigned i - count would wrap near the top. For i = 1 and
    // count = 2 on a board of 10, first is 0 and last is 3, which gives four entries.
    const size_t first = i >= count ? i - count : 0;
    // The board holds at least the user's own entry at this point, so size() - 1 cannot wrap.
    const size_t last = std::min<size_t>(i + count, entries.size() - 1);
    return {entries.begin() + static_cast<ptrdiff_t>(first), entries.begin() + static_cast<ptrdiff_t>(last) + 1};
}

uint32_t LocalStubLeaderboardsService::GetRank(std::string_view id) {
    const std::string uid = UserUid();
    const auto it = m_Boards.find(id);
    if (uid.empty() || it == m_Boards.end()) return 0;
    const ptrdiff_t at = FindEntry(it->second, uid);
    if (at < 0) return 0;
    // Ranks start at 1, which leaves 0 free for "no rank". Equal scores still get different ranks,
    // by their order on the board.
    return static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(at) + 1, UINT32_MAX));
}

bool LocalStubLeaderboardsService::LoadFromDisk() {
    const std::string path = DocumentPath();
    const std::optional<Json> document = ReadStoreDocumentOrWarn(path, kType, "LocalStubLeaderboardsService::LoadFromDisk");
    if (!document) return false;
    DocumentReader reader;
    if (const Json* boards = ObjectMember(*document, "leaderboards")) {
        for (const auto& [id, member] : boards->items()) {
            if (!member.is_object()) {
                reader.Fail(fmt::format("leaderboard '{}' must be an object, not {}", id, member.type_name()));
                break;
            }
            Board board{id, reader.String(member, "displayName"), reader.Bool(member, "descending", true), {}};
            if (reader.Failed()) break;
            if (const Json* entries = ArrayMember(member, "entries")) {
                for (const Json& element : *entries) {
                    if (!reader.IsObject(element, "entries")) break;
                    LeaderboardEntry entry{reader.String(element, "uid"), reader.String(element, "displayName"),
                                           reader.Signed(element, "score", 0), reader.Unsigned(element, "submittedAt", 0)};
                    if (reader.Failed()) break;
                    if (!entry.uid.empty()) board.entries.push_back(std::move(entry));
                }
            }
            // Tested before the insert, so a board with a broken entry is left out whole, while
            // boards read earlier stay.
            if (reader.Failed()) break;
            // The order in the document is not relied on; a hand-edited file still ends up in
            // board order.
            SortEntries(board);
            m_Boards.insert_or_assign(id, std::move(board));
        }
    }
    if (reader.Failed()) {
        WarnParseFailed("LocalStubLeaderboardsService::LoadFromDisk", path, reader.Error());
        return false;
    }
    return true;
}

// All boards share one document, so each save rebuilds it from all of them, whichever one changed.
// The board id serves as the object key and is not repeated among the fields.
bool LocalStubLeaderboardsService::SaveToDisk() {
    Json boards = Json::object();
    for (const auto& [id, board] : m_Boards) {
        Json entries = Json::array();
        for (const LeaderboardEntry& e : board.entries) {
            entries.push_back({{"uid", e.uid}, {"displayName", e.displayName}, {"score", e.score}, {"submittedAt", e.submittedAt}});
        }
        boards[id] = {{"displayName", board.displayName}, {"descending", board.descending}, {"entries", std::move(entries)}};
    }
    Json doc = MakeEnvelope(kType);
    doc["leaderboards"] = std::move(boards);
    return SaveStoreDocument(DocumentPath(), doc, "LocalStubLeaderboardsService::SaveToDisk", MkdirMessage::Shared);
}

} // namespace nyra::online::local
