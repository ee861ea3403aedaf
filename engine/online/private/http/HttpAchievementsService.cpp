/*
 * Answers achievement calls from two sources: definitions in a local map, and states fetched from
 * the server through the shared m_Impl. Unlock and SetProgress look up the definition first, so
 * Define has to come before them. The state queries go through FetchStates, whose empty map on
 * failure looks the same to them as a server that holds no states.
 */
#include "online/private/http/HttpAchievementsService.h"

#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online::http {

void HttpAchievementsService::Define(const AchievementDefinition& definition) {
    // An empty id is dropped silently; a known id replaces the earlier definition.
    if (definition.id.empty()) return;
    m_Definitions[definition.id] = definition;
}

std::vector<AchievementDefinition> HttpAchievementsService::GetDefinitions() {
    std::vector<AchievementDefinition> out;
    out.reserve(m_Definitions.size());
    for (const auto& [id, definition] : m_Definitions) out.push_back(definition);
    return out;
}

bool HttpAchievementsService::Unlock(std::string_view id) {
    // The map's std::less<> lets the string_view be looked up without building a string. An
    // undefined id ends here, before any request.
    const auto it = m_Definitions.find(id);
    if (it == m_Definitions.end() || !m_Impl->HasToken()) return false;
    // maxProgress goes along so that the server can judge completion; nothing is clamped here.
    return m_Impl->PostJson("/achievements/unlock", {{"id", id}, {"maxProgress", it->second.maxProgress}}).has_value();
}

bool HttpAchievementsService::SetProgress(std::string_view id, uint32_t progress) {
    const auto it = m_Definitions.find(id);
    if (it == m_Definitions.end() || !m_Impl->HasToken()) return false;
    return m_Impl
        ->PostJson("/achievements/progress", {{"id", id}, {"maxProgress", it->second.maxProgress}, {"progress", progress}})
        .has_value();
}

std::map<std::string, AchievementState> HttpAchievementsService::FetchStates() {
    if (!m_Impl->HasToken()) return {};
    return m_Impl->GetAndRead("/achievements/state", ReadAchievementStatesReply)
        .value_or(std::map<std::string, AchievementState>{});
}

bool HttpAchievementsService::IsUnlocked(std::string_view id) {
    const auto states = FetchStates();
    // Unlike m_Definitions, this map has the default comparator, so the key has to be a
    // std::string.
    const auto it = states.find(std::string(id));
    return it != states.end() && it->second.unlocked;
}

uint32_t HttpAchievementsService::GetProgress(std::string_view id) {
    const auto states = FetchStates();
    const auto it = states.find(std::string(id));
    // 0 also stands for an unlisted id and a failed fetch.
    return it == states.end() ? 0 : it->second.progress;
}

std::vector<AchievementState> HttpAchievementsService::GetStates() {
    // One fetch serves the whole list, which comes out in id order; after a failed one every
    // definition gets the zero state.
    const auto states = FetchStates();
    std::vector<AchievementState> out;
    out.reserve(m_Definitions.size());
    // Exactly the local definitions: a state the server keeps for an undefined id is not listed.
    for (const auto& [id, definition] : m_Definitions) {
        const auto it = states.find(id);
        out.push_back(it != states.end() ? it->second : AchievementState{id, 0, false, 0});
    }
    return out;
}

} // namespace nyra::online::http
