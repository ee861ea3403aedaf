// Console variables: named settings read and set as text from the console, the developer
// console screen, the command line ("--name=value") and Config/engine.ini. Main thread only;
// nothing here takes a lock.
//
//   CVarInt m_MaxFps{"t.maxfps", 60};             // registers itself, unregisters when destroyed
//   CVarBool m_ShowHud{"ui.hud", true};
//   if (m_ShowHud.Get()) { ... }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nyra::core {

class CommandLine;

class CVar {
public:
    virtual ~CVar() = default;
    // True when the text was accepted and the value is now the one it names; false leaves the
    // value unchanged.
    virtual bool SetFromString(std::string_view text) = 0;
    virtual std::string GetString() const = 0;
};

// The process-wide table of variables by name (exact, case-sensitive). It does not own them.
class CVarRegistry {
public:
    static CVarRegistry& Get();

    // False (with one Config warning) when the name is empty or taken: the first keeps it.
    bool Register(std::string_view name, CVar* variable);
    // Removes the entry only when it still names `variable`.
    void Unregister(std::string_view name, const CVar* variable);

    // The variable, or null.
    CVar* Find(std::string_view name) const;

    auto begin() const { return m_Variables.begin(); }
    auto end() const { return m_Variables.end(); }
    size_t Size() const { return m_Variables.size(); }

private:
    std::unordered_map<std::string, CVar*> m_Variables;
};

// A variable of one value type that registers itself under its name for its lifetime.
// Text forms: integers in decimal; floats as decimal or exponent text (finite only); bools as
// 1/0, true/false, on/off or yes/no in any case, read back as "true"/"false"; strings as is.
template <typename T>
class TypedCVar final : public CVar {
public:
    TypedCVar(std::string_view name, T initial) : m_Name(name), m_Value(std::move(initial)) {
        CVarRegistry::Get().Register(m_Name, this);
    }
    ~TypedCVar() override { CVarRegistry::Get().Unregister(m_Name, this); }
    TypedCVar(const TypedCVar&) = delete;
    TypedCVar& operator=(const TypedCVar&) = delete;

    bool SetFromString(std::string_view text) override;
    std::string GetString() const override;

    const T& Get() const { return m_Value; }
    void Set(T value) { m_Value = std::move(value); }
    const std::string& Name() const { return m_Name; }

private:
    std::string m_Name;
    T m_Value;
};

using CVarInt = TypedCVar<int32_t>;
using CVarFloat = TypedCVar<float>;
using CVarBool = TypedCVar<bool>;
using CVarString = TypedCVar<std::string>;

extern template class TypedCVar<int32_t>;
extern template class TypedCVar<float>;
extern template class TypedCVar<bool>;
extern template class TypedCVar<std::string>;

// The contents of one ini file: "[section]" headers, "key=value" lines stored as
// "section.key" (the bare key before any header), whole-line "#" and ";" comments.
class ConfigFile {
public:
    // Reads and parses the file; false (and an empty table) when it cannot be read. Lines
    // that are none of the above are skipped.
    bool Load(std::string_view path);
    // Parses text as Load does, replacing the table.
    void Parse(std::string_view contents);

    // Offers every value to the variable of the same full key; refusals are ignored.
    void ApplyToCVars(const CVarRegistry& registry) const;
    void ApplyToCVars() const { ApplyToCVars(CVarRegistry::Get()); }

    const std::unordered_map<std::string, std::string>& Values() const { return m_Values; }

private:
    std::unordered_map<std::string, std::string> m_Values;
};

// Offers "--<name>=value" of the command line to each registered variable, logging each
// accepted value (Config info) and each refused one (Config warning).
void ApplyCommandLineCVars(const CVarRegistry& registry, const CommandLine& commandLine);

// The engine's start-up path: the executable's folder followed by "/Config/engine.ini".
std::string GetEngineConfigPath();

// The engine's configuration step: loads `iniPath`; when it loads, applies it to the registry
// and logs "Loaded config from: <path>" (a missing file is silent); then applies the command
// line's values, whether or not the file was read. True when the file was read.
bool LoadEngineConfig(std::string_view iniPath, const CommandLine& commandLine);

} // namespace nyra::core
