// Feeds arbitrary text to the data-table, string-table and curve readers. None may crash; a
// parsed table must hold only rows that the text names and answer every lookup.
#include <cstdint>
#include <string>
#include <string_view>

#include "gameplay/Curve.h"
#include "gameplay/DataTable.h"
#include "gameplay/Localization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    nyra::DataTable table;
    if (table.ParseCsv(text)) {
        if (table.columns.empty()) __builtin_trap();
        for (const auto& [key, row] : table.rows) {
            if (row.key != key) __builtin_trap();
            for (const std::string& column : table.columns) {
                (void)row.GetFloat(column, 0.0f);
                (void)row.GetInt(column, 0);
                (void)row.GetBool(column, false);
                (void)row.GetString(column, "");
            }
        }
    }

    nyra::StringTable strings;
    if (nyra::ParseStringTableJson(text, "fuzz.json", "Fuzz", strings)) {
        for (const std::string& key : strings.Keys()) {
            for (const std::string& locale : strings.Locales()) (void)strings.Lookup(key, locale);
        }
    }

    if (auto curves = nyra::ParseCurveAssetText(text)) {
        for (float t : {-1.0f, 0.0f, 0.5f, 1.0f, 1e30f}) (void)curves->Evaluate(t, "");
    }
    return 0;
}
