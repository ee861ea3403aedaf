// The process-wide parsed command line. Options are "--name=value" (a value; the last
// occurrence wins), "--name" or "-name" (a bare flag) and anything else is positional.
// The first argument (the executable) is kept but never parsed. Main thread: parsed before
// any worker starts and only read afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nyra::core {

class CommandLine {
public:
    static CommandLine& Get();

    // Replaces everything parsed before, including values rewritten in place since.
    void Parse(int argc, const char* const* argv);
    void Parse(const std::vector<std::string>& args);

    // True only for bare flags: "--name=value" is not a flag.
    bool HasFlag(std::string_view name) const;
    // The value of "--name=value"; present and empty for "--name=".
    std::optional<std::string> GetValue(std::string_view name) const;

    const std::vector<std::string>& Arguments() const { return m_Arguments; }
    const std::vector<std::string>& Flags() const { return m_Flags; }
    const std::vector<std::string>& Positional() const { return m_Positional; }
    // Writable so the process entry can rewrite path options in place.
    std::unordered_map<std::string, std::string>& Values() { return m_Values; }
    const std::unordered_map<std::string, std::string>& Values() const { return m_Values; }

private:
    std::vector<std::string> m_Arguments;
    std::unordered_map<std::string, std::string> m_Values;
    std::vector<std::string> m_Flags;
    std::vector<std::string> m_Positional;
};

} // namespace nyra::core
