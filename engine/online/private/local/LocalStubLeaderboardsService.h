// The local store's leaderboards facet. Boards are shared by every user of the machine and kept
// in leaderboards.json, read once at construction; each user holds at most one entry per board,
// which only ever improves. A board defined at run time reaches the document with the next
// score that is stored.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "online/OnlineServices.h"

namespace nyra::online::local {

class LocalStubLeaderboardsService final : public LeaderboardsService {
public:
    // Reads the shared document. `identity` may be null; it must outlive this facet.
    LocalStubLeaderboardsService(std::string storeRoot, IdentityService* identity);

    // Creates the board when missing, sets its name and order and sorts its entries again.
    // Writes nothing.
    void Define(std::string_view id, std::string_view displayName, bool descending) override;
    std::vector<LeaderboardInfo> GetBoards() override;
    // Keeps the user's best score only: a score that is not better changes nothing and still
    // succeeds. Each stored score rewrites the whole document.
    bool SubmitScore(std::string_view id, int64_t score) override;
    // No sign-in needed.
    std::vector<LeaderboardEntry> GetTop(std::string_view id, uint32_t n) override;
    // The entries from `count` before the user's to `count` after it, in board order.
    std::vector<LeaderboardEntry> GetAround(std::string_view id, uint32_t count) override;
    uint32_t GetRank(std::string_view id) override;

    std::string DocumentPath() const { return m_StoreRoot + "/leaderboards.json"; }

private:
    struct Board {
        std::string id;
        std::string displayName;
        bool descending = true;
        std::vector<LeaderboardEntry> entries; // always in board order
    };

    static void SortEntries(Board& board);
    bool LoadFromDisk();
    bool SaveToDisk();
    std::string UserUid();
    // The position of the user's entry, or -1.
    static ptrdiff_t FindEntry(const Board& board, const std::string& uid);

    std::string m_StoreRoot;
    IdentityService* m_Identity;
    std::map<std::string, Board, std::less<>> m_Boards;
};

} // namespace nyra::online::local
