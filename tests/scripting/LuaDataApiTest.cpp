// The data functions of `nyra`: JSON tables and curves read by the bindings, the registry of
// CSV tables, experiments and console lines. The file caches live for the process, so each
// test reads paths of its own.
#include <gtest/gtest.h>

#include "ScriptTestFixture.h"
#include "core/Console.h"
#include "gameplay/DataTable.h"

namespace nyra::scripting::test {
namespace {

using LuaDataApi = ScriptFixture;

// Cells belong to columns by position. Orc gives one cell for three columns, so its tag takes the
// empty value of its type.
TEST_F(LuaDataApi, ADataTableFileBecomesRowsOfTypedCells) {
    // Column type 1 reads as an integer and drops the fraction, 12.9 becoming 12. The tag column
    // states no type and behaves as a string column.
    Write("orcs.json", R"({"columns": [{"name": "hp", "type": 1}, {"name": "tag"}, {"name": "fly", "type": 7}],
                            "rows": [{"name": "orc", "cells": [12.9]}, {"name": "bat", "cells": [1, 2, "yes"]}]})");
    EXPECT_EQ(Eval("nyra.dataTable('orcs.json').orc.hp"), "12");
    EXPECT_EQ(Eval("'[' .. nyra.dataTable('orcs.json').orc.tag .. ']'"), "[]");
    // Type 7 is a boolean column; a string cell there reads false, a number in a string column "".
    EXPECT_EQ(Eval("nyra.dataTable('orcs.json').bat.fly"), "false");
    EXPECT_EQ(Eval("'[' .. nyra.dataTable('orcs.json').bat.tag .. ']'"), "[]");
    // LuaJIT has no math.type, so the expression falls through to hp. Under a Lua that has
    // math.type it would give 0 and the check would fail.
    EXPECT_EQ(Eval("math.type and 0 or nyra.dataTable('orcs.json').bat.hp"), "1");
}

TEST_F(LuaDataApi, FailedFilesWarnOnceAndAnswerNil) {
    Write("list.json", "[1, 2]");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Eval("nyra.dataTable('missing.json')"), "nil");
        EXPECT_EQ(Eval("nyra.dataTable('list.json')"), "nil");
        EXPECT_EQ(Eval("nyra.evalCurve('missing.curve.json', 1)"), "0");
    }
    // missing2.json was not asked for before, so its first failure is still to be logged. Five
    // calls must leave one line.
    log.Clear();
    ASSERT_TRUE(Run("for i = 1, 5 do assert(nyra.dataTable('missing2.json') == nil) end"));
    EXPECT_EQ(log.Count("[Asset] Data table missing2.json: not found"), 1u);
}

TEST_F(LuaDataApi, ArrayFileIsNotReadable) {
    // This is valid JSON, yet a data table needs an object at the top, so the message is "not
    // readable" and not "not found".
    Write("array.json", "[]");
    ASSERT_TRUE(Run("assert(nyra.dataTable('array.json') == nil)"));
    EXPECT_EQ(log.Count("[Asset] Data table array.json: not readable"), 1u);
}

TEST_F(LuaDataApi, CurveKeysAreSortedBeforeEvaluation) {
    // The keys stand in reverse order. Sorted, they run from (0, 0) to (1, 10), and interp 0 gives
    // the straight line between them, 5 at time 0.5.
    Write("ramp.json", R"({"curves": [{"name": "r", "keys": [{"time": 1, "value": 10, "interp": 0},
                                                           {"time": 0, "value": 0, "interp": 0}]}]})");
    EXPECT_EQ(Eval("nyra.evalCurve('ramp.json', 0.5)"), "5");
    // Outside the keys the nearest end key holds: -1 gives 0 and 3 gives 10. An unknown curve name
    // gives 0.
    EXPECT_EQ(Eval("nyra.evalCurve('ramp.json', -1)"), "0");
    EXPECT_EQ(Eval("nyra.evalCurve('ramp.json', 3, 'r')"), "10");
    EXPECT_EQ(Eval("nyra.evalCurve('ramp.json', 0.5, 'nope')"), "0");
}

// A wrong type below the top level raises an error, unlike a wrong root, which answers nil. The
// failure is not kept in the cache.
TEST_F(LuaDataApi, AnInnerPartOfTheWrongTypeIsALuaErrorAndIsReadAgainOnceFixed) {
    const struct {
        const char* file;
        const char* text;
        const char* call;
    } cases[] = {
        {"t1.json", R"({"columns": [{"name": 3}]})", "nyra.dataTable('t1.json')"},
        {"t2.json", R"({"columns": [{"type": "x"}]})", "nyra.dataTable('t2.json')"},
        {"t3.json", R"({"columns": [], "rows": [{"cells": 4}]})", "nyra.dataTable('t3.json')"},
        {"t4.json", R"({"columns": [7]})", "nyra.dataTable('t4.json')"},
        {"c1.json", R"({"curves": [{"keys": [{"time": "0"}]}]})", "nyra.evalCurve('c1.json', 0)"},
        {"c2.json", R"({"curves": [3]})", "nyra.evalCurve('c2.json', 0)"},
    };
    for (const auto& c : cases) {
        Write(c.file, c.text);
        EXPECT_FALSE(Run(c.call)) << c.text;
        EXPECT_NE(engine.GetLastError().find(c.file), std::string::npos) << engine.GetLastError();
    }
    // t1.json failed in the loop above, so reading 4 here shows that the path is parsed anew.
    Write("t1.json", R"({"columns": [{"name": "hp", "type": 1}], "rows": [{"name": "orc", "cells": [4]}]})");
    EXPECT_EQ(Eval("nyra.dataTable('t1.json').orc.hp"), "4");
}

TEST_F(LuaDataApi, RegistryGettersGiveTheDefaultForAnotherType) {
    DataTableRegistry& tables = DataTableRegistry::Instance();
    // The registry is one instance for the process, so it is emptied before and after to keep the
    // rows of one test out of another.
    tables.ClearForTests();
    ASSERT_TRUE(tables.LoadText("units", "name,hp,speed,boss,title\norc,3,1.5,true,Grunt\n", "test"));
    EXPECT_EQ(Eval("nyra.dataTableHas('units')"), "true");
    EXPECT_EQ(Eval("nyra.dataTableHas('nope')"), "false");
    // speed holds 1.5, and the integer getter gives the default 9 rather than cutting it to 1. The
    // other way is allowed: hp 3 reads as a float.
    EXPECT_EQ(Eval("nyra.dataTableGetInt('units', 'orc', 'speed', 9)"), "9");
    EXPECT_EQ(Eval("nyra.dataTableGetInt('units', 'orc', 'hp', 9)"), "3");
    EXPECT_EQ(Eval("nyra.dataTableGetFloat('units', 'orc', 'hp')"), "3");
    EXPECT_EQ(Eval("nyra.dataTableGetBool('units', 'orc', 'boss')"), "true");
    EXPECT_EQ(Eval("nyra.dataTableGetString('units', 'orc', 'title')"), "Grunt");
    EXPECT_EQ(Eval("nyra.dataTableGetString('units', 'elf', 'title', 'none')"), "none");
    EXPECT_EQ(Eval("nyra.experimentVariant('unknown', 'control')"), "control");
    tables.ClearForTests();
}

TEST_F(LuaDataApi, ExecRunsOnlyAllowedCommands) {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    int ran = 0;
    // The names to be refused are registered too, so a refusal comes from the allow list and not
    // from an unknown command.
    for (const char* name : {"stat.probe", "quit", "save", "dlc.mount", "net.status", "exec", "quest.start"})
        console.RegisterCommand(name, "test", [&ran](const std::vector<std::string>&) {
            ++ran;
            return std::string("ran");
        });
    EXPECT_EQ(Eval("nyra.exec('stat.probe')"), "ran");
    EXPECT_EQ(Eval("nyra.exec('')"), "");
    for (const char* name : {"quit", "save", "dlc.mount", "net.status", "exec", "quest.start"}) {
        log.Clear();
        EXPECT_EQ(Eval(std::string("nyra.exec('  ") + name + " x')"), std::string("exec: '") + name + "' is not allowed from scripts");
        EXPECT_EQ(log.Count("[Scripting] exec: '"), 1u) << name;
    }
    EXPECT_EQ(ran, 1);
    // A project may add its own commands, never the refused ones.
    SetExecAllowList({"quest.*", "quit"});
    EXPECT_EQ(Eval("nyra.exec('quest.start')"), "ran");
    EXPECT_EQ(Eval("nyra.exec('quit')"), "exec: 'quit' is not allowed from scripts");
    SetExecAllowList({});
    EXPECT_EQ(ran, 2);
}

} // namespace
} // namespace nyra::scripting::test
