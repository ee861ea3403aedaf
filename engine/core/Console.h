// The process-wide developer console: commands registered by name and executed from text
// lines, each execution returning its reply text. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/VirtualPath.h"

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

    // Runs a line and records it in the history (at most 256 lines). `origin` says where the
    // line came from: User for a line typed at the console, --exec and the command line;
    // Content for a project's start-up commands, scripts and other lines a file supplied.
    // Commands that take a path open a Content line's paths as content paths, and a command
    // content may not run (core/ContentCommands.h) is not run: the reply is
    // ContentRefusalReply, and nothing is logged (the caller logs it with the line's source).
    std::string Execute(std::string_view line, FileOrigin origin = FileOrigin::User);
    // Runs a line without touching the history. A name that is no command is offered to the
    // console variables; otherwise the reply is "Unknown command: <name>". A handler that
    // throws is caught: one Core error naming the command, and the reply
    // "<name> failed: <reason>".
    std::string ExecuteCommand(std::string_view line, FileOrigin origin = FileOrigin::User);

    // The origin of the line being executed: User outside any execution. A line that a
    // Content line runs (a script's line, a command's own nested line) is Content too,
    // whatever its caller asks for.
    FileOrigin CurrentOrigin() const { return m_Origin; }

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
    FileOrigin m_Origin = FileOrigin::User;
};

// The largest magnitude a command hands on to the renderer: no setting means anything beyond
// it, and a bigger one overflows the shaders' arithmetic.
inline constexpr float kLargestCommandReal = 1.0e6f;

// The first argument whose longest number prefix (as strtof reads it) is infinity, or NaN
// unless `nanAllowed`; null when there is none. A number beyond the float range does not count:
// its command's own reading refuses it. For commands that hand numbers to the GPU.
const std::string* FirstNonFiniteArgument(const std::vector<std::string>& args, bool nanAllowed);

} // namespace nyra::core
