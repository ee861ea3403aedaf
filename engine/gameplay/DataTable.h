// Data tables: tuning data as comma-separated text, a header row of column names and one row
// per record keyed by its first cell, with cells typed when the text is parsed.
//
//   DataTableRegistry& tables = DataTableRegistry::Instance();
//   tables.LoadDirectory(GetExecutableDir() + "/Data/Tables");
//   float damage = tables.Find("weapons")->FindRow("rifle")->GetFloat("damage", 0.0f);
//
// The format: bytes as they are, no quoting or escaping (every comma separates), lines end
// with "\n" and one "\r" before it is dropped, empty lines are skipped. A cell is the bool
// "true"/"false", a float when it holds a "." and starts with a number ("1.5kg" is 1.5), an
// integer when it starts with one ("12abc" is 12), else its text. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace nyra {

// The variant index is the cell's tag: 0 float, 1 integer, 2 bool, 3 string.
using DataCell = std::variant<float, int32_t, bool, std::string>;

// Types one cell's text as the format above says.
DataCell ParseDataCell(std::string_view text);

struct DataRow {
    std::string key;
    std::unordered_map<std::string, DataCell> cells;

    // Each gives the default when the column is missing or holds another type; GetFloat also
    // takes an integer cell.
    float GetFloat(std::string_view column, float fallback) const;
    int32_t GetInt(std::string_view column, int32_t fallback) const;
    bool GetBool(std::string_view column, bool fallback) const;
    std::string GetString(std::string_view column, std::string fallback) const;

private:
    const DataCell* Find(std::string_view column) const;
};

struct DataTable {
    std::string name;
    std::vector<std::string> columns; // header order, key column included
    std::unordered_map<std::string, DataRow> rows;

    // Merges the text's rows into the table (a row with an existing key replaces it) and
    // replaces the columns. False, with the table unchanged, for empty text or an empty header.
    bool ParseCsv(std::string_view text);
    // Null when there is no such row.
    const DataRow* FindRow(std::string_view key) const;
};

class DataTableRegistry {
public:
    // The process-wide registry, created on first use.
    static DataTableRegistry& Instance();

    DataTable* Find(std::string_view name);
    DataTable& GetOrAdd(std::string_view name);
    // Reads the file from disk (not through the virtual file system) and stores it as the table
    // `name`, replacing a table of that name whole. False, with one Gameplay warning and the
    // registry unchanged, when the file cannot be read or has no header row.
    bool LoadFile(std::string_view name, const std::string& path);
    // The same for text already in memory; `origin` only names it in the warning.
    bool LoadText(std::string_view name, std::string_view text, std::string_view origin);
    // Loads every "*.csv" file directly in the folder (exact, lower-case extension) as the
    // table named after its stem; returns how many loaded. A missing folder loads none.
    int LoadDirectory(const std::string& directory);
    // Table names in ascending byte order.
    std::vector<std::string> Names() const;
    size_t Count() const { return m_Tables.size(); }

    // Tests only: forget every table.
    void ClearForTests() { m_Tables.clear(); }

private:
    std::unordered_map<std::string, DataTable> m_Tables;
};

// The built-in "weapons" table, used when no file provides one.
inline constexpr std::string_view kBuiltinWeaponsCsv =
    "key,damage,range,automatic\n"
    "pistol,15.0,25.0,false\n"
    "rifle,28.0,80.0,true\n"
    "shotgun,60.0,12.0,false\n";

// Registers the console command "datatable" over DataTableRegistry::Instance().
void RegisterDataTableCommand();
// The reply of "datatable" for its argument words (the command's handler).
std::string RunDataTableCommand(const std::vector<std::string>& args);

} // namespace nyra
