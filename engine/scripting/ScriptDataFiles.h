// The JSON data-table and curve files scripts read with nyra.dataTable and nyra.evalCurve.
//
//   {"columns": [{"name": "hp", "type": 1}, {"name": "tag"}],
//    "rows": [{"name": "orc", "cells": [12, "green"]}]}
//   {"curves": [{"name": "speed", "keys": [{"time": 0, "value": 0, "interp": 0}]}]}
//
// Column types: 0 string, 1 integer, 2 number, 3 boolean (above 3 reads as 3). A cell of
// another JSON type takes its column's neutral value; a missing cell too. Curve keys are
// sorted by time; "interp" 0 linear, 1 constant, 2 cubic (the default; above 2 reads as 2).
// Pure functions; any thread; never throw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gameplay/Curve.h"

namespace nyra::scripting {

struct DataTableFile {
    struct Column {
        std::string name;
        uint8_t type = 0;
    };
    // The alternative follows the column type: string, integer, number, boolean.
    using Cell = std::variant<std::string, int32_t, float, bool>;
    struct Row {
        std::string name;
        std::vector<Cell> cells; // one per column
    };
    std::vector<Column> columns;
    std::vector<Row> rows;
};

enum class DataFileStatus : uint8_t {
    Ok,
    NotReadable,  // not JSON, not an object, or without the "columns" / "curves" key
    BadStructure, // the outer shape fits but an inner part does not; `error` says which
};

DataFileStatus ParseDataTableFile(std::string_view text, DataTableFile& table, std::string& error);
DataFileStatus ParseCurveFile(std::string_view text, CurveAsset& curves, std::string& error);

} // namespace nyra::scripting
