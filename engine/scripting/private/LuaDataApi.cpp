// The data functions of `nyra`: JSON data-table and curve files read and cached here, the
// engine's registry of CSV tables, experiments, and console lines from an allow-list.
#include "scripting/private/LuaApi.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/Console.h"
#include "core/ContentCommands.h"
#include "core/ContentNumbers.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "gameplay/DataTable.h"
#include "gameplay/Experiments.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptDataFiles.h"
#include "scripting/private/LuaBindingState.h"

namespace nyra::scripting {
namespace {

// One mutex guards both maps. An entry is added once and then neither replaced nor erased, so a
// pointer handed out by LookUp stays usable after the lock is released. A null entry records a
// path that could not be found or read.
struct DataCaches {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<DataTableFile>> tables;
    std::unordered_map<std::string, std::unique_ptr<CurveAsset>> curves;
};

DataCaches& Caches() {
    static DataCaches caches;
    return caches;
}

// The cached file of a path, reading it on first use. Null for a path that failed (logged
// once); false with `error` set for a file whose inner structure does not fit (not cached, so
// a fixed file is read again).
template <typename File, typename Parse>
bool LookUp(std::unordered_map<std::string, std::unique_ptr<File>>& cache, const std::string& path, const char* kind,
            Parse parse, const File*& out, std::string& error) {
    // A hit on a null entry also returns true, with `out` null, so callers must test the pointer
    // as well as the result. The caller holds the cache mutex throughout, including the file read.
    if (const auto it = cache.find(path); it != cache.end()) {
        out = it->second.get();
        return true;
    }
    const char* failure = nullptr;
    std::unique_ptr<File> file;
    // The file system refuses absolute and climbing paths with its own line; that is "not found".
    const std::optional<std::vector<uint8_t>> bytes = core::VirtualFileSystem::Get().ReadFile(path);
    if (!bytes) {
        failure = "not found";
    } else {
        file = std::make_unique<File>();
        // The view borrows from `bytes`, which has to outlive the parse.
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        const core::ContentNumberScope numbers(LogAsset, kind, path);
        switch (parse(text, *file, error)) {
        case DataFileStatus::Ok: break;
        case DataFileStatus::NotReadable: failure = "not readable"; file.reset(); break;
        case DataFileStatus::BadStructure:
            // The parser's own message becomes the tail, giving text such as "Curve a/b: detail".
            // Returning here skips the store below, so each later call reads the file and warns
            // again.
            error = std::string(kind) + " " + path + ": " + error;
            LogAsset.Warn("{}", error);
            return false;
        }
    }
    if (failure) LogAsset.Warn("{} {}: {}", kind, path, failure);
    // Taken before the move, because `file` is empty afterwards. The object itself stays where it
    // is on the heap.
    out = file.get();
    cache[path] = std::move(file);
    return true;
}

void PushCell(lua_State* L, const DataTableFile::Cell& cell) {
    std::visit(
        [L](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // The last branch takes whatever alternative remains and pushes it as a boolean, so a
            // new cell type needs its own branch ahead of it. Strings go with their length, which
            // keeps embedded zero bytes.
            if constexpr (std::is_same_v<T, std::string>) lua_pushlstring(L, value.data(), value.size());
            else if constexpr (std::is_same_v<T, int32_t>) lua_pushinteger(L, value);
            else if constexpr (std::is_same_v<T, float>) lua_pushnumber(L, value);
            else lua_pushboolean(L, value);
        },
        cell);
}

// The registry row of arguments 1 (table) and 2 (row); null when either is missing.
const DataRow* RowArg(lua_State* L) {
    // A missing or non-string argument raises a Lua error here (numbers are converted), so null
    // only ever means that the names were valid but not found.
    const char* tableName = luaL_checkstring(L, 1);
    const char* rowName = luaL_checkstring(L, 2);
    const DataTable* table = DataTableRegistry::Instance().Find(tableName);
    if (!table) return nullptr;
    const auto it = table->rows.find(rowName);
    return it == table->rows.end() ? nullptr : &it->second;
}

// What a script may run: the built-in patterns and the project's, never what content may not
// run (core/ContentCommands.h), whatever a project adds.
constexpr const char* kExecAllowed[] = {"r.*", "stat.*", "loc", "datatable", "seq.*", "experiment"};

bool ExecAllowed(std::string_view name) {
    // Must come before both lists: a project pattern that matches a refused command would
    // otherwise let it through.
    if (core::IsRefusedToContent(name)) return false;
    for (const char* allowed : kExecAllowed)
        if (core::MatchesCommandPattern(name, allowed)) return true;
    const std::vector<std::string>& extra = Bindings().execAllowExtra;
    return std::any_of(extra.begin(), extra.end(),
                       [&](const std::string& p) { return core::MatchesCommandPattern(name, p); });
}

} // namespace

// Replaces the project's earlier patterns instead of adding to them; the built-in ones stay in
// force.
void SetExecAllowList(std::vector<std::string> extra) { Bindings().execAllowExtra = std::move(extra); }

int lua_nyra_dataTable(lua_State* L) {
    const std::string path = luaL_checkstring(L, 1);
    const DataTableFile* table = nullptr;
    std::string error;
    bool ok = false;
    {
        DataCaches& caches = Caches();
        // The block ends before anything below can raise, since a Lua error leaves the function
        // and must not do so with the mutex held.
        const std::lock_guard lock(caches.mutex);
        ok = LookUp(caches.tables, path, "Data table", ParseDataTableFile, table, error);
    }
    if (!ok) return luaL_error(L, "%s", error.c_str());
    if (!table) {
        lua_pushnil(L);
        return 1;
    }
    // Builds a fresh table on each call, shaped result[row][column], so a script that edits its
    // copy leaves the cached file untouched. The sizes are only allocation hints. If two rows
    // share a name, the later one wins.
    lua_createtable(L, 0, static_cast<int>(table->rows.size()));
    for (const DataTableFile::Row& row : table->rows) {
        lua_pushlstring(L, row.name.data(), row.name.size());
        lua_createtable(L, 0, static_cast<int>(table->columns.size()));
        // Bounded by both lengths: with three columns and a row of two cells, the third column is
        // simply absent and reads as nil.
        for (size_t j = 0; j < table->columns.size() && j < row.cells.size(); ++j) {
            const std::string& column = table->columns[j].name;
            lua_pushlstring(L, column.data(), column.size());
            PushCell(L, row.cells[j]);
            // The stack holds table, key, value at this point, so the table is at -3; the call
            // pops the key and value.
            lua_rawset(L, -3);
        }
        lua_rawset(L, -3);
    }
    return 1;
}

int lua_nyra_evalCurve(lua_State* L) {
    const std::string path = luaL_checkstring(L, 1);
    const CurveAsset* curves = nullptr;
    std::string error;
    bool ok = false;
    {
        DataCaches& caches = Caches();
        const std::lock_guard lock(caches.mutex);
        ok = LookUp(caches.curves, path, "Curve", ParseCurveFile, curves, error);
    }
    if (!ok) return luaL_error(L, "%s", error.c_str());
    // Read after the lock is gone because a bad argument raises. The file is looked up first, so a
    // structural error in it is reported ahead of a bad time.
    const auto time = static_cast<float>(luaL_checknumber(L, 2));
    const std::string name = luaL_optstring(L, 3, "");
    // A curve file that could not be found or read evaluates to 0 instead of raising.
    lua_pushnumber(L, curves ? curves->Evaluate(time, name) : 0.0f);
    return 1;
}

int lua_nyra_dataTableHas(lua_State* L) {
    // Asks the registry, not the file cache that lua_nyra_dataTable fills.
    lua_pushboolean(L, DataTableRegistry::Instance().Find(luaL_checkstring(L, 1)) != nullptr);
    return 1;
}

int lua_nyra_dataTableGetFloat(lua_State* L) {
    const DataRow* row = RowArg(L);
    const char* column = luaL_checkstring(L, 3);
    // The fallback is narrowed to float, so 0.1 comes back to Lua as roughly 0.100000001. It is
    // used directly when the table or row is missing, and passed on to the row for the column
    // lookup otherwise.
    const auto fallback = static_cast<float>(luaL_optnumber(L, 4, 0.0));
    lua_pushnumber(L, row ? row->GetFloat(column, fallback) : fallback);
    return 1;
}

int lua_nyra_dataTableGetInt(lua_State* L) {
    const DataRow* row = RowArg(L);
    const char* column = luaL_checkstring(L, 3);
    const double requested = luaL_optnumber(L, 4, 0.0);
    // Truncates toward zero, then clamps before the cast, since converting an out-of-range double
    // is undefined: -2.7 becomes -2 and 3e9 becomes 2147483647.
    const auto fallback = static_cast<int32_t>(
        std::clamp(std::trunc(requested), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
    lua_pushinteger(L, row ? row->GetInt(column, fallback) : fallback);
    return 1;
}

int lua_nyra_dataTableGetBool(lua_State* L) {
    const DataRow* row = RowArg(L);
    const char* column = luaL_checkstring(L, 3);
    // Lua truthiness applies: an omitted or nil fallback is false, while 0 counts as true.
    const bool fallback = lua_toboolean(L, 4) != 0;
    lua_pushboolean(L, row ? row->GetBool(column, fallback) : fallback);
    return 1;
}

int lua_nyra_dataTableGetString(lua_State* L) {
    const DataRow* row = RowArg(L);
    const char* column = luaL_checkstring(L, 3);
    std::string fallback = luaL_optstring(L, 4, "");
    const std::string text = row ? row->GetString(column, fallback) : fallback;
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int lua_nyra_experimentVariant(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const std::string fallback = luaL_optstring(L, 2, "");
    // The script's second argument is returned when the registry has no variant to give for this
    // name.
    const std::string variant = ExperimentRegistry::Instance().GetVariant(name).value_or(fallback);
    lua_pushlstring(L, variant.data(), variant.size());
    return 1;
}

int lua_nyra_exec(lua_State* L) {
    size_t length = 0;
    const char* line = luaL_checklstring(L, 1, &length);
    const std::string_view text(line, length);
    std::string name;
    std::vector<std::string> args;
    // Tokenized only to get the name for the permission check; Execute receives the whole original
    // line. A line without a command name does nothing and returns an empty string.
    core::ConsoleSystem::Tokenize(text, name, args);
    std::string reply;
    if (!name.empty()) {
        if (ExecAllowed(name)) {
            reply = core::ConsoleSystem::Get().Execute(text, core::FileOrigin::Content);
        } else {
            // A refusal comes back as the reply text and is logged, not raised, so the script
            // carries on.
            reply = "exec: '" + name + "' is not allowed from scripts";
            LogScripting.Warn("{}", reply);
        }
    }
    lua_pushlstring(L, reply.data(), reply.size());
    return 1;
}

} // namespace nyra::scripting
