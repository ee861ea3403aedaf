#include "core/Console.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "core/CVar.h"
#include "core/ContentCommands.h"
#include "core/Log.h"

namespace nyra::core {

ConsoleSystem& ConsoleSystem::Get() {
    static ConsoleSystem instance;
    return instance;
}

void ConsoleSystem::RegisterCommand(std::string_view name, std::string_view description, ConsoleHandler handler) {
    ConsoleCommand& cmd = m_Commands[std::string(name)];
    cmd.name = std::string(name);
    cmd.description = std::string(description);
    cmd.handler = std::move(handler);
}

bool ConsoleSystem::HasCommand(std::string_view name) const {
    return m_Commands.find(std::string(name)) != m_Commands.end();
}

void ConsoleSystem::Tokenize(std::string_view line, std::string& name, std::vector<std::string>& args) {
    name.clear();
    args.clear();
    size_t i = 0;
    bool first = true;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i == start) break;
        std::string word(line.substr(start, i - start));
        if (first) {
            name = std::move(word);
            first = false;
        } else {
            args.push_back(std::move(word));
        }
    }
}

std::string ConsoleSystem::Execute(std::string_view line, FileOrigin origin) {
    if (line.empty()) return {};
    std::string name;
    std::vector<std::string> args;
    Tokenize(line, name, args);
    if (name.empty()) return {};
    m_History.emplace_back(line);
    if (m_History.size() > kMaxHistory) m_History.erase(m_History.begin());
    return ExecuteCommand(line, origin);
}

std::string ConsoleSystem::ExecuteCommand(std::string_view line, FileOrigin origin) {
    if (line.empty()) return {};
    std::string name;
    std::vector<std::string> args;
    Tokenize(line, name, args);
    if (name.empty()) return {};
    // A content line never runs a nested line with a user's rights.
    const FileOrigin outer = m_Origin;
    const FileOrigin effective = outer == FileOrigin::Content ? FileOrigin::Content : origin;
    // The callers that take lines from files log the refusal (with where the line came from);
    // this holds for every other way a content line gets here.
    if (effective == FileOrigin::Content && IsRefusedToContent(name)) return ContentRefusalReply(name);
    const auto it = m_Commands.find(name);
    if (it != m_Commands.end()) {
        // Copy the handler: it may re-register its own command while it runs.
        const ConsoleHandler handler = it->second.handler;
        if (!handler) return {};
        m_Origin = effective;
        std::string reply;
        // NOTE: no exception may leave a command: a typed line, a project's start-up line or
        // a frame's queued line would otherwise end the process.
        try {
            reply = handler(args);
        } catch (const std::exception& e) {
            LogCore.Error("Console command '{}' failed: {}", name, e.what());
            reply = name + " failed: " + e.what();
        } catch (...) {
            LogCore.Error("Console command '{}' failed: unknown exception", name);
            reply = name + " failed: unknown exception";
        }
        m_Origin = outer;
        return reply;
    }
    CVar* variable = CVarRegistry::Get().Find(name);
    if (!variable) return "Unknown command: " + name;
    if (args.empty()) return name + " = " + variable->GetString();
    // Only the first word is the value; any further words are ignored.
    if (!variable->SetFromString(args.front())) return "Failed to set " + name;
    return name + " = " + variable->GetString();
}

const std::string* FirstNonFiniteArgument(const std::vector<std::string>& args, bool nanAllowed) {
    for (const std::string& word : args) {
        const char* begin = word.c_str();
        char* end = nullptr;
        errno = 0;
        const float value = std::strtof(begin, &end);
        if (end == begin || errno == ERANGE) continue;
        if (std::isinf(value) || (std::isnan(value) && !nanAllowed)) return &word;
    }
    return nullptr;
}

} // namespace nyra::core
