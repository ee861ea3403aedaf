// The engine's console commands: the eight shell commands (frame rate and statistics, the
// frame cap, physics, entities) and the list of every command start-up registers. The shell
// commands reach the engine through hooks, so they work on any engine state, and reply with
// fixed texts when what they need is absent. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nyra::core {
class World;
}

namespace nyra::app {

struct ShellCommandHooks {
    // The engine's World, or null ("No ECS world").
    std::function<core::World*()> world;
    std::function<double()> frameDt;
    std::function<uint64_t()> tickCount;
    std::function<uint64_t()> frameIndex;
    // Sets the frame-statistics interval (0 = off), clears the samples and restarts the timer.
    std::function<void(double)> setFrameStatsInterval;
    // Makes the value the base frame cap, forgets the thermal state and applies the cap.
    std::function<void(double)> setFrameCap;
    std::function<double()> maxFps;
    // The gravity of an initialised physics world; none without one.
    std::function<std::optional<std::array<float, 3>>()> physicsGravity;
};

// One command of the start-up list: its name, its exact help text and the subsystem that
// answers it.
struct StartupCommandInfo {
    const char* name;
    const char* help;
    const char* subsystem;
};

// The fifty commands start-up registers right after the built-in ones, in registration order.
const std::vector<StartupCommandInfo>& StartupConsoleCommands();
// The commands registered later: the three network commands (only with networking),
// "r.worldstream" and "r.texstream.test".
const std::vector<StartupCommandInfo>& LateConsoleCommands();

// Registers the fifty commands in order: the eight shell commands get their bodies here; every
// other command first gets a stand-in that replies "<name>: <subsystem> is not part of this
// build", to be replaced by its subsystem's own registration.
void RegisterStartupConsoleCommands(ShellCommandHooks hooks);
// Registers only the eight shell commands (empty hooks answer as if the engine had nothing:
// "No ECS world", "Physics not initialized", zero figures).
void RegisterShellCommands(ShellCommandHooks hooks);
// Registers one late command with its stand-in body.
void RegisterStandInCommand(const StartupCommandInfo& info);

// The reply of a shell command ("stat.fps" ... "list_entities") for its words; "" for a name
// that is no shell command.
std::string RunShellCommand(const ShellCommandHooks& hooks, const std::string& name, const std::vector<std::string>& args);

} // namespace nyra::app
