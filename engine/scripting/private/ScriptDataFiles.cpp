/*
 * Turns JSON text into data tables and curves. Both parsers clear their output, parse without
 * exceptions, and then walk the document, passing members through helpers that separate an absent
 * member, which gets a default, from one of the wrong type, which ends the parse with BadStructure
 * and a message. Text that is not a JSON object with the expected top-level member gives
 * NotReadable and leaves the error string as it was.
 */
#include "scripting/ScriptDataFiles.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"

namespace nyra::scripting {
namespace {

using Json = nlohmann::json;

// A JSON number as an i32, fractions dropped and the range clamped (a plain cast of a double
// outside it is undefined).
int32_t ToInt32(const Json& value) {
    if (value.is_number_integer()) {
        // An unsigned value is capped before the cast to int64_t, because one of 2^63 or more
        // would turn negative there and clamp to the wrong end. 3000000000 becomes 2147483647.
        const int64_t n = value.is_number_unsigned()
                              ? static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT32_MAX))
                              : value.get<int64_t>();
        return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
    }
    // Truncation goes toward zero, so -2.7 becomes -2, and 1e10 clamps to 2147483647.
    const double d = std::trunc(value.get<double>());
    return static_cast<int32_t>(std::clamp(d, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// A string member (absent: ""); false for another type.
bool StringMember(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    // An absent member leaves out untouched, so the empty default relies on the caller passing a
    // fresh string.
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A number member clamped to [0, limit] (absent: fallback); false for another type.
bool SmallUnsignedMember(const Json& object, const char* key, uint8_t limit, uint8_t fallback, uint8_t& out) {
    out = fallback;
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_number()) return false;
    // The clamp must come before the narrowing cast, which would wrap 256 to 0. With a limit of 3,
    // 256 becomes 3 and -1 becomes 0.
    out = static_cast<uint8_t>(std::clamp<int32_t>(ToInt32(*it), 0, limit));
    return true;
}

// An absent member reads as 0 and succeeds; only a member of another type returns false.
bool FloatMember(const Json& object, const char* key, float& out) {
    out = 0.0f;
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_number()) return false;
    // A number beyond the float range reads as 0 (core/ContentNumbers.h).
    core::ContentFloat(it->get<double>(), out, key);
    return true;
}

// A missing cell (null) or one whose JSON type doesn't fit the column gives the column type's
// default instead of an error: the string "5" in a type 1 column reads as 0. The result's C++ type
// always follows the column, not the cell.
DataTableFile::Cell ConvertCell(const Json* cell, uint8_t type) {
    switch (type) {
    case 1: return cell && cell->is_number() ? ToInt32(*cell) : 0;
    case 2: return cell && cell->is_number() ? core::ContentFloatOr(cell->get<double>(), 0.0f, "cell") : 0.0f;
    case 3: return cell && cell->is_boolean() ? cell->get<bool>() : false;
    default: return cell && cell->is_string() ? cell->get<std::string>() : std::string();
    }
}

// Sets the message and returns the status together, so a parser can leave in one statement. What
// was parsed before the fault stays in the output, so callers must check the status.
DataFileStatus Bad(std::string& error, std::string text) {
    error = std::move(text);
    return DataFileStatus::BadStructure;
}

} // namespace

DataFileStatus ParseDataTableFile(std::string_view text, DataTableFile& table, std::string& error) {
    table = {};
    // The last argument turns exceptions off: malformed text gives a discarded value, which fails
    // the is_object test below.
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!document.is_object() || !document.contains("columns")) return DataFileStatus::NotReadable;
    const Json& columns = document["columns"];
    if (!columns.is_array()) return Bad(error, "\"columns\" is not an array");
    for (const Json& entry : columns) {
        if (!entry.is_object()) return Bad(error, "a column is not an object");
        DataTableFile::Column column;
        if (!StringMember(entry, "name", column.name)) return Bad(error, "a column name is not a string");
        if (!SmallUnsignedMember(entry, "type", 3, 0, column.type)) return Bad(error, "a column type is not a number");
        table.columns.push_back(std::move(column));
    }
    const auto rows = document.find("rows");
    if (rows == document.end()) return DataFileStatus::Ok;
    if (!rows->is_array()) return Bad(error, "\"rows\" is not an array");
    for (const Json& entry : *rows) {
        if (!entry.is_object()) return Bad(error, "a row is not an object");
        DataTableFile::Row row;
        if (!StringMember(entry, "name", row.name)) return Bad(error, "a row name is not a string");
        const auto cells = entry.find("cells");
        if (cells != entry.end() && !cells->is_array()) return Bad(error, "the cells of row '" + row.name + "' are not an array");
        // The columns set the width of a row, so each row gets exactly one cell per column. With
        // three columns, a row of one cell is filled up with two defaults, and a fourth cell would
        // be ignored.
        for (size_t j = 0; j < table.columns.size(); ++j) {
            const Json* cell = cells != entry.end() && j < cells->size() ? &(*cells)[j] : nullptr;
            row.cells.push_back(ConvertCell(cell, table.columns[j].type));
        }
        table.rows.push_back(std::move(row));
    }
    return DataFileStatus::Ok;
}

DataFileStatus ParseCurveFile(std::string_view text, CurveAsset& asset, std::string& error) {
    asset = {};
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!document.is_object() || !document.contains("curves")) return DataFileStatus::NotReadable;
    const Json& curves = document["curves"];
    if (!curves.is_array()) return Bad(error, "\"curves\" is not an array");
    for (const Json& entry : curves) {
        if (!entry.is_object()) return Bad(error, "a curve is not an object");
        Curve curve;
        if (!StringMember(entry, "name", curve.name)) return Bad(error, "a curve name is not a string");
        if (const auto keys = entry.find("keys"); keys != entry.end()) {
            if (!keys->is_array()) return Bad(error, "the keys of curve '" + curve.name + "' are not an array");
            for (const Json& k : *keys) {
                if (!k.is_object()) return Bad(error, "a key of curve '" + curve.name + "' is not an object");
                CurveKey key;
                // An absent "interp" also reads as 2; a number outside 0 to 2 is clamped, which
                // keeps the cast below within that range.
                uint8_t interp = 2;
                if (!FloatMember(k, "time", key.time) || !FloatMember(k, "value", key.value) ||
                    !FloatMember(k, "in", key.in) || !FloatMember(k, "out", key.out) ||
                    !SmallUnsignedMember(k, "interp", 2, 2, interp))
                    return Bad(error, "a key of curve '" + curve.name + "' holds a field that is not a number");
                key.interp = static_cast<CurveInterp>(interp);
                curve.keys.push_back(key);
            }
        }
        // Keys may come in any order in the file. The stable sort keeps keys of equal time in file
        // order.
        std::stable_sort(curve.keys.begin(), curve.keys.end(),
                         [](const CurveKey& a, const CurveKey& b) { return a.time < b.time; });
        asset.curves.push_back(std::move(curve));
    }
    return DataFileStatus::Ok;
}

} // namespace nyra::scripting
