// The local store's matchmaking facet: a queue of tickets in memory that Process groups into
// matches of one game mode and size. Nothing is written; ids ("ticket-N", "match-N") count up
// for the provider's life.
#pragma once

#include <string>
#include <vector>

#include "online/OnlineServices.h"

namespace nyra::online::local {

class LocalStubMatchmakingService final : public MatchmakingService {
public:
    // `identity` may be null; it must outlive this facet.
    explicit LocalStubMatchmakingService(IdentityService* identity);

    // "" for an empty game mode, maxPlayers 0, nobody signed in, or a user who already has a
    // queued ticket.
    std::string SubmitTicket(std::string_view gameMode, uint32_t maxPlayers) override;
    // Any user's ticket.
    bool CancelTicket(std::string_view ticketId) override;
    // Every user's tickets, in queue order.
    std::vector<MatchTicket> GetTickets() override;
    void SetMatchCallback(MatchCallback callback) override;
    // From the front of the queue: a ticket and the later tickets of its game mode and size
    // form a match once there are exactly maxPlayers of them; after each match the scan starts
    // over. The callback may submit or cancel tickets.
    uint32_t Process() override;

private:
    IdentityService* m_Identity;
    std::vector<MatchTicket> m_Tickets;
    uint64_t m_NextTicketNumber = 1;
    uint64_t m_NextMatchNumber = 1;
    MatchCallback m_Callback;
};

} // namespace nyra::online::local
