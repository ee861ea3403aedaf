// The process-wide developer console: commands registered by name and executed from text
// lines, each execution returning its reply text. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nyra::core {

using ConsoleHandler = std::function<std::string(const std::vector<std::string>& args)>;

struct ConsoleCommand {
    std::string name;
    std::string description;
    ConsoleHandler handler;
};

class ConsoleSystem {
public:
    static ConsoleSystem& Get();

    // Adds the command, or replaces the description and handler of one of that name.
    void RegisterCommand(std::string_view name, std::string_view description, ConsoleHandler handler);
    bool HasCommand(std::string_view name) const;

    // Runs a line typed or queued by a user and records it in the history (at most 256 lines).
    std::string Execute(std::string_view line);
    // Runs a line without touching the history. A name that is no command is offered to the
    // console variables; otherwise the reply is "Unknown command: <name>".
    std::string ExecuteCommand(std::string_view line);

    // Registers the twelve built-in commands (help, quit, set, get, list_cvars, stat.memory,
    // echo, clear, stat.fps, stat.physics, exec, spawn) and logs their count. See
    // core/BuiltinCommands.h for the quit hook.
    void RegisterBuiltinCommands();

    // Splits on whitespace runs; no quoting. The first word is the name.
    static void Tokenize(std::string_view line, std::string& name, std::vector<std::string>& args);

    const std::vector<std::string>& History() const { return m_History; }
    // Drops every command and the history, as in a new process; for tests.
    void Reset() {
        m_Commands.clear();
        m_History.clear();
    }
    const std::unordered_map<std::string, ConsoleCommand>& Commands() const { return m_Commands; }

    static constexpr size_t kMaxHistory = 256;

private:
    std::unordered_map<std::string, ConsoleCommand> m_Commands;
    std::vector<std::string> m_History;
};

} // namespace nyra::core
