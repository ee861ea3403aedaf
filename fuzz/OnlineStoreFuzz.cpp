// Feeds arbitrary bytes to the document readers of the local online store. The first byte
// picks the document (its value modulo 9: identity, friends, achievements, in-app purchases,
// cloud meta, leaderboards, parties, sessions, or all nine at once), the rest is the file. The
// store reads it through its facets, then makes one change per facet: every document it writes
// must be JSON of the right "type" that reads back.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Files.h"
#include "online/LocalStubProvider.h"
#include "online/OnlineServices.h"
#include "online/private/local/LocalStore.h"

namespace {
namespace fs = std::filesystem;
using nyra::online::local::Json;

struct Document {
    const char* path;
    const char* type;
};
// Relative to the store root; the user is "u", their cloud slot "s".
constexpr Document kDocuments[] = {
    {"identity/u.json", "onlineIdentity"}, {"friends/u.json", "onlineFriends"}, {"achievements/u.json", "onlineAchievements"},
    {"iap/u.json", "onlineIap"},           {"cloud/u/s.meta.json", "cloudSaveSlot"}, {"leaderboards.json", "onlineLeaderboards"},
    {"parties.json", "onlineParties"},     {"sessions.json", "onlineSessions"},
};

// The store root, removed when the process ends. Memory-backed when the machine has /dev/shm:
// every input writes a dozen documents, each synced.
struct StoreRoot {
    std::string path;
    StoreRoot() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = (base / ("nyra-fuzz-online-" + std::to_string(::getpid()))).string();
    }
    ~StoreRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const std::string& Root() {
    static const StoreRoot root;
    return root.path;
}

void Check(const std::string& path, const char* type) {
    const auto text = nyra::core::ReadWholeFile(path);
    if (!text) return;
    if (!Json::accept(*text)) __builtin_trap();
    const Json doc = Json::parse(*text);
    if (!doc.is_object() || doc.value("type", std::string()) != type || doc.value("version", 0) != 1) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string& root = Root();
    std::error_code ec;
    fs::remove_all(root, ec);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t pick = data[0] % 9;
    for (size_t i = 0; i < 8; ++i) {
        if (pick != 8 && pick != i) continue;
        const std::string path = root + "/" + kDocuments[i].path;
        nyra::core::CreateDirectories(fs::path(path).parent_path().string());
        nyra::core::WriteFileAtomic(path, bytes);
    }

    using namespace nyra::online;
    LocalStubProvider store(root);
    store.Achievements()->Define({"a", "A", "", 3});
    store.Iap()->DefineProduct({"gem", "", "", "", ProductType::Consumable});
    store.Leaderboards()->Define("b", "B", true);
    store.Identity()->SignIn("u", "U");

    // Reads, each facet's way.
    (void)store.Achievements()->GetStates();
    (void)store.Friends()->GetRecentPlayers(0);
    (void)store.Friends()->GetPresence("v");
    (void)store.Iap()->GetEntitlements();
    (void)store.CloudSaves()->List();
    (void)store.CloudSaves()->GetInfo("s");
    (void)store.Leaderboards()->GetAround("b", 2);
    (void)store.Party()->GetInvites();
    (void)store.Party()->GetMessages(2);
    (void)store.Sessions()->Find("");
    (void)store.Sessions()->GetCurrent();

    // One change each, so every document is written again from what was read.
    store.Identity()->AddFriend("f", "F");
    store.Friends()->SetPresence(PresenceState::Busy);
    store.Achievements()->SetProgress("a", 2);
    store.Iap()->Purchase("gem");
    store.CloudSaves()->Upload("s", {1, 2, 3});
    store.Leaderboards()->SubmitScore("b", static_cast<int64_t>(size));
    if (!store.Party()->SendMessage("m")) store.Party()->Create();
    if (!store.Sessions()->Leave()) store.Sessions()->Create({});
    for (const Document& doc : kDocuments) Check(root + "/" + doc.path, doc.type);

    // What was written reads back as the state it was written from.
    LocalStubProvider again(root);
    again.Achievements()->Define({"a", "A", "", 3});
    again.Leaderboards()->Define("b", "B", true);
    again.Identity()->SignIn("u", "U");
    if (again.Identity()->GetFriends() != store.Identity()->GetFriends()) __builtin_trap();
    if (again.Achievements()->GetStates() != store.Achievements()->GetStates()) __builtin_trap();
    if (again.Iap()->GetEntitlements() != store.Iap()->GetEntitlements()) __builtin_trap();
    if (again.Friends()->GetMyPresence() != store.Friends()->GetMyPresence()) __builtin_trap();
    if (again.Friends()->GetRecentPlayers(0) != store.Friends()->GetRecentPlayers(0)) __builtin_trap();
    if (again.CloudSaves()->List() != store.CloudSaves()->List()) __builtin_trap();
    if (again.Leaderboards()->GetBoards() != store.Leaderboards()->GetBoards()) __builtin_trap();
    for (const LeaderboardInfo& board : store.Leaderboards()->GetBoards()) {
        if (again.Leaderboards()->GetTop(board.id, 0) != store.Leaderboards()->GetTop(board.id, 0)) __builtin_trap();
    }
    if (again.Party()->GetCurrent() != store.Party()->GetCurrent()) __builtin_trap();
    if (again.Party()->GetInvites() != store.Party()->GetInvites()) __builtin_trap();
    if (again.Party()->GetMessages(0) != store.Party()->GetMessages(0)) __builtin_trap();
    if (again.Sessions()->Find("") != store.Sessions()->Find("")) __builtin_trap();
    if (again.Sessions()->GetCurrent() != store.Sessions()->GetCurrent()) __builtin_trap();
    return 0;
}
