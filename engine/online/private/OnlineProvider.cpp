/*
 * Keeps one process-wide, non-owning pointer to the current provider and resolves the signed-in
 * user's id through it.
 */
#include "online/OnlineProvider.h"

#include "online/OnlineServices.h"

namespace nyra::online {
namespace {
OnlineProvider* g_Current = nullptr;
}

void OnlineProvider::SetCurrent(OnlineProvider* provider) { g_Current = provider; }
OnlineProvider* OnlineProvider::GetCurrent() { return g_Current; }

// An empty result covers no provider, no identity service and signed out alike.
std::string SignedInUserId(OnlineProvider* provider) {
    if (!provider) return {};
    IdentityService* identity = provider->Identity();
    if (!identity || !identity->IsSignedIn()) return {};
    return identity->GetLocalUser().uid;
}

} // namespace nyra::online
