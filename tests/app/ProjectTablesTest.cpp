/*
 * Checks that loading a project puts its data tables and string tables into the shared registries,
 * that a broken file costs one log line and nothing more, and that a project packed in a pak is
 * found and read by path. Each test builds a ProjectDescriptor, makes the content reachable
 * through the virtual file system, as a project root or a mounted pak, and only then calls Load.
 * The file system and both registries are singletons, so what one test leaves in them is visible
 * to the next.
 */
#include "app/ProjectTables.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "asset/PakWriter.h"
#include "core/VirtualFileSystem.h"
#include "gameplay/DataTable.h"

namespace nyra::app {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The project's folder as the first content root, as opening the project makes it.
class ProjectRoot {
public:
    // The root is global state, so this object has to stay alive across Load. Declared after a
    // TempDir, it is destroyed first and clears the root before the folder goes away.
    explicit ProjectRoot(const ProjectDescriptor& project) {
        core::VirtualFileSystem::Get().SetProjectRoot(project.directory);
    }
    ~ProjectRoot() { core::VirtualFileSystem::Get().SetProjectRoot({}); }
};

TEST(ProjectTables, LoadsTheSampleProjectsTables) {
    ProjectDescriptor project;
    ASSERT_TRUE(ReadProjectFile(std::string(NYRA_SOURCE_ROOT) + "/samples/Sample/Sample.nyraproj", project));
    const ProjectRoot root(project);
    test::LogCapture log;
    ProjectTables tables;
    tables.Load(project);
    EXPECT_TRUE(log.Contains("[App] Project tables: 1 data table(s), 1 string table(s)"));
    const DataTable* enemies = DataTableRegistry::Instance().Find("enemies");
    ASSERT_NE(enemies, nullptr);
    EXPECT_EQ(enemies->FindRow("grunt")->GetInt("health", 0), 100);
    EXPECT_EQ(LocalizationService::Instance().Lookup("sample.greeting"), "Welcome to the sample");
    tables.Unload();
    // Lookup gives back the key itself when no table holds it, which is how Unload is seen to have
    // worked.
    EXPECT_EQ(LocalizationService::Instance().Lookup("sample.greeting"), "sample.greeting");
}

TEST(ProjectTables, MalformedFilesAreSkippedWithOneLineEach) {
    test::TempDir dir;
    test::WriteTextFile(dir / "Data/Tables/empty.csv", "");
    test::WriteTextFile(dir / "Data/Tables/good.csv", "key,a\nx,1\n");
    // The JSON stops right after the colon, so it fails in the parser, not for lack of a key.
    test::WriteTextFile(dir / "Localization/broken.json", "{\"strings\": ");
    test::WriteTextFile(dir / "Localization/Words.json", R"({"strings": {"w": {"en-US": "word"}}})");
    ProjectDescriptor project;
    project.directory = dir.Path();
    const ProjectRoot root(project);
    test::LogCapture log;
    ProjectTables tables;
    tables.Load(project);
    EXPECT_EQ(log.Count("[Gameplay] Data table 'empty'"), 1u);
    EXPECT_EQ(log.Count("[Gameplay] String table " + (dir / "Localization/broken.json")), 1u);
    EXPECT_EQ(tables.DataTableCount(), 1u);
    ASSERT_EQ(tables.StringTables().size(), 1u);
    EXPECT_EQ(tables.StringTables()[0]->Name(), "Words"); // no "name": the file's stem
}

TEST(ProjectTables, PakProjectsAreChosenInPathOrderAndBringTheirTables) {
    test::TempDir dir;
    asset::PakWriter writer;
    writer.AddBytes("zeta/Zeta.nyraproj", Bytes(R"({"name": "Zeta"})"));
    writer.AddBytes("alpha/Alpha.nyraproj", Bytes(R"({"name": "Alpha"})"));
    writer.AddBytes("beta/Beta.nyraproj", Bytes(R"({"name": "Beta"})"));
    writer.AddBytes("alpha/Data/Tables/pakloot.csv", Bytes("key,gold\nchest,12\n"));
    const std::string pak = dir / "game.pak";
    ASSERT_TRUE(writer.Write(pak));
    // The entries were added as zeta, alpha, beta, so getting alpha shows that path order decides,
    // not the order of adding.
    EXPECT_EQ(FindProjectInPak(pak), "alpha/Alpha.nyraproj");
    EXPECT_EQ(FindProjectInPak(dir / "missing.pak"), std::nullopt);

    core::VirtualFileSystem& vfs = core::VirtualFileSystem::Get();
    ASSERT_TRUE(vfs.MountPak(pak));
    ProjectDescriptor project;
    ASSERT_TRUE(ReadProjectFile("alpha/Alpha.nyraproj", project));
    EXPECT_EQ(project.name, "Alpha");
    ProjectTables tables;
    tables.Load(project);
    EXPECT_EQ(tables.DataTableCount(), 1u);
    EXPECT_EQ(DataTableRegistry::Instance().Find("pakloot")->FindRow("chest")->GetInt("gold", 0), 12);
}

} // namespace
} // namespace nyra::app
