// The "online" console command: drives the current online provider by hand through the
// provider interface only, so it works with any provider. Main thread.
#pragma once

#include <string>
#include <vector>

namespace nyra::online {

inline constexpr const char* kOnlineCommandHelp =
    "Drive the live online subsystem. Usage: online status | signin [uid] [name] | signout | ach.list | "
    "ach.unlock <id> | ach.progress <id> <n>";

// The reply to "online" with these words (the command name excluded): "status" (also for no
// words and for any unknown subcommand), "signin [uid] [name]" (dev_user, Developer),
// "signout", "ach.list", "ach.unlock <id>", "ach.progress <id> <n>". Without a current
// provider the reply is "no online provider registered" whatever the words.
std::string ExecuteOnlineCommand(const std::vector<std::string>& args);

// Registers "online" with the console (replacing an earlier registration).
void RegisterOnlineCommand();

} // namespace nyra::online
