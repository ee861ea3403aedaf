// The HTTP provider's matchmaking facet: tickets live on the server, and Process asks it to
// form matches, handing the user's to the callback. It keeps no ticket state and never polls.
#pragma once

#include "online/HttpOnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online::http {

class HttpMatchmakingService final : public MatchmakingService {
public:
    explicit HttpMatchmakingService(HttpOnlineProvider::Impl* impl) : m_Impl(impl) {}

    // maxPlayers 0 is sent as it is.
    std::string SubmitTicket(std::string_view gameMode, uint32_t maxPlayers) override;
    bool CancelTicket(std::string_view ticketId) override;
    std::vector<MatchTicket> GetTickets() override;
    // Not guarded: set it from one thread.
    void SetMatchCallback(MatchCallback callback) override;
    // The server's count of matches formed by this call (the user's and others'). With a
    // callback, each of the user's matches is passed to it, in reply order, with no lock of
    // the provider held (it may call the provider); a reply whose matches cannot all be read
    // calls it for none and gives 0.
    uint32_t Process() override;

private:
    HttpOnlineProvider::Impl* m_Impl;
    MatchCallback m_Callback;
};

} // namespace nyra::online::http
