// Localization: string tables map a text key to one text per locale; the process-wide service
// keeps the registered tables in order and the active locale ("en-US" at start) and answers
// lookups with the first non-empty text of the key in the active locale, else the key itself.
// There is no fallback to another locale. Main thread only; nothing is locked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nyra {

class StringTable {
public:
    StringTable() = default;
    explicit StringTable(std::string name) : m_Name(std::move(name)) {}

    const std::string& Name() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }

    // "" when the key or the locale is missing.
    std::string Lookup(std::string_view key, std::string_view locale) const;
    // The recorded locales sorted ascending, each once.
    std::vector<std::string> Locales() const;
    // The locales in the order they were first recorded.
    const std::vector<std::string>& RecordedLocales() const { return m_Locales; }
    std::vector<std::string> Keys() const;
    size_t KeyCount() const { return m_Entries.size(); }
    void AddLocale(std::string_view locale);
    // Stores the text and records its locale.
    void Set(std::string_view key, std::string_view locale, std::string_view text);

private:
    std::string m_Name;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> m_Entries;
    std::vector<std::string> m_Locales;
    std::unordered_set<std::string> m_LocaleSet; // m_Locales, for the membership test
};

// Names the table "Engine" and adds the 12 built-in interface texts in en-US, fr-FR, de-DE
// and es-ES.
void InstallBuiltinUIStrings(StringTable& table);

// Reads a string table file: a JSON object {"name": "...", "strings": {"<key>": {"<locale>":
// "<text>", ...}, ...}}; locales are recorded in file order. False with one Gameplay warning
// (naming `origin`) when the text is not such an object; `table` is replaced only on success.
// Entries whose text is not a string are skipped. A missing "name" keeps `fallbackName`.
// Linear in the file's size.
bool ParseStringTableJson(std::string_view text, std::string_view origin, std::string_view fallbackName,
                          StringTable& table);

class LocalizationService {
public:
    static LocalizationService& Instance();

    // Ignores null and a table already registered; the service does not own tables.
    void AddTable(StringTable* table);
    // Forgets the table (the owner destroys it afterwards).
    void RemoveTable(const StringTable* table);
    const std::vector<StringTable*>& Tables() const { return m_Tables; }

    std::string Lookup(std::string_view key) const;
    const std::string& ActiveLocale() const { return m_ActiveLocale; }
    void SetActiveLocale(std::string locale) { m_ActiveLocale = std::move(locale); }

private:
    std::vector<StringTable*> m_Tables;
    std::string m_ActiveLocale = "en-US";
};

// The reply of the console command "loc" for its argument words. `onLocaleChanged` runs after
// "loc set" (the engine re-enters its top screen there); it may be empty.
std::string RunLocalizationCommand(const std::vector<std::string>& args, const std::function<void()>& onLocaleChanged);
// Registers "loc" with the console.
void RegisterLocalizationCommand(std::function<void()> onLocaleChanged);

} // namespace nyra
