/*
 * Covers the path from CSV text to typed cells, to rows found by key, to named tables in the
 * registry, and on to the replies of the datatable console command. ParseDataCell chooses a type
 * from the text of a cell, ParseCsv builds columns and rows, and the row getters return the
 * caller's default when a cell has another type or is absent. The registry is shared by the whole
 * process, so the tests that use it run in a fixture that clears it.
 */
#include "gameplay/DataTable.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Console.h"

namespace nyra {
namespace {

// One cell text and the value expected from it. The tag is the index in the DataCell variant: 0
// float, 1 int32_t, 2 bool, 3 string. Just the field that belongs to the tag is compared; the
// others are fillers.
struct CellCase {
    const char* text;
    size_t tag;
    float f;
    int32_t i;
    bool b;
    const char* s;
};

TEST(DataTable, TypesCellsFromTheirText) {
    // A dot makes a number a float, so "1e5" is read as an integer that stops at the e and gives
    // 1. Trailing letters are ignored after a number. Numbers out of range, such as 3000000000 for
    // an int32_t, stay strings, and so does "True", since just the exact text "true" is a bool.
    const CellCase cases[] = {
        {"true", 2, 0, 0, true, ""},       {"True", 3, 0, 0, false, "True"}, {" true", 3, 0, 0, false, " true"},
        {"1.5kg", 0, 1.5f, 0, false, ""},  {"1.", 0, 1.0f, 0, false, ""},    {".5", 0, 0.5f, 0, false, ""},
        {"12abc", 1, 0, 12, false, ""},    {"1e5", 1, 0, 1, false, ""},      {"-7", 1, 0, -7, false, ""},
        {"3000000000", 3, 0, 0, false, "3000000000"}, {"abc", 3, 0, 0, false, "abc"}, {"", 3, 0, 0, false, ""},
        {".", 3, 0, 0, false, "."},        {"1e999.", 3, 0, 0, false, "1e999."},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.text);
        const DataCell cell = ParseDataCell(c.text);
        ASSERT_EQ(cell.index(), c.tag);
        if (c.tag == 0) {
            EXPECT_FLOAT_EQ(std::get<float>(cell), c.f);
        } else if (c.tag == 1) {
            EXPECT_EQ(std::get<int32_t>(cell), c.i);
        } else if (c.tag == 2) {
            EXPECT_EQ(std::get<bool>(cell), c.b);
        } else {
            EXPECT_EQ(std::get<std::string>(cell), c.s);
        }
    }
}

TEST(DataTable, ParsesHeaderRowsAndLineEndings) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        size_t columns;
        size_t rows;
    };
    // An empty name after the last comma is dropped, while one between commas counts: "key,a," has
    // two columns, "key,,a" has three, and "," has one. Blank lines are skipped among the rows,
    // but a blank first line means there is no header and the parse fails.
    const Case cases[] = {
        {"empty text", "", false, 0, 0},
        {"empty header line", "\nk,1\n", false, 0, 0},
        {"trailing header comma adds no column", "key,a,\nk,1,2\n", true, 2, 1},
        {"empty column between commas", "key,,a\nk,1,2\n", true, 3, 1},
        {"lone comma header", ",\nk\n", true, 1, 1},
        {"crlf and blank lines", "key,a\r\n\r\nk,1\r\n\nj,2", true, 2, 2},
        {"header only", "key,a\n", true, 2, 0},
        {"quotes are not special", "key,a\n\"x,y\",1\n", true, 2, 1},
        {"binary junk", "\x01\x02,\xff\n\xfe,\x80\n", true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new table: a failed parse keeps the old contents, so a reused one
        // would show the counts of the case before.
        DataTable table;
        EXPECT_EQ(table.ParseCsv(c.text), c.ok);
        EXPECT_EQ(table.columns.size(), c.columns);
        EXPECT_EQ(table.rows.size(), c.rows);
    }
}

TEST(DataTable, DuplicateColumnsAndRowsAndShortRows) {
    DataTable table;
    ASSERT_TRUE(table.ParseCsv("key,a,a,b\nk,1,2\npistol,1,1,1\npistol,3,4\n"));
    const DataRow* k = table.FindRow("k");
    ASSERT_NE(k, nullptr);
    // The two columns named a share one cell, in which the later value wins, and b is filled in
    // although the row is short. The key itself is not among the cells.
    EXPECT_EQ(k->cells.size(), 2u);
    EXPECT_EQ(k->GetInt("a", 0), 2);
    const DataRow* pistol = table.FindRow("pistol");
    ASSERT_NE(pistol, nullptr);
    // The later row replaced the first whole; its missing cell is an empty string.
    EXPECT_EQ(pistol->GetInt("a", 0), 4);
    EXPECT_EQ(pistol->GetString("b", "x"), "");

    // A missing cell is stored as an empty string. GetInt on range therefore finds the wrong type
    // and returns the default 5, while GetString on automatic returns the stored empty text and
    // not its default. An integer cell can be read as a float, but not as a string.
    DataTable weapons;
    ASSERT_TRUE(weapons.ParseCsv("key,damage,range,automatic\nrifle,28\n"));
    const DataRow* rifle = weapons.FindRow("rifle");
    ASSERT_NE(rifle, nullptr);
    EXPECT_FLOAT_EQ(rifle->GetFloat("damage", 0.0f), 28.0f);
    EXPECT_EQ(rifle->GetInt("range", 5), 5);
    EXPECT_EQ(rifle->GetString("automatic", "x"), "");
    EXPECT_EQ(rifle->GetString("damage", "x"), "x");
    EXPECT_EQ(rifle->GetBool("missing", true), true);
}

TEST(DataTable, FailedParseLeavesTableUnchanged) {
    DataTable table;
    ASSERT_TRUE(table.ParseCsv("key,a\nk,1\n"));
    EXPECT_FALSE(table.ParseCsv(""));
    // The key column counts too, so the two are key and a.
    EXPECT_EQ(table.columns.size(), 2u);
    EXPECT_NE(table.FindRow("k"), nullptr);
}

// Clears the registry before and after each test, so that no table leaks in from earlier tests or
// out to later ones.
class DataTableRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { DataTableRegistry::Instance().ClearForTests(); }
    void TearDown() override { DataTableRegistry::Instance().ClearForTests(); }
};

TEST_F(DataTableRegistryTest, LoadsOnlyLowerCaseCsvFilesOfTheFolder) {
    test::TempDir dir;
    test::WriteTextFile(dir / "weapons.csv", "key,damage\nlaser,99\n");
    test::WriteTextFile(dir / "Loot.CSV", "key,a\nx,1\n");
    test::WriteTextFile(dir / "notes.txt", "key,a\nx,1\n");
    test::WriteTextFile(dir / "sub/inner.csv", "key,a\nx,1\n");
    test::WriteTextFile(dir / "empty.csv", "");
    test::LogCapture log;
    DataTableRegistry& registry = DataTableRegistry::Instance();
    // Of the five files just weapons.csv counts. The search does not enter subfolders and the
    // extension is case-sensitive; empty.csv is tried, but fails to parse, which is logged and not
    // counted.
    EXPECT_EQ(registry.LoadDirectory(dir.Path()), 1);
    EXPECT_EQ(registry.Names(), std::vector<std::string>{"weapons"});
    EXPECT_EQ(log.Count("[Gameplay] Data table 'empty'"), 1u);
    EXPECT_EQ(registry.LoadDirectory(dir / "missing"), 0);
}

TEST_F(DataTableRegistryTest, MalformedFileKeepsTheRegisteredTable) {
    test::TempDir dir;
    test::WriteTextFile(dir / "loot.csv", "\n\n");
    DataTableRegistry& registry = DataTableRegistry::Instance();
    // The table has to be registered first, so that the failing loads below have something they
    // could wrongly replace.
    ASSERT_TRUE(registry.LoadText("loot", "key,a\nx,1\n", "memory"));
    test::LogCapture log;
    EXPECT_FALSE(registry.LoadFile("loot", dir / "loot.csv"));
    EXPECT_EQ(log.Count("has no header row"), 1u);
    EXPECT_NE(registry.Find("loot")->FindRow("x"), nullptr);
    EXPECT_FALSE(registry.LoadFile("loot", dir / "absent.csv"));
    EXPECT_EQ(log.Count("could not be read"), 1u);
}

TEST_F(DataTableRegistryTest, ConsoleCommandReplies) {
    // This reply needs an empty registry, so it is checked before tables are added.
    EXPECT_EQ(RunDataTableCommand({}), "no data tables registered");
    DataTableRegistry& registry = DataTableRegistry::Instance();
    ASSERT_TRUE(registry.GetOrAdd("weapons").ParseCsv(kBuiltinWeaponsCsv));
    ASSERT_TRUE(registry.LoadText("loot", "key,item\nchest,sword\n", "memory"));
    struct Case {
        std::vector<std::string> args;
        std::string reply;
    };
    // Tables are listed by name, not in the order they were added. For a cell that is not text,
    // get prints what the float, int and bool getters return: a bool cell gives 0, i=0, b=1, and a
    // float cell of 15 gives i=0, because a float is not converted to an integer. A text cell is
    // printed alone.
    const Case cases[] = {
        {{}, "data tables:\n  loot: 1 rows\n  weapons: 3 rows\n"},
        {{"list"}, "data tables:\n  loot: 1 rows\n  weapons: 3 rows\n"},
        {{"dump"}, "usage: datatable dump <name>"},
        {{"dump", "nope"}, "no such table: nope"},
        {{"dump", "weapons"}, "table 'weapons' columns: key damage range automatic\nrows: pistol rifle shotgun"},
        {{"get", "weapons", "rifle"}, "usage: datatable get <name> <row> <col>"},
        {{"get", "nope", "a", "b"}, "no such table: nope"},
        {{"get", "weapons", "knife", "damage"}, "no such row: knife"},
        {{"get", "weapons", "rifle", "automatic"}, "weapons[rifle].automatic = 0 (i=0, b=1)"},
        {{"get", "weapons", "pistol", "damage"}, "weapons[pistol].damage = 15 (i=0, b=0)"},
        {{"get", "loot", "chest", "item"}, "loot[chest].item = sword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(RunDataTableCommand(c.args), c.reply);
    }
    // The same lookup must also work through the console, which passes the words after the command
    // name as arguments.
    RegisterDataTableCommand();
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("datatable get loot chest item"), "loot[chest].item = sword");
}

} // namespace
} // namespace nyra
