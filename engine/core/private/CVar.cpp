/*
 * Keeps the table of named variables, converts their values to and from text, and fills them from
 * an ini file and the command line. LoadEngineConfig reads the file into ConfigFile's map,
 * ApplyToCVars hands each value to the variable of that name, and the command line is applied
 * last. The registry holds plain pointers, so a variable must be registered before these steps to
 * receive a value, and unregistered before it is destroyed.
 */
#include "core/CVar.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "core/CommandLine.h"
#include "core/Files.h"
#include "core/Log.h"

namespace nyra::core {

CVarRegistry& CVarRegistry::Get() {
    static CVarRegistry instance;
    return instance;
}

bool CVarRegistry::Register(std::string_view name, CVar* variable) {
    if (name.empty() || !variable) {
        LogConfig.Warn("CVar without a name or object refused");
        return false;
    }
    // emplace inserts only when the name is free, so a duplicate cannot replace the variable other
    // code already finds under it.
    const auto [it, added] = m_Variables.emplace(std::string(name), variable);
    if (!added) {
        LogConfig.Warn("CVar '{}' is already registered; keeping the first", name);
        return false;
    }
    return true;
}

void CVarRegistry::Unregister(std::string_view name, const CVar* variable) {
    const auto it = m_Variables.find(std::string(name));
    // The pointer must match too: otherwise a duplicate that Register refused would remove the
    // first variable of that name when it unregisters.
    if (it != m_Variables.end() && it->second == variable) m_Variables.erase(it);
}

CVar* CVarRegistry::Find(std::string_view name) const {
    const auto it = m_Variables.find(std::string(name));
    return it != m_Variables.end() ? it->second : nullptr;
}

// ---- Typed variables ------------------------------------------------------------------------

namespace {

// The entire text must be one number: "12" gives 12, while "12px", " 12" and empty text give
// nothing. from_chars ignores the locale and reports an out-of-range number as an error instead of
// clamping it.
template <typename Number>
std::optional<Number> ParseWhole(std::string_view text) {
    Number value{};
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes no leading "+"; accept it like the C library does.
    if (begin != end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

// Letters are folded by hand, ASCII only, so the locale plays no part: "ON" and "Yes" are true.
// Other text, such as "2", gives nothing rather than false.
std::optional<bool> ParseBool(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "1" || lower == "true" || lower == "on" || lower == "yes") return true;
    if (lower == "0" || lower == "false" || lower == "off" || lower == "no") return false;
    return std::nullopt;
}

} // namespace

// m_Value is written only after the whole text has parsed, so a refused text leaves the old value
// in place. A string variable accepts any text, even an empty one.
template <typename T>
bool TypedCVar<T>::SetFromString(std::string_view text) {
    if constexpr (std::is_same_v<T, std::string>) {
        m_Value = std::string(text);
        return true;
    } else {
        std::optional<T> value;
        if constexpr (std::is_same_v<T, bool>) {
            value = ParseBool(text);
        } else {
            value = ParseWhole<T>(text);
            if constexpr (std::is_floating_point_v<T>) {
                // from_chars reads "inf" and "nan" as valid floats, so they have to be refused
                // separately.
                if (value && !std::isfinite(*value)) value.reset();
            }
        }
        if (!value) return false;
        m_Value = *value;
        return true;
    }
}

template <typename T>
std::string TypedCVar<T>::GetString() const {
    if constexpr (std::is_same_v<T, std::string>) {
        return m_Value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return m_Value ? "true" : "false";
    } else {
        // Shortest text that reads back to the same value.
        return fmt::format("{}", m_Value);
    }
}

// The member bodies are in this file, so a type used elsewhere needs its instantiation here;
// without one the program fails to link.
template class TypedCVar<int32_t>;
template class TypedCVar<float>;
template class TypedCVar<bool>;
template class TypedCVar<std::string>;

// ---- engine.ini ---------------------------------------------------------------------------

namespace {

// Only these four count as blanks: a byte-order mark or other spacing stays part of the text.
std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

} // namespace

bool ConfigFile::Load(std::string_view path) {
    // Cleared before the read, so a failed load leaves no values from an earlier file.
    m_Values.clear();
    const std::optional<std::string> contents = ReadWholeFile(path);
    if (!contents) return false;
    Parse(*contents);
    return true;
}

void ConfigFile::Parse(std::string_view contents) {
    m_Values.clear();
    std::string section;
    size_t pos = 0;
    size_t lineNumber = 0;
    // When no newline is left, next becomes the size and pos the size plus one, which ends the
    // loop. Text ending in a newline gives one more, empty line, which is skipped.
    while (pos <= contents.size()) {
        size_t next = contents.find('\n', pos);
        if (next == std::string_view::npos) next = contents.size();
        const std::string_view line = Trim(contents.substr(pos, next - pos));
        pos = next + 1;
        ++lineNumber;

        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // The name between the brackets is not trimmed, and "[]" goes back to keys without a
            // prefix.
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        // The first "=" splits the line, so "x = a=b" has the value "a=b". Comment signs count
        // only at the start of a line: "x = 1 ; note" keeps "1 ; note" as its value.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            LogConfig.Warn("Ignoring config line {} (no '=' in it): '{}'", lineNumber, line);
            continue;
        }
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        // Under "[r]" the line "shadow = 1" is stored as "r.shadow", the full name ApplyToCVars
        // looks up.
        std::string fullKey = section.empty() ? std::string(key) : section + "." + std::string(key);
        // Assignment, so a key given twice keeps its last value.
        m_Values[std::move(fullKey)] = std::string(value);
    }
}

void ConfigFile::ApplyToCVars(const CVarRegistry& registry) const {
    for (const auto& [key, value] : m_Values) {
        CVar* variable = registry.Find(key);
        if (variable && !variable->SetFromString(value)) {
            LogConfig.Warn("Failed to parse config value '{}' for CVar '{}'", value, key);
        }
    }
}

void ApplyCommandLineCVars(const CVarRegistry& registry, const CommandLine& commandLine) {
    // Goes through the variables, not the arguments, so an argument naming no variable is passed
    // over. A bare "--name" is a flag without a value and changes nothing here.
    for (const auto& [name, variable] : registry) {
        const std::optional<std::string> value = commandLine.GetValue(name);
        if (!value) continue;
        if (variable->SetFromString(*value)) {
            LogConfig.Info("CVar '{}' set to '{}' from command line", name, *value);
        } else {
            LogConfig.Warn("Failed to parse command line value for CVar '{}'", name);
        }
    }
}

std::string GetEngineConfigPath() { return GetExecutableDir() + "/Config/engine.ini"; }

bool LoadEngineConfig(std::string_view iniPath, const CommandLine& commandLine) {
    ConfigFile config;
    const bool loaded = config.Load(iniPath);
    if (loaded) {
        config.ApplyToCVars();
        LogConfig.Info("Loaded config from: {}", iniPath);
    }
    // Runs after the file so that the command line wins, and also when the file could not be read.
    // The returned bool speaks only of the file.
    ApplyCommandLineCVars(CVarRegistry::Get(), commandLine);
    return loaded;
}

} // namespace nyra::core
