/*
 * Keeps the current provider in one unowned pointer, null until SetCurrent, and names no signed-in
 * user.
 */
#include "app/private/StartupServices.h"

namespace nyra::app {
namespace {
OnlineProvider* g_CurrentProvider = nullptr;
}

void OnlineProvider::SetCurrent(OnlineProvider* provider) { g_CurrentProvider = provider; }
OnlineProvider* OnlineProvider::GetCurrent() { return g_CurrentProvider; }

std::string SignedInUserId(OnlineProvider*) { return {}; }

} // namespace nyra::app
