/*
 * Implements the "online" console command: it picks a subcommand from the first argument, calls
 * the current provider's identity or achievements service, and returns the result as text. The
 * provider and its services are looked up again on each call, so a provider change takes effect
 * with the next command. Each branch checks for a missing service before using it, and input that
 * matches no subcommand ends in the status report.
 */
#include "online/OnlineCommand.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "core/Console.h"
#include "online/OnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online {
namespace {

// Builds the status text section by section. A null service drops its own section instead of
// failing the report, so a partial provider can still be described.
std::string StatusReply(OnlineProvider& provider, IdentityService* identity, AchievementsService* achievements) {
    std::string reply = "provider: " + provider.Name() + (provider.IsAvailable() ? " (available)\n" : " (unavailable)\n");
    if (identity) {
        if (identity->IsSignedIn()) {
            const OnlineUser user = identity->GetLocalUser();
            reply += "identity: signed in as " + user.displayName + " (" + user.uid + ")\n";
        } else {
            reply += "identity: signed out\n";
        }
    }
    if (achievements) {
        const std::vector<AchievementState> states = achievements->GetStates();
        size_t unlocked = 0;
        // Counts the unlocked entries; with three states of which two are unlocked the line reads
        // "2/3 unlocked".
        for (const AchievementState& state : states) unlocked += state.unlocked ? 1 : 0;
        reply += "achievements: " + std::to_string(unlocked) + "/" + std::to_string(states.size()) + " unlocked\n";
    }
    reply += "services: ";
    // The accessors are used only as presence tests here: a non-null pointer puts the service's
    // word in the list.
    if (provider.Leaderboards()) reply += "leaderboards ";
    if (provider.CloudSaves()) reply += "cloud ";
    if (provider.Friends()) reply += "friends ";
    if (provider.Party()) reply += "party ";
    if (provider.Matchmaking()) reply += "matchmaking ";
    if (provider.Sessions()) reply += "sessions ";
    if (provider.Iap()) reply += "iap ";
    if (provider.Voice()) reply += "voice";
    return reply;
}

} // namespace

std::string ExecuteOnlineCommand(const std::vector<std::string>& args) {
    OnlineProvider* provider = OnlineProvider::GetCurrent();
    if (!provider) return "no online provider registered";
    IdentityService* identity = provider->Identity();
    AchievementsService* achievements = provider->Achievements();
    // A bare "online" has no args[0] to read, so it is treated as "status".
    const std::string sub = args.empty() ? std::string("status") : args[0];

    if (sub == "signin") {
        if (!identity) return "no identity service";
        // Both arguments are optional but positional: a name can be given only after a uid.
        // Without either, the sign-in uses "dev_user" and "Developer".
        const std::string uid = args.size() >= 2 ? args[1] : "dev_user";
        const std::string name = args.size() >= 3 ? args[2] : "Developer";
        return identity->SignIn(uid, name) ? "signed in as " + name + " (" + uid + ")" : "sign-in failed";
    }
    if (sub == "signout") {
        if (!identity) return "no identity service";
        identity->SignOut();
        return "signed out";
    }
    if (sub == "ach.unlock") {
        if (!achievements) return "no achievements service";
        if (args.size() < 2) return "usage: online ach.unlock <id>";
        return achievements->Unlock(args[1]) ? "unlocked " + args[1] : "unlock failed (signed in?)";
    }
    if (sub == "ach.progress") {
        if (!achievements) return "no achievements service";
        if (args.size() < 3) return "usage: online ach.progress <id> <n>";
        // Read as atoi reads (leading white space, a sign, digits; "abc" is 0), but a negative
        // count, which would wrap to the largest one and unlock, or one past 32 bits is refused.
        errno = 0;
        // On overflow strtoll returns a clamped value and sets ERANGE, but it never clears errno
        // on success, hence the reset above. The end pointer is not requested, so trailing text is
        // ignored: "12abc" gives 12.
        const long long value = std::strtoll(args[2].c_str(), nullptr, 10);
        if (errno == ERANGE || value < 0 || value > static_cast<long long>(UINT32_MAX)) {
            return "usage: online ach.progress <id> <n>";
        }
        const auto progress = static_cast<uint32_t>(value);
        if (!achievements->SetProgress(args[1], progress)) return "set-progress failed (signed in?)";
        // IsUnlocked is asked after SetProgress, so the reply also shows an unlock that this very
        // step brought about.
        return "progress " + args[1] + " = " + args[2] + (achievements->IsUnlocked(args[1]) ? " (unlocked)" : "");
    }
    if (sub == "ach.list") {
        if (!achievements) return "no achievements service";
        std::string reply = "achievements:\n";
        for (const AchievementState& state : achievements->GetStates()) {
            reply += "  " + state.id + ": progress=" + std::to_string(state.progress) + (state.unlocked ? " [UNLOCKED]" : "") + "\n";
        }
        return reply;
    }
    // Reached for "status" and for any unrecognised word, so a mistyped subcommand changes nothing
    // and prints the status.
    return StatusReply(*provider, identity, achievements);
}

void RegisterOnlineCommand() {
    core::ConsoleSystem::Get().RegisterCommand("online", kOnlineCommandHelp, ExecuteOnlineCommand);
}

} // namespace nyra::online
