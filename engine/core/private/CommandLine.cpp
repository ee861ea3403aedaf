/*
 * Sorts the program's arguments into values, flags and positionals, which HasFlag and GetValue
 * then search. Each Parse replaces the results of the one before.
 */
#include "core/CommandLine.h"

#include <algorithm>

namespace nyra::core {

CommandLine& CommandLine::Get() {
    static CommandLine instance;
    return instance;
}

void CommandLine::Parse(int argc, const char* const* argv) {
    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    Parse(args);
}

void CommandLine::Parse(const std::vector<std::string>& args) {
    m_Arguments = args;
    m_Values.clear();
    m_Flags.clear();
    m_Positional.clear();
    // Index 0 is the program's own name, so it is not sorted, though m_Arguments keeps it.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') {
            const std::string rest = arg.substr(2);
            const size_t eq = rest.find('=');
            if (eq != std::string::npos) {
                // Split at the first "=": "--a=b=c" gives a the value "b=c". A repeated name keeps
                // its last value.
                m_Values[rest.substr(0, eq)] = rest.substr(eq + 1);
            } else {
                // The next argument is not taken as a value: "--name x" gives the flag name and
                // the positional x.
                m_Flags.push_back(rest);
            }
        } else if (!arg.empty() && arg[0] == '-') {
            // With one dash only the flag form exists: an "=" is part of the name.
            m_Flags.push_back(arg.substr(1));
        } else {
            m_Positional.push_back(arg);
        }
    }
}

bool CommandLine::HasFlag(std::string_view name) const {
    return std::find(m_Flags.begin(), m_Flags.end(), name) != m_Flags.end();
}

std::optional<std::string> CommandLine::GetValue(std::string_view name) const {
    const auto it = m_Values.find(std::string(name));
    if (it == m_Values.end()) return std::nullopt;
    return it->second;
}

} // namespace nyra::core
