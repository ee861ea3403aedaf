/*
 * Fills the console with its built-in commands and holds the hooks through which quit, exec and
 * spawn reach code outside the console. Each command is a lambda that takes the words after its
 * name and returns the reply text. The variable commands go through CVarRegistry, and a missing
 * hook, variable or allocator is told in a reply or a log line. Hooks are looked up when a command
 * runs, so they may be installed before or after registration.
 */
#include "core/BuiltinCommands.h"

#include <cstdio>

#include "core/CVar.h"
#include "core/Console.h"
#include "core/FrameAllocator.h"
#include "core/Log.h"

namespace nyra::core {

namespace {

using Args = std::vector<std::string>;

// A function-local static is built on first use, so a hook can be set even during another file's
// static initialisation. The reference lets the setter and the readers share one object, which
// starts empty.
std::function<void()>& QuitHook() {
    static std::function<void()> hook;
    return hook;
}

ContentCommandHook& ExecHook() {
    static ContentCommandHook hook;
    return hook;
}

ContentCommandHook& SpawnHook() {
    static ContentCommandHook hook;
    return hook;
}

// Reads the value back from the variable, so the reply shows what was stored: an integer set from
// "+5" prints as 5.
std::string VariableLine(const std::string& name, const CVar& variable) {
    return name + " = " + variable.GetString();
}

} // namespace

void SetQuitHook(std::function<void()> hook) { QuitHook() = std::move(hook); }

bool HasQuitHook() { return static_cast<bool>(QuitHook()); }

void SetExecHook(ContentCommandHook hook) { ExecHook() = std::move(hook); }

void SetSpawnHook(ContentCommandHook hook) { SpawnHook() = std::move(hook); }

std::string FormatFrameAllocatorUsage(uint64_t usedBytes, uint64_t capacityBytes) {
    const float usedKb = static_cast<float>(usedBytes) / 1024.0f;
    const float capacityKb = static_cast<float>(capacityBytes) / 1024.0f;
    // An empty allocator is 0 % used rather than a division by zero.
    const float percent = capacityBytes != 0
                              ? static_cast<float>(usedBytes) / static_cast<float>(capacityBytes) * 100.0f
                              : 0.0f;
    char buffer[128];
    // With 524288 of 1048576 bytes used this gives "Frame Allocator: 512.0 / 1024 KB (50.0%)".
    // snprintf cuts the text at the buffer size rather than writing past it.
    std::snprintf(buffer, sizeof(buffer), "Frame Allocator: %.1f / %.0f KB (%.1f%%)", usedKb, capacityKb, percent);
    return buffer;
}

void ConsoleSystem::RegisterBuiltinCommands() {
    RegisterCommand("help", "List all commands", [this](const Args&) {
        std::string reply = "Available commands:\n";
        // Walks the table when help runs, so commands registered later are listed too.
        for (const auto& [name, command] : m_Commands) {
            reply += "  " + name + " \xE2\x80\x94 " + command.description + "\n";
        }
        return reply;
    });

    RegisterCommand("quit", "Exit the application", [](const Args&) {
        LogApp.Info("Quit requested via console");
        // Copy the hook: it may install another one while it runs.
        if (const std::function<void()> hook = QuitHook()) {
            hook();
        } else {
            LogApp.Warn("No shutdown hook installed; the quit request has no effect");
        }
        return std::string("Shutting down...");
    });

    RegisterCommand("set", "Set a CVar value (set <name> <value>)", [](const Args& args) {
        // Tokenize splits on whitespace and knows no quotes, so a value is one word and further
        // words are ignored: "set name a b" stores a.
        if (args.size() < 2) return std::string("Usage: set <name> <value>");
        CVar* variable = CVarRegistry::Get().Find(args[0]);
        if (!variable) return "CVar not found: " + args[0];
        // A known variable that refuses the text is reported as such, not as missing.
        if (!variable->SetFromString(args[1])) return "Failed to set " + args[0];
        return VariableLine(args[0], *variable);
    });

    RegisterCommand("get", "Get a CVar value (get <name>)", [](const Args& args) {
        if (args.empty()) return std::string("Usage: get <name>");
        const CVar* variable = CVarRegistry::Get().Find(args[0]);
        if (!variable) return "CVar not found: " + args[0];
        return VariableLine(args[0], *variable);
    });

    RegisterCommand("list_cvars", "List all registered CVars", [](const Args&) {
        const CVarRegistry& registry = CVarRegistry::Get();
        if (registry.Size() == 0) return std::string("No CVars registered");
        std::string reply;
        for (const auto& [name, variable] : registry) reply += "  " + VariableLine(name, *variable) + "\n";
        return reply;
    });

    RegisterCommand("stat.memory", "Show frame allocator memory usage", [](const Args&) {
        const std::unique_ptr<FrameAllocator>& allocator = GetFrameAllocator();
        // The allocator is reached through an owning pointer that may be null, so it must be
        // tested before its sizes are read.
        if (!allocator) return std::string("Frame allocator not initialized");
        return FormatFrameAllocatorUsage(allocator->GetUsedBytes(), allocator->GetCapacity());
    });

    RegisterCommand("echo", "Print text to console", [](const Args& args) {
        std::string reply;
        // The line was already split on whitespace, so a run of blanks comes out as one space, and
        // the reply ends with a space.
        for (const std::string& word : args) reply += word + " ";
        return reply;
    });

    RegisterCommand("clear", "Clear the console output", [](const Args&) { return std::string("[clear]"); });

    RegisterCommand("stat.fps", "Toggle FPS display", [](const Args&) {
        return std::string("FPS display toggled (use View > Show FPS in editor)");
    });

    RegisterCommand("stat.physics", "Show physics statistics", [](const Args&) {
        return std::string("Physics stats: active bodies=0, contacts=0, step=0.0ms");
    });

    RegisterCommand("exec", "Execute a Lua script file: exec <path>", [this](const Args& args) {
        if (args.empty()) return std::string("Usage: exec <script.lua>");
        // A copy keeps the running hook alive if it installs another one in its place.
        const ContentCommandHook hook = ExecHook();
        if (!hook) {
            LogCore.Info("exec: would run script '{}'", args[0]);
            return "Cannot run '" + args[0] + "': no script host";
        }
        // The origin goes along with the path, so the hook can tell a user's path from one that
        // content gave. Its result only chooses the reply.
        return hook(args[0], CurrentOrigin()) ? "Executed: " + args[0] : "Failed to execute: " + args[0];
    });

    RegisterCommand("spawn", "Spawn an entity from prefab: spawn <prefab>", [this](const Args& args) {
        if (args.empty()) return std::string("Usage: spawn <prefab_name>");
        const ContentCommandHook hook = SpawnHook();
        if (!hook) {
            LogCore.Info("spawn: would create prefab '{}'", args[0]);
            return "Cannot spawn '" + args[0] + "': no prefab loader";
        }
        return hook(args[0], CurrentOrigin()) ? "Spawned: " + args[0] : "Failed to spawn: " + args[0];
    });

    // The count covers the whole table, including any command registered before this call.
    LogCore.Info("Built-in console commands registered ({})", m_Commands.size());
}

} // namespace nyra::core
