// Feeds arbitrary bytes to the reader of the JSON data-table files scripts read: it must never
// throw or crash, and a table it accepts has one cell per column in every row.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scripting/ScriptDataFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nyra::scripting::DataTableFile table;
    std::string error;
    const auto status =
        nyra::scripting::ParseDataTableFile(std::string_view(reinterpret_cast<const char*>(data), size), table, error);
    if (status == nyra::scripting::DataFileStatus::Ok) {
        for (const auto& row : table.rows)
            if (row.cells.size() != table.columns.size()) std::abort();
    }
    return 0;
}
