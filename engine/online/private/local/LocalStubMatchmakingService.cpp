/*
 * Queues at most one ticket per user and forms matches only when Process is called. Process looks
 * for a group with the same game mode and size, takes its tickets out of the queue, hands the
 * result to the callback and scans again from the front until a pass forms nothing. Tickets stay
 * in the order of submission, which decides who is considered first.
 */
#include "online/private/local/LocalStubMatchmakingService.h"

#include <algorithm>

#include "online/private/local/LocalStore.h"

namespace nyra::online::local {

LocalStubMatchmakingService::LocalStubMatchmakingService(IdentityService* identity) : m_Identity(identity) {}

std::string LocalStubMatchmakingService::SubmitTicket(std::string_view gameMode, uint32_t maxPlayers) {
    if (gameMode.empty() || maxPlayers == 0 || !m_Identity || !m_Identity->IsSignedIn()) return {};
    const OnlineUser user = m_Identity->GetLocalUser();
    // Compared by player alone, so a user waiting in one game mode must cancel or be matched
    // before queueing for another.
    const bool queued = std::any_of(m_Tickets.begin(), m_Tickets.end(), [&](const MatchTicket& t) { return t.playerUid == user.uid; });
    if (queued) return {};
    MatchTicket ticket;
    ticket.ticketId = "ticket-" + std::to_string(m_NextTicketNumber++);
    ticket.playerUid = user.uid;
    ticket.playerDisplayName = user.displayName;
    ticket.gameMode = std::string(gameMode);
    ticket.maxPlayers = maxPlayers;
    ticket.submittedAt = NowSeconds();
    m_Tickets.push_back(ticket);
    return ticket.ticketId;
}

bool LocalStubMatchmakingService::CancelTicket(std::string_view ticketId) {
    const auto it = std::find_if(m_Tickets.begin(), m_Tickets.end(), [&](const MatchTicket& t) { return t.ticketId == ticketId; });
    if (it == m_Tickets.end()) return false;
    m_Tickets.erase(it);
    return true;
}

std::vector<MatchTicket> LocalStubMatchmakingService::GetTickets() { return m_Tickets; }

void LocalStubMatchmakingService::SetMatchCallback(MatchCallback callback) { m_Callback = std::move(callback); }

uint32_t LocalStubMatchmakingService::Process() {
    uint32_t matches = 0;
    bool formed = true;
    while (formed) {
        formed = false;
        for (size_t i = 0; i < m_Tickets.size() && !formed; ++i) {
            const MatchTicket& first = m_Tickets[i];
            std::vector<size_t> group{i};
            // The walk stops only right after an append, so a ticket of maxPlayers 1 forms a
            // match alone only when no later ticket shares its mode and size.
            for (size_t j = i + 1; j < m_Tickets.size(); ++j) {
                const MatchTicket& other = m_Tickets[j];
                if (other.gameMode != first.gameMode || other.maxPlayers != first.maxPlayers) continue;
                group.push_back(j);
                if (group.size() == first.maxPlayers) break;
            }
            if (group.size() != first.maxPlayers) continue;

            MatchResult match;
            match.matchId = "match-" + std::to_string(m_NextMatchNumber++);
            match.gameMode = first.gameMode;
            // Everything the match needs is copied before the erase below, which shifts the queue
            // and leaves `first` no longer referring to its ticket.
            for (const size_t k : group) match.playerUids.push_back(m_Tickets[k].playerUid);
            // Highest index first, so the indices still to come stay right: for group {0, 2},
            // erasing 0 first would move the second ticket to 1.
            for (auto k = group.rbegin(); k != group.rend(); ++k) m_Tickets.erase(m_Tickets.begin() + static_cast<ptrdiff_t>(*k));
            // NOTE: a copy, so a callback that replaces itself is not destroyed while it runs; the
            // queue is read afresh afterwards because the callback may change it.
            if (MatchCallback callback = m_Callback) callback(match);
            ++matches;
            // Ends this scan and starts a new pass, so tickets submitted by the callback can still
            // be matched within the same call.
            formed = true;
        }
    }
    return matches;
}

} // namespace nyra::online::local
