/*
 * Keeps achievement definitions and the signed-in user's states in memory, and mirrors the states
 * to one document per user. Operations on states first call EnsureLoaded, which compares the
 * current uid with m_LoadedUid and swaps in the other user's states when they differ. Unlock and
 * SetProgress then change one state and rewrite the whole document. Definitions are independent of
 * the user and are never written, so they have to be defined again for each provider before a
 * state can be changed.
 */
#include "online/private/local/LocalStubAchievementsService.h"

#include <algorithm>

#include "online/private/local/LocalStore.h"

namespace nyra::online::local {
namespace {
constexpr const char* kType = "onlineAchievements";

// The floor of 1 keeps SetProgress(id, 0) from unlocking an achievement whose maxProgress is 0, as
// 0 >= 0 would.
uint32_t TargetOf(const AchievementDefinition& definition) { return std::max<uint32_t>(definition.maxProgress, 1); }
} // namespace

LocalStubAchievementsService::LocalStubAchievementsService(std::string storeRoot, IdentityService* identity)
    : m_StoreRoot(std::move(storeRoot)), m_Identity(identity) {}

std::string LocalStubAchievementsService::DocumentPath(std::string_view uid) const {
    return m_StoreRoot + "/achievements/" + SafeFileName(uid) + ".json";
}

void LocalStubAchievementsService::Define(const AchievementDefinition& definition) {
    // An empty id is refused here and also skipped when states are loaded, so no state is ever
    // kept under one.
    if (definition.id.empty()) return;
    // Defining an id again replaces the definition but leaves stored states untouched, even if the
    // target has changed.
    m_Definitions.insert_or_assign(definition.id, definition);
}

std::vector<AchievementDefinition> LocalStubAchievementsService::GetDefinitions() {
    std::vector<AchievementDefinition> out;
    out.reserve(m_Definitions.size());
    for (const auto& [id, definition] : m_Definitions) out.push_back(definition);
    return out;
}

bool LocalStubAchievementsService::Unlock(std::string_view id) {
    EnsureLoaded();
    const auto definition = m_Definitions.find(id);
    // An empty m_LoadedUid after EnsureLoaded means nobody is signed in, so there is no document
    // to change.
    if (m_LoadedUid.empty() || definition == m_Definitions.end()) return false;
    AchievementState& state = m_States[std::string(id)];
    state.id = std::string(id);
    state.progress = definition->second.maxProgress;
    state.unlocked = true;
    // 0 stands for no recorded time, so a state loaded as unlocked with time 0 also gets its time
    // here.
    if (state.unlockedAt == 0) state.unlockedAt = NowSeconds();
    SaveToDisk();
    return true;
}

bool LocalStubAchievementsService::SetProgress(std::string_view id, uint32_t progress) {
    EnsureLoaded();
    const auto definition = m_Definitions.find(id);
    if (m_LoadedUid.empty() || definition == m_Definitions.end()) return false;
    const uint32_t target = TargetOf(definition->second);
    AchievementState& state = m_States[std::string(id)];
    state.id = std::string(id);
    // With a target of 10, a progress of 12 is stored as 10 and unlocks. A later call with 3
    // lowers the progress to 3, while the unlocked flag and its time remain.
    state.progress = std::min(progress, target);
    if (state.progress >= target && !state.unlocked) {
        state.unlocked = true;
        state.unlockedAt = NowSeconds();
    }
    SaveToDisk();
    return true;
}

bool LocalStubAchievementsService::IsUnlocked(std::string_view id) {
    EnsureLoaded();
    // This map has no transparent hash, so the lookup needs a std::string; m_Definitions compares
    // with std::less<> and takes the view directly.
    const auto it = m_States.find(std::string(id));
    return it != m_States.end() && it->second.unlocked;
}

uint32_t LocalStubAchievementsService::GetProgress(std::string_view id) {
    EnsureLoaded();
    const auto it = m_States.find(std::string(id));
    return it == m_States.end() ? 0 : it->second.progress;
}

std::vector<AchievementState> LocalStubAchievementsService::GetStates() {
    EnsureLoaded();
    std::vector<AchievementState> out;
    out.reserve(m_Definitions.size());
    // Walking the definitions gives one entry per defined achievement, in id order. Stored states
    // without a definition are left out of the answer but stay in m_States and are written back by
    // the next save.
    for (const auto& [id, definition] : m_Definitions) {
        const auto it = m_States.find(id);
        if (it == m_States.end()) {
            out.push_back({id, 0, false, 0});
        } else {
            out.push_back(it->second);
            out.back().id = id;
        }
    }
    return out;
}

void LocalStubAchievementsService::EnsureLoaded() {
    const std::string uid = m_Identity && m_Identity->IsSignedIn() ? m_Identity->GetLocalUser().uid : std::string();
    if (uid == m_LoadedUid) return;
    // Recorded before the file is read, so a missing or broken document is tried once per change
    // of user, not at every operation. The old states are cleared first so that they can never be
    // saved under the new uid.
    m_LoadedUid = uid;
    m_States.clear();
    if (uid.empty()) return;

    const std::string path = DocumentPath(uid);
    const std::optional<Json> document = ReadStoreDocumentOrWarn(path, kType, "LocalStubAchievementsService::EnsureLoaded");
    if (!document) return;
    DocumentReader reader;
    if (const Json* states = ArrayMember(*document, "states")) {
        for (const Json& element : *states) {
            if (!reader.IsObject(element, "states")) break;
            AchievementState state;
            state.id = reader.String(element, "id");
            state.progress = reader.Unsigned32(element, "progress", 0);
            state.unlocked = reader.Bool(element, "unlocked", false);
            state.unlockedAt = reader.Unsigned(element, "unlockedAt", 0);
            // Checked before the state is kept: the first bad element ends the loading, and the
            // elements before it stay.
            if (reader.Failed()) break;
            if (state.id.empty()) continue;
            // The key is a copy because the state, its id included, is moved into the map by the
            // same call. A repeated id in the file lets the last one win.
            std::string id = state.id;
            m_States.insert_or_assign(std::move(id), std::move(state));
        }
    }
    if (reader.Failed()) WarnParseFailed("LocalStubAchievementsService::EnsureLoaded", path, reader.Error());
}

bool LocalStubAchievementsService::SaveToDisk() {
    if (m_LoadedUid.empty()) return false;
    std::vector<const AchievementState*> sorted;
    sorted.reserve(m_States.size());
    for (const auto& [id, state] : m_States) sorted.push_back(&state);
    // The hash map has no fixed order; sorting by id makes equal states give the same file text.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    Json states = Json::array();
    for (const AchievementState* s : sorted) {
        states.push_back({{"id", s->id}, {"progress", s->progress}, {"unlocked", s->unlocked}, {"unlockedAt", s->unlockedAt}});
    }
    Json doc = MakeEnvelope(kType);
    // The file name cannot be turned back into the uid, so the document records it; EnsureLoaded
    // does not read it.
    doc["uid"] = m_LoadedUid;
    doc["states"] = std::move(states);
    return SaveStoreDocument(DocumentPath(m_LoadedUid), doc, "LocalStubAchievementsService::SaveToDisk", MkdirMessage::PerUser);
}

} // namespace nyra::online::local
