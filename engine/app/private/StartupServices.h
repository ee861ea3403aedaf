// The least of the online, localisation and data-table services that start-up needs while
// those subsystems are not part of the engine: a local online provider with its name, the
// engine's string table with the built-in interface strings, and the data-table registry.
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::app {

// The engine's online provider. The process-wide current pointer is cleared before the
// provider is destroyed.
class OnlineProvider {
public:
    virtual ~OnlineProvider() = default;
    virtual std::string GetName() const = 0;

    static void SetCurrent(OnlineProvider* provider);
    static OnlineProvider* GetCurrent();
};

// Keeps its data under a directory (the saved-data directory followed by "/Online").
class LocalOnlineProvider final : public OnlineProvider {
public:
    explicit LocalOnlineProvider(std::string directory) : m_Directory(std::move(directory)) {}
    std::string GetName() const override { return "local"; }
    const std::string& Directory() const { return m_Directory; }

private:
    std::string m_Directory;
};

// Locale to key to text; a key without text answers itself.
class StringTable {
public:
    explicit StringTable(std::string name) : m_Name(std::move(name)) {}
    const std::string& Name() const { return m_Name; }
    void Set(std::string_view key, std::string_view text) { m_Texts[std::string(key)] = std::string(text); }
    std::string Lookup(std::string_view key) const;
    std::vector<std::string> Keys() const;

private:
    std::string m_Name;
    std::map<std::string, std::string> m_Texts;
};

// Fills the interface strings the engine's own screens use (keys beginning with "ui.").
void InstallBuiltinUIStrings(StringTable& table);

// The process-wide list of string tables and the active locale.
class LocalizationService {
public:
    static LocalizationService& Instance();
    void AddTable(StringTable* table);
    // Removes the table by pointer; the caller destroys it afterwards.
    void RemoveTable(const StringTable* table);
    size_t TableCount() const { return m_Tables.size(); }
    const std::string& ActiveLocale() const { return m_Locale; }
    void SetActiveLocale(std::string locale) { m_Locale = std::move(locale); }

private:
    std::vector<StringTable*> m_Tables;
    std::string m_Locale = "en";
};

// A CSV table: the header row names the columns, every further non-empty row is one record.
struct DataTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    // False (and the table unchanged) when the text has no header row.
    bool ParseCsv(std::string_view text);
};

class DataTableRegistry {
public:
    static DataTableRegistry& Instance();
    // Loads every ".csv" file of the folder as a table named after the file's stem; returns how
    // many loaded. A missing folder loads none.
    int LoadDirectory(const std::string& directory);
    DataTable* Find(std::string_view name);
    DataTable& GetOrAdd(std::string_view name);
    size_t Count() const { return m_Tables.size(); }
    void Clear() { m_Tables.clear(); }

private:
    std::map<std::string, DataTable, std::less<>> m_Tables;
};

} // namespace nyra::app
