// Events the session layer publishes at once on the process-wide event bus.
#pragma once

#include <cstdint>

namespace nyra::net {

// A connection was accepted (server) or this client was accepted (client).
struct NetConnectionEvent {
    uint8_t playerId = 255;
    bool connected = true;
};

// A connection ended. `playerId` is 255 when it had no number; `reason` is "Disconnected",
// "Timed out" or "Denied", zero-filled.
struct NetDisconnectEvent {
    uint32_t playerId = 255;
    char reason[64] = {};
};

// A client's reconnect attempt starts (succeeded and gaveUp false), succeeded, or the client
// gave up.
struct NetReconnectEvent {
    uint32_t attempt = 0;
    uint32_t maxAttempts = 0;
    bool succeeded = false;
    bool gaveUp = false;
};

} // namespace nyra::net
