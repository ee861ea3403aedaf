/*
 * Comma-separated text becomes tables of typed cells, found by row key and column name. Loading
 * runs from LoadDirectory through LoadFile and LoadText to ParseCsv, which types each cell as it
 * is read; the getters of DataRow then answer a fallback when the stored type does not suit. The
 * process-wide registry holds the tables by name, and the console command reads from it. Nothing
 * here locks, so loading must not overlap with lookups from another thread.
 */
#include "gameplay/DataTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/Console.h"
#include "core/Files.h"
#include "core/Log.h"

namespace nyra {
namespace fs = std::filesystem;

namespace {

// Splits off the next line; `rest` moves past its line feed. One carriage return before the
// line feed (or at the very end of the text) belongs to the ending, not the line.
std::string_view NextLine(std::string_view& rest) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // This also turns a line holding only a carriage return into an empty one, which ParseCsv
    // skips.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Gives at least one field, even for an empty line, so callers may read fields[0]. "a,,b" gives
// three fields, the middle one empty. Quotes have no meaning here: a comma inside them still
// splits. The views point into the caller's text.
std::vector<std::string_view> SplitCommas(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

} // namespace

// The type comes from the text alone, cell by cell: exact "true" or "false", then a float if there
// is a dot, then an integer, else the text itself. So "2" is an integer and "2.0" a float, even in
// the same column. An empty cell becomes an empty string.
DataCell ParseDataCell(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    // strtof and strtol need a terminated string; cells are short.
    const std::string owned(text);
    const char* begin = owned.c_str();
    char* end = nullptr;
    if (!owned.empty() && owned.find('.') != std::string::npos) {
        // strtof sets errno only on an error, so a value left over from an earlier call would look
        // like a range error.
        errno = 0;
        const float value = std::strtof(begin, &end);
        if (end != begin && errno != ERANGE) return value;
        return owned;
    }
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // Both range tests are needed because long is 32 bits wide on some platforms and 64 on others.
    // "3000000000" fails one or the other and stays text.
    if (end != begin && errno != ERANGE && value >= INT32_MIN && value <= INT32_MAX) return static_cast<int32_t>(value);
    return owned;
}

const DataCell* DataRow::Find(std::string_view column) const {
    auto it = cells.find(std::string(column));
    return it == cells.end() ? nullptr : &it->second;
}

// Integers are accepted too, since a cell written "2" in a column of fractions is stored as an
// integer.
float DataRow::GetFloat(std::string_view column, float fallback) const {
    const DataCell* cell = Find(column);
    if (!cell) return fallback;
    if (const float* f = std::get_if<float>(cell)) return *f;
    if (const int32_t* i = std::get_if<int32_t>(cell)) return static_cast<float>(*i);
    return fallback;
}

// Floats are not converted: a cell written "2.0" gives the fallback.
int32_t DataRow::GetInt(std::string_view column, int32_t fallback) const {
    const DataCell* cell = Find(column);
    const int32_t* i = cell ? std::get_if<int32_t>(cell) : nullptr;
    return i ? *i : fallback;
}

bool DataRow::GetBool(std::string_view column, bool fallback) const {
    const DataCell* cell = Find(column);
    const bool* b = cell ? std::get_if<bool>(cell) : nullptr;
    return b ? *b : fallback;
}

// The fallback covers a missing column and cells typed as a number or bool; an empty cell is a
// string and returns "".
std::string DataRow::GetString(std::string_view column, std::string fallback) const {
    const DataCell* cell = Find(column);
    const std::string* s = cell ? std::get_if<std::string>(cell) : nullptr;
    return s ? *s : fallback;
}

// Fails only when the text is empty or its first line is; a header without rows succeeds. The
// columns are replaced, but rows already in the table stay unless their key comes again, so a
// clean load needs a fresh table, as LoadText uses.
bool DataTable::ParseCsv(std::string_view text) {
    if (text.empty()) return false;
    std::string_view rest = text;
    const std::string_view headerLine = NextLine(rest);
    if (headerLine.empty()) return false;
    std::vector<std::string_view> header = SplitCommas(headerLine);
    // A comma at the very end of the header names no column.
    if (header.size() > 1 && header.back().empty()) header.pop_back();

    columns.assign(header.begin(), header.end());
    while (!rest.empty()) {
        const std::string_view line = NextLine(rest);
        if (line.empty()) continue;
        const std::vector<std::string_view> fields = SplitCommas(line);
        DataRow row;
        row.key = std::string(fields[0]);
        // Starts at 1 because the first column holds the row key, which goes to row.key and not
        // into the cells. With the header "id,hp,name", the line "orc,30" gives hp = 30 and name =
        // "". Fields beyond the header are dropped.
        for (size_t c = 1; c < columns.size(); ++c) {
            const std::string_view cell = c < fields.size() ? fields[c] : std::string_view();
            row.cells[columns[c]] = ParseDataCell(cell);
        }
        std::string key = row.key;
        // A key that appears twice keeps only its last row; the cells of the two are not merged.
        rows[std::move(key)] = std::move(row);
    }
    return true;
}

const DataRow* DataTable::FindRow(std::string_view key) const {
    auto it = rows.find(std::string(key));
    return it == rows.end() ? nullptr : &it->second;
}

DataTableRegistry& DataTableRegistry::Instance() {
    static DataTableRegistry registry;
    return registry;
}

DataTable* DataTableRegistry::Find(std::string_view name) {
    auto it = m_Tables.find(std::string(name));
    return it == m_Tables.end() ? nullptr : &it->second;
}

DataTable& DataTableRegistry::GetOrAdd(std::string_view name) {
    // An existing table comes back as it is; only a new one is given its name.
    auto [it, added] = m_Tables.try_emplace(std::string(name));
    if (added) it->second.name = std::string(name);
    return it->second;
}

bool DataTableRegistry::LoadFile(std::string_view name, const std::string& path) {
    const std::optional<std::string> text = core::ReadWholeFile(path);
    if (!text) {
        LogGameplay.Warn("Data table '{}' could not be read from {}; skipped", name, path);
        return false;
    }
    return LoadText(name, *text, path);
}

bool DataTableRegistry::LoadText(std::string_view name, std::string_view text, std::string_view origin) {
    // Parsed into a local table first, so a failed reload leaves the registered table of that name
    // intact. A successful one replaces its contents, after which row pointers taken from the old
    // table must not be used.
    DataTable table;
    table.name = std::string(name);
    if (!table.ParseCsv(text)) {
        LogGameplay.Warn("Data table '{}' in {} has no header row; skipped", name, origin);
        return false;
    }
    m_Tables[table.name] = std::move(table);
    return true;
}

int DataTableRegistry::LoadDirectory(const std::string& directory) {
    std::error_code ec;
    // The error_code overloads report instead of throwing; a missing folder counts as 0 tables
    // without a warning.
    if (!fs::is_directory(directory, ec)) return 0;
    // Sorted, so that two files whose stems collide load in the same order on every machine.
    std::vector<fs::path> files;
    fs::directory_iterator it(directory, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        // The match is case-sensitive, and subfolders are not entered.
        if (it->path().extension() == ".csv") files.push_back(it->path());
    }
    // An error partway only warns: the files collected up to then are still loaded.
    if (ec) LogGameplay.Warn("Data table folder {} could not be listed: {}", directory, ec.message());
    std::sort(files.begin(), files.end());
    int loaded = 0;
    for (const fs::path& file : files) {
        // The table is named after the file without its extension, so "weapons.csv" becomes
        // "weapons". A file that fails has already been warned about and is just not counted.
        if (LoadFile(file.stem().string(), file.string())) ++loaded;
    }
    return loaded;
}

std::vector<std::string> DataTableRegistry::Names() const {
    std::vector<std::string> names;
    names.reserve(m_Tables.size());
    for (const auto& [name, table] : m_Tables) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// No verb, or one that is neither "dump" nor "get", falls through to the list of tables.
std::string RunDataTableCommand(const std::vector<std::string>& args) {
    DataTableRegistry& registry = DataTableRegistry::Instance();
    const std::string verb = args.empty() ? std::string() : args[0];
    if (verb == "dump") {
        if (args.size() < 2) return "usage: datatable dump <name>";
        const DataTable* table = registry.Find(args[1]);
        if (!table) return "no such table: " + args[1];
        std::string reply = "table '" + args[1] + "' columns:";
        for (const std::string& column : table->columns) reply += " " + column;
        reply += "\nrows:";
        // Sorted: the hash map's order would change between builds.
        std::vector<std::string> keys;
        for (const auto& [key, row] : table->rows) keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        for (const std::string& key : keys) reply += " " + key;
        return reply;
    }
    if (verb == "get") {
        if (args.size() < 4) return "usage: datatable get <name> <row> <col>";
        const DataTable* table = registry.Find(args[1]);
        if (!table) return "no such table: " + args[1];
        const DataRow* row = table->FindRow(args[2]);
        if (!row) return "no such row: " + args[2];
        const std::string prefix = args[1] + "[" + args[2] + "]." + args[3] + " = ";
        // Only non-empty text is printed as such. Anything else is shown through all three
        // getters: 30 prints "30 (i=30, b=0)" and true prints "0 (i=0, b=1)". An empty cell or an
        // unknown column prints zeros.
        const std::string text = row->GetString(args[3], "");
        if (!text.empty()) return prefix + text;
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "%g (i=%d, b=%d)", static_cast<double>(row->GetFloat(args[3], 0.0f)),
                      row->GetInt(args[3], 0), row->GetBool(args[3], false) ? 1 : 0);
        return prefix + buffer;
    }
    if (registry.Count() == 0) return "no data tables registered";
    std::string reply = "data tables:\n";
    for (const std::string& name : registry.Names()) {
        // Find cannot return null here, as the name was just listed by the same registry.
        reply += "  " + name + ": " + std::to_string(registry.Find(name)->rows.size()) + " rows\n";
    }
    return reply;
}

void RegisterDataTableCommand() {
    // The handler looks the registry up on each call, so tables loaded after registration are seen
    // too.
    core::ConsoleSystem::Get().RegisterCommand(
        "datatable", "Inspect runtime data tables. Usage: datatable | dump <name> | get <name> <row> <col>",
        [](const std::vector<std::string>& args) { return RunDataTableCommand(args); });
}

} // namespace nyra
