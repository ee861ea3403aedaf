// The packaging flow in-process on small projects built by the tests: what is shipped, the
// staged folder (pak entries read back by our reader and by the Python pak tool, the launcher's
// bytes, the runtime with its libraries), every failure with its message and exit status, and
// the stale-library rule.
#include "asset/PackageCommand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "CookFixtures.h"
#include "TestSupport.h"
#include "asset/CookedModel.h"
#include "asset/ProductionCookers.h"
#include "asset/private/PackageDocuments.h"
#include "core/CommandLine.h"
#include "core/Files.h"
#include "core/JobSystem.h"
#include "core/PakMount.h"
#include "core/PakTestUtil.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace nyra::asset {
namespace {
namespace fs = std::filesystem;

// What one run left behind. The code starts at -1, which is neither the 0 of a success nor the 1
// of a refusal.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the command in this process with both streams captured. `project` is the --package value, a
// folder or a project file; an empty `out` asks for the default folder, and no `program` means
// that no executable is staged.
Result Package(const std::string& project, const std::string& out, const std::optional<std::string>& program,
               const std::string& exeName = "") {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Result result;
    result.code = RunPackageCommand(project, out, program, exeName);
    // Both captures have to be ended before the next call: googletest allows one capture of a
    // stream at a time.
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// The command line's --runtime-exe for one test.
class ScopedRuntimeExe {
public:
    // The command line is one object for the whole process. The destructor parses a bare one again
    // instead of restoring what was there, so two of these must not overlap: the end of the inner
    // one would also drop the outer one's option.
    explicit ScopedRuntimeExe(const std::string& path) {
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine", "--runtime-exe=" + path});
    }
    ~ScopedRuntimeExe() { core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine"}); }
};

class ScopedWorkingDir {
public:
    // The old folder is saved in the initializer, before the body changes it. Declared after a
    // TempDir, this object is destroyed first, so the process has left the temporary folder by the
    // time the TempDir's destructor runs, also when an ASSERT returns early.
    explicit ScopedWorkingDir(const std::string& dir) : m_Saved(fs::current_path()) { fs::current_path(dir); }
    ~ScopedWorkingDir() { fs::current_path(m_Saved); }

private:
    fs::path m_Saved;
};

void WritePng(const std::string& path, uint32_t side) {
    const test::RgbaImage image = test::GradientImage(side, side);
    fs::create_directories(fs::path(path).parent_path());
    // The pixels are four bytes each without row padding, so the stride is side * 4, 32 bytes for
    // a side of 8. A failed ASSERT returns from this function alone; the calling test goes on.
    ASSERT_TRUE(stbi_write_png(path.c_str(), int(side), int(side), 4, image.pixels.data(), int(side * 4)));
}

std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> files;
    // The iterator yields folders as well as files, so comparing the result with a set of file
    // names also proves that no subfolder was left. fs::relative resolves links: a link would be
    // listed under the path of its target.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files.insert(fs::relative(entry.path(), root).generic_string());
    return files;
}

// A project folder `<root>/<name>` holding its project file (with `settings` as its settings
// object), a shipped data file, sources, a build folder, docs and the two top-level texts.
std::string MakeProject(const std::string& root, const std::string& name, const std::string& settings = "{}") {
    // Without additions three files ship: the project file, Data/level.nyrascene and
    // docs/README.txt. Three more are counted as excluded: docs/notes.md and the two top-level
    // texts. src/ and build-x/ are skipped as whole folders and add nothing to that count. The
    // totals in the tests below build on these numbers.
    const std::string dir = root + "/" + name;
    // `settings` is pasted in as raw JSON, so it must be a complete object.
    test::WriteTextFile(dir + "/" + name + ".nyraproj", R"({"name": ")" + name + R"(", "settings": )" + settings + "}");
    test::WriteTextFile(dir + "/Data/level.nyrascene", "{\"entities\": []}");
    test::WriteTextFile(dir + "/docs/README.txt", "shipped: not the top-level one");
    test::WriteTextFile(dir + "/docs/notes.md", "not shipped");
    test::WriteTextFile(dir + "/src/main.cpp", "int main() {}");
    test::WriteTextFile(dir + "/build-x/obj.o", "object");
    test::WriteTextFile(dir + "/README.txt", "read me");
    test::WriteTextFile(dir + "/LICENSE.txt", "licence");
    return dir;
}

// A runtime folder: the executable, two shared libraries and files that are none.
std::string MakeRuntime(const std::string& root) {
    const std::string dir = root + "/runtime-build";
    test::WriteTextFile(dir + "/NyraEngine", "#!/bin/sh\necho runtime\n");
    // Sets the mode outright, whatever the umask gave the new file, because the staged copy is
    // later compared with exactly 0755.
    fs::permissions(dir + "/NyraEngine", fs::perms(0755), fs::perm_options::replace);
    // With the executable these two make the "3 runtime files copied" of a full run. libnot.so.txt
    // has ".so" inside its name, but what follows is no version number.
    test::WriteTextFile(dir + "/libfoo.so.1", "foo");
    test::WriteTextFile(dir + "/libbar.so", "bar");
    test::WriteTextFile(dir + "/libnot.so.txt", "no library");
    test::WriteTextFile(dir + "/notes.txt", "no library");
    return dir;
}

std::set<std::string> PakNames(const std::string& pak) {
    core::PakMount mount;
    // An EXPECT, since a function that returns a value cannot use ASSERT. The set it returns drops
    // the order of the entries and would hide a name listed twice.
    EXPECT_TRUE(mount.Open(pak)) << pak;
    const std::vector<std::string> names = mount.ListEntries();
    return {names.begin(), names.end()};
}

// Runs the shared job system for the length of one test. Tests that don't declare one run the
// command without starting it here.
struct JobPool {
    JobPool() { core::JobSystem::Get().Start(0); }
    ~JobPool() { core::JobSystem::Get().Stop(); }
};

TEST(PackageExclusion, SkipsSourcesBuildOutputsAndDocuments) {
    struct Case {
        const char* path;
        bool excluded;
    };
    // Three kinds of rule are told apart. Folder names such as src and build* count at the top
    // level alone, so Data/src/x.json ships. README.txt and LICENSE.txt are left out at the top
    // level but ship from docs/. File names and extensions such as CMakePresets.json or .md count
    // at any depth.
    const Case cases[] = {
        {"src/main.cpp", true},        {"src", true},
        {"dist/Game/Game.pak", true},  {"Saved/Logs/Engine.log", true},
        {".git/HEAD", true},           {".vs/settings.json", true},
        {"build/x.o", true},           {"build-release/x.o", true},
        {"buildings/house.nyrascene", true}, // begins with "build"
        {"Data/build/x.json", false},  {"Data/src/x.json", false},
        {"CMakeLists.txt", true},      {"tools/CMakePresets.json", true},
        {"CMakeUserPresets.json", true}, {".gitignore", true},
        {"Data/.gitattributes", true}, {".dockerignore", true},
        {"Dockerfile", true},          {"docker/Dockerfile.server", true},
        {"README.txt", true},          {"LICENSE.txt", true},
        {"docs/README.txt", false},    {"docs/LICENSE.txt", false},
        {"notes.md", true},            {"docs/guide.md", true},
        {"config.in", true},           {"game.pdb", true},
        {"game.ilk", true},            {"tool.py", true},
        {"run.sh", true},              {"run.bat", true},
        {"setup.ps1", true},           {"go.cmd", true},
        {"Notes.MD", false},           {"Src/main.cpp", false}, // exact, case-sensitive
        {"Game.nyraproj", false},      {"textures/wood.png", false},
        {"Scenes/Start.json", false},  {"readme.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsExcludedFromPackage(c.path), c.excluded) << c.path;
}

TEST(PackageNames, SharedLibrariesAreSoFilesWithOptionalVersions) {
    struct Case {
        const char* path;
        bool library;
    };
    // A name needs a stem, then ".so", then optionally groups of a dot and digits:
    // libfoo.so.1.2.30 has three such groups, while libfoo.so.1..2 has an empty one and fails. In
    // libfoo.socket.so the early ".so" of ".socket" must not decide the answer; the ending does.
    const Case cases[] = {
        {"libfoo.so", true},       {"lib/libfoo.so.1", true},  {"libfoo.so.1.2.30", true},
        {"libfoo.so.", false},     {"libfoo.so.1.", false},    {"libfoo.so.1..2", false},
        {"libfoo.so.x", false},    {"libfoo.sox", false},      {".so", false},
        {"libfoo.SO", false},      {"foo.dll", false},         {"libfoo.so.bak", false},
        {"libfoo.socket.so", true}, {"libfoo.a", false},       {"so", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsDllFile(c.path), c.library) << c.path;
}

TEST(PackageNames, PakEntriesStayRelativeToTheStartingFolder) {
    struct Case {
        std::string projectFile;
        std::string prefix;
    };
    // Taken at run time, as the test may be started from any folder.
    const std::string cwdName = fs::current_path().filename().string();
    // A relative path keeps its folders once "." and ".." are worked out: samples/Sample/../Other
    // gives samples/Other. An absolute path, or one that climbs above the starting folder, keeps
    // just the project folder's own name, so nothing of the machine's layout enters an entry name.
    // A project file directly in the root has no folder name to give.
    const Case cases[] = {
        {"MyGame.nyraproj", ""},
        {"./MyGame.nyraproj", ""},
        {"MyGame/MyGame.nyraproj", "MyGame"},
        {"samples//Sample/./Sample.nyraproj", "samples/Sample"},
        {"samples/Sample/../Other/Other.nyraproj", "samples/Other"},
        {"/tmp/work/MyGame/MyGame.nyraproj", "MyGame"},
        {"/tmp/work/MyGame/../Other/Other.nyraproj", "Other"},
        {"../MyGame.nyraproj", fs::current_path().parent_path().filename().string()},
        {"../" + cwdName + "/MyGame.nyraproj", cwdName},
        {"/MyGame.nyraproj", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PakEntryPrefix(c.projectFile), c.prefix) << c.projectFile;
}

TEST(PackageNames, LauncherQuotesEveryArgument) {
    // The script first changes to its own folder because the pak is named relative to it, and
    // gives up if that fails. "./" before the name makes the shell run the staged file instead of
    // searching PATH. "$@" hands the launcher's own arguments on, each still a single word.
    EXPECT_EQ(MakeLaunchScript("Sample", "samples/Sample/Sample.nyraproj", "Sample.pak"),
              "#!/bin/sh\n"
              "cd \"$(dirname \"$0\")\" || exit 1\n"
              "exec ./'Sample' --game '--project=samples/Sample/Sample.nyraproj' '--pak=Sample.pak' \"$@\"\n");
    // Inside single quotes the shell expands nothing, so $(touch x) and `y` stay plain text. A
    // single quote cannot be escaped there: It's becomes 'It', then \', then 's', which the shell
    // joins into one word.
    EXPECT_EQ(MakeLaunchScript("It's", "a b/$(touch x)`y`/G.nyraproj", "G.pak"),
              "#!/bin/sh\n"
              "cd \"$(dirname \"$0\")\" || exit 1\n"
              "exec ./'It'\\''s' --game '--project=a b/$(touch x)`y`/G.nyraproj' '--pak=G.pak' \"$@\"\n");
}

TEST(PackageCommand, StagesTheProjectWithItsRuntimeAndLauncher) {
    // The cookers have to be registered before the run: they turn wood.png into the .dds and
    // .astc.ktx2 entries expected in the pak.
    RegisterProductionCookers();
    JobPool jobs;
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    WritePng(project + "/textures/wood.png", 8);
    const std::string runtime = MakeRuntime(dir.Path());
    const ScopedRuntimeExe option(runtime + "/NyraEngine");
    const std::string out = dir / "out";

    const Result run = Package(project, out, std::string("NyraEngine"));
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // The whole listing is compared, so it also proves that the staging folder is gone and that
    // the runtime folder's notes.txt and libnot.so.txt were not taken along.
    EXPECT_EQ(FilesBelow(out), (std::set<std::string>{"MyGame", "MyGame.pak", "run.sh", "THIRD_PARTY_NOTICES.md",
                                                      "NYRAENGINE_LICENSE.md", "LICENSE.txt", "README.txt",
                                                      "libfoo.so.1", "libbar.so"}));
    // The fourth asset is wood.png, next to the three files every test project ships.
    EXPECT_NE(run.out.find("Cooked 4 asset(s) (3 excluded as sources/build/docs).\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Runtime: " + runtime + "/NyraEngine\n"), std::string::npos) << run.out;
    // Six files from four assets: the texture ships as its source and its two cooked forms, the
    // other three as they are.
    EXPECT_NE(run.out.find("Packaged 'MyGame': 6 files, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("signature valid.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Output '" + out + "' (3 runtime files copied; THIRD_PARTY_NOTICES.md + "
                           "NYRAENGINE_LICENSE.md staged). Launch: " + out + "/run.sh\n"),
              std::string::npos)
        << run.out;
    // The searches above have already found all three texts, so these positions are real and
    // compare the order in which the lines were printed.
    EXPECT_LT(run.out.find("Cooked 4"), run.out.find("Runtime: "));
    EXPECT_LT(run.out.find("Runtime: "), run.out.find("Packaged 'MyGame'"));

    // The runtime keeps its bytes and its mode; the launcher is executable, LF only.
    EXPECT_EQ(core::ReadWholeFile(out + "/MyGame"), core::ReadWholeFile(runtime + "/NyraEngine"));
    // Masked with perms::all to compare the permission bits alone.
    EXPECT_EQ(fs::status(out + "/MyGame").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(out + "/run.sh").permissions() & fs::perms::all, fs::perms(0755));
    // The project was named by an absolute path, yet the launcher gets the short entry path inside
    // the pak. It has to match the entry name, or the game would look for its project file under a
    // name the pak doesn't hold.
    EXPECT_EQ(core::ReadWholeFile(out + "/run.sh"),
              MakeLaunchScript("MyGame", "MyGame/MyGame.nyraproj", "MyGame.pak"));
    EXPECT_EQ(core::ReadWholeFile(out + "/README.txt"), "read me");
    EXPECT_EQ(core::ReadWholeFile(out + "/LICENSE.txt"), "licence");
    EXPECT_NE(core::ReadWholeFile(out + "/THIRD_PARTY_NOTICES.md").value_or("").find("| Bullet Physics"), std::string::npos);
    EXPECT_NE(core::ReadWholeFile(out + "/NYRAENGINE_LICENSE.md").value_or("").find("# NyraEngine licence"),
              std::string::npos);

    const std::set<std::string> expected = {"MyGame/MyGame.nyraproj",       "MyGame/Data/level.nyrascene",
                                            "MyGame/docs/README.txt",       "MyGame/textures/wood.png",
                                            "MyGame/textures/wood.png.dds", "MyGame/textures/wood.png.astc.ktx2"};
    EXPECT_EQ(PakNames(out + "/MyGame.pak"), expected);

    // The outside reader agrees on names, CRCs and the signature.
    std::string json;
    // The tool's output lands in `json` and is shown if the exit status isn't 0. Parsing waits
    // until after this check, because a failed run may have printed something other than JSON.
    ASSERT_EQ(test::RunCommand(std::string(test::kPython) + " " + test::Quoted(test::PakToolPath()) +
                                   " read " + test::Quoted(out + "/MyGame.pak"),
                               json),
              0)
        << json;
    const nlohmann::json pak = nlohmann::json::parse(json);
    EXPECT_EQ(pak["flags"].get<int>() & 4, 4);
    EXPECT_TRUE(pak["signature_ok"].get<bool>());
    std::set<std::string> names;
    for (const auto& entry : pak["entries"]) {
        names.insert(entry["name"].get<std::string>());
        EXPECT_TRUE(entry["crc_ok"].get<bool>()) << entry["name"];
    }
    // The same set as PakNames gave above, so the two independent readers agree on the entries.
    EXPECT_EQ(names, expected);
}

TEST(PackageCommand, RelativeProjectGivesTheDefaultFolderAndNoProgramPathNoExecutable) {
    test::TempDir dir;
    MakeProject(dir.Path(), "MyGame");
    // The project and output paths below are relative, so the working folder has to be the one
    // that holds MyGame/.
    const ScopedWorkingDir cwd(dir.Path());

    // The empty output value selects dist/<project name> below the working folder.
    const Result run = Package("MyGame", "", std::nullopt);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    // Without a program path neither the executable nor its libraries are staged, though the pak,
    // the launcher and the documents are.
    EXPECT_EQ(FilesBelow("dist/MyGame"), (std::set<std::string>{"MyGame.pak", "run.sh", "THIRD_PARTY_NOTICES.md",
                                                                "NYRAENGINE_LICENSE.md", "LICENSE.txt", "README.txt"}));
    EXPECT_EQ(run.out.find("Runtime: "), std::string::npos);
    EXPECT_NE(run.out.find("Output 'dist/MyGame' (0 runtime files copied; "), std::string::npos) << run.out;
    EXPECT_NE(core::ReadWholeFile("dist/MyGame/run.sh").value_or("").find(" '--project=MyGame/MyGame.nyraproj' '--pak=MyGame.pak' "),
              std::string::npos);
    EXPECT_TRUE(PakNames("dist/MyGame/MyGame.pak").count("MyGame/MyGame.nyraproj"));

    // An empty program path is no program path either; a folder value finds its project.
    const Result again = Package("MyGame", "out2", std::string());
    ASSERT_EQ(again.code, 0) << again.err;
    // The executable would have been placed under this name.
    EXPECT_FALSE(fs::exists("out2/MyGame"));
    const Result file = Package("MyGame/MyGame.nyraproj", "out3", std::nullopt);
    ASSERT_EQ(file.code, 0) << file.err;
    // Naming the project file or its folder leads to the same launcher, down to the byte.
    EXPECT_EQ(core::ReadWholeFile("out3/run.sh"), core::ReadWholeFile("dist/MyGame/run.sh"));
}

TEST(PackageCommand, ExeNameIsUsedAsGivenAndMustBeAPlainName) {
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    const std::string runtime = MakeRuntime(dir.Path());
    const ScopedRuntimeExe option(runtime + "/NyraEngine");
    struct Case {
        std::string exeName;
        std::string file; // empty: refused
    };
    // An empty name falls back to the project's. Other names are used unchanged: nothing is added
    // to or cut from Game.exe, and case is kept. -dash is accepted, since the launcher runs it as
    // ./'-dash' and the shell cannot take it for an option. A separator, "." or ".." would lead to
    // another place than a file in the output folder, so those are refused.
    const Case cases[] = {
        {"", "MyGame"},        {"Game", "Game"},     {"Game.exe", "Game.exe"}, {"Game.EXE", "Game.EXE"},
        {"My Game", "My Game"}, {"-dash", "-dash"}, {"a/b", ""},             {"..", ""},
        {".", ""},             {"/abs", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A fresh folder for each case, so a file staged by an earlier one cannot satisfy a later
        // check.
        const std::string out = dir / ("out" + std::to_string(index++));
        const Result run = Package(project, out, std::string("NyraEngine"), c.exeName);
        if (c.file.empty()) {
            EXPECT_EQ(run.code, 1) << c.exeName;
            EXPECT_EQ(run.err, "--package: --exe-name '" + c.exeName + "' is not a plain file name\n");
            EXPECT_FALSE(fs::exists(out)) << "refused before anything is written";
            continue;
        }
        ASSERT_EQ(run.code, 0) << c.exeName << run.err;
        EXPECT_TRUE(fs::is_regular_file(out + "/" + c.file)) << c.exeName;
        // The executable's name changes the program the launcher starts, while the pak keeps the
        // project's name.
        EXPECT_EQ(core::ReadWholeFile(out + "/run.sh"), MakeLaunchScript(c.file, "MyGame/MyGame.nyraproj", "MyGame.pak"));
    }
}

TEST(PackageCommand, EveryFailureEndsWithItsMessageAndStatus1) {
    RegisterProductionCookers();
    test::TempDir dir;
    const std::string runtime = MakeRuntime(dir.Path());
    // Room for the six-byte icon header, one sixteen-byte directory entry and four bytes more.
    // Byte 2 sets the type field to icon; the image count in bytes 4 and 5 stays 0, so the file is
    // turned down for its missing images and not for its type.
    std::vector<uint8_t> ico(6 + 16 + 4, 0);
    ico[2] = 1; // an icon file with no images
    struct Case {
        const char* what;
        std::string settings;
        // Runs after the project has been made and before the command, with both paths already
        // expanded. A null entry means there is nothing to prepare.
        std::function<void(const std::string& project, const std::string& out)> prepare;
        std::string packageValue; // empty: the project folder
        std::string outValue;     // empty: <dir>/out<N>
        std::string runtimeExe;   // empty: the test runtime
        std::string message;      // <project> and <out> stand for the two folders
    };
    // Each project is named after its row, counted from 0, and two rows spell their number out:
    // Case3.nyraproj in "nothing shippable" and Case5.pak in "the pak cannot be written". A row
    // added or moved above them means renumbering these texts. The write failures are brought
    // about by a non-empty folder standing where the file should go, which stops a write even for
    // root, unlike a permission bit.
    const std::vector<Case> cases = {
        {"no project file", "{}", nullptr, "<dir>/missing.nyraproj", "", "", "--package: '<dir>/missing.nyraproj' is not a .nyraproj (or a dir with one)\n"},
        {"a folder without one", "{}", nullptr, "<project>/Data", "", "", "--package: '<project>/Data' is not a .nyraproj (or a dir with one)\n"},
        {"a file of another kind", "{}", nullptr, "<project>/Data/level.nyrascene", "", "", "--package: '<project>/Data/level.nyrascene' is not a .nyraproj (or a dir with one)\n"},
        {"nothing shippable", R"({"appIcon": "./Case3.nyraproj"})",
         [](const std::string& project, const std::string&) { fs::remove_all(project + "/Data"); fs::remove_all(project + "/docs"); },
         "", "", "", "--package: no shippable files found under '<project>'\n"},
        {"an asset fails", "{}",
         [](const std::string& project, const std::string&) { test::WriteTextFile(project + "/Models/broken.gltf", "{ not a model"); },
         "", "", "", "--package: 1 asset(s) failed to cook \u2014 aborting\n"},
        {"the pak cannot be written", "{}",
         [](const std::string&, const std::string& out) { test::WriteTextFile(out + "/Case5.pak/keep", "x"); },
         "", "", "", "--package: failed to write pak '<out>/Case5.pak'\n"},
        {"the runtime cannot be copied", "{}", nullptr, "", "", "<dir>/no-such-runtime", "--package: failed to copy '<dir>/no-such-runtime'\n"},
        {"the icon is no icon", R"({"icon": "Icons/game.ico"})",
         [&ico](const std::string& project, const std::string&) {
             // Built from the iterators so that the zero bytes are kept; a C string would end at
             // the first byte, which is zero.
             test::WriteTextFile(project + "/Icons/game.ico", std::string(ico.begin(), ico.end()));
         },
         "", "", "", "--package: icon: not an .ico file: <project>/Icons/game.ico\n"},
        {"the icon is missing", R"({"icon": "none.ico"})", nullptr, "", "", "", "--package: icon: not an .ico file: <project>/none.ico\n"},
        {"a document cannot be written", "{}",
         [](const std::string&, const std::string& out) { test::WriteTextFile(out + "/NYRAENGINE_LICENSE.md/keep", "x"); },
         "", "", "", "--package: failed to write '<out>/NYRAENGINE_LICENSE.md'\n"},
        {"the project's README cannot be copied", "{}",
         [](const std::string&, const std::string& out) { test::WriteTextFile(out + "/README.txt/keep", "x"); },
         "", "", "", "--package: failed to copy the project's README.txt\n"},
        {"the launcher cannot be written", "{}",
         [](const std::string&, const std::string& out) { test::WriteTextFile(out + "/run.sh/keep", "x"); },
         "", "", "", "--package: failed to write '<out>/run.sh'\n"},
        {"output inside the project", "{}", nullptr, "", "<project>/Packaged", "",
         "--package: the output folder '<project>/Packaged' lies inside the project folder '<project>'; choose one "
         "outside it or under its dist/ or build*/ folder\n"},
        {"output is the project", "{}", nullptr, "", "<project>/.", "",
         "--package: the output folder '<project>/.' lies inside the project folder '<project>'; choose one "
         "outside it or under its dist/ or build*/ folder\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "Case" + std::to_string(index);
        const std::string project = MakeProject(dir.Path(), name, c.settings);
        std::string out = c.outValue.empty() ? dir / ("out" + std::to_string(index)) : c.outValue;
        ++index;
        // Reads `out` by reference on each call, so once the line after the lambda has expanded
        // it, "<out>" in a message stands for the final path.
        auto expand = [&](std::string text) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"<project>", project},
                                             {"<out>", out}, {"<dir>", dir.Path()}}) {
                // The search resumes behind the inserted value, so a value that itself contained
                // the placeholder could not make this loop forever.
                for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
                    text.replace(at, key.size(), value);
            }
            return text;
        };
        // Has to come before the preparation and the run, both of which use the path on disk.
        // "<project>/Packaged" becomes, for example, the Packaged folder inside this row's
        // project.
        out = expand(out);
        if (c.prepare) c.prepare(project, out);
        // Lives for one round of the loop, so a row with its own runtime path doesn't pass it on
        // to the next.
        const ScopedRuntimeExe option(c.runtimeExe.empty() ? runtime + "/NyraEngine" : expand(c.runtimeExe));
        const Result run = Package(c.packageValue.empty() ? project : expand(c.packageValue), out, std::string("NyraEngine"));
        EXPECT_EQ(run.code, 1) << c.what << "\n" << run.out;
        // Compared whole, so a second line on the error stream fails the case as well.
        EXPECT_EQ(run.err, expand(c.message)) << c.what;
        // The "Output" line closes a successful run, so no failure may print it, however late it
        // happens.
        EXPECT_EQ(run.out.find("Output '"), std::string::npos) << c.what;
    }
    // Under a folder the walk skips, an output inside the project is fine.
    const std::string project = MakeProject(dir.Path(), "Inside");
    // Both runs use the same project. By the second one dist/Inside already holds a finished
    // package, and the count is still 3, so an earlier output isn't packed again.
    for (const char* out : {"/dist/Inside", "/build-linux/Inside"}) {
        const ScopedRuntimeExe option(runtime + "/NyraEngine");
        const Result run = Package(project, project + out, std::string("NyraEngine"));
        EXPECT_EQ(run.code, 0) << out << run.err;
        EXPECT_NE(run.out.find("Cooked 3 asset(s)"), std::string::npos) << run.out;
    }
}

TEST(PackageCommand, APakThatFailsItsCheckFailsTheRunAfterTheSummary) {
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    // The hook sits between the writing of the pak and its check. It is global to the process, so
    // it is cleared right after the run, before any expectation, and cannot damage the paks of
    // later tests.
    detail::g_AfterPakWritten = [](const std::string& pak) {
        std::string bytes = core::ReadWholeFile(pak).value();
        // XOR with a non-zero value changes the byte whatever it held, and the file keeps its
        // length, so the damage is in the content alone.
        bytes[40] ^= 0x20;
        core::WriteFileAtomic(pak, bytes);
    };
    const Result run = Package(project, dir / "out", std::nullopt);
    detail::g_AfterPakWritten = nullptr;
    EXPECT_EQ(run.code, 1);
    // The summary is still printed, with the verdict in it; the run then ends with status 1 and
    // without the "Output" line.
    EXPECT_NE(run.out.find("), signature UNVERIFIED.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "--package: the pak '" + (dir / "out/MyGame.pak") +
                           "' does not pass its signature check; the engine would refuse it\n");
    EXPECT_EQ(run.out.find("Output '"), std::string::npos);
}

TEST(PackageCommand, AProjectFileThatDoesNotParseHasNoSettings) {
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    // Were its icon read, the run would fail on the missing file.
    test::WriteTextFile(project + "/MyGame.nyraproj", R"({"settings": {"icon": "none.ico", )");
    const std::string runtime = MakeRuntime(dir.Path());
    const ScopedRuntimeExe option(runtime + "/NyraEngine");
    const Result run = Package(project, dir / "out", std::string("NyraEngine"));
    EXPECT_EQ(run.code, 0) << run.err;
    // The broken project file is still shipped as a file; what is lost is its settings, not its
    // place in the pak.
    EXPECT_TRUE(PakNames(dir / "out/MyGame.pak").count("MyGame/MyGame.nyraproj"));
}

TEST(PackageCommand, AppIconIsLeftOutAndTheIconIsPlacedBesideTheExecutable) {
    // The icon is made by a Python script that needs PIL. Without it the test is skipped, as
    // nothing it checks could be set up.
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pil is missing";
    test::TempDir dir;
    // The app icon is written with a "./" in the middle while the walk meets it as Icons/app.png,
    // so it is left out only if both are brought to one form before they are compared.
    const std::string project = MakeProject(dir.Path(), "MyGame", R"({"icon": "Icons/game.ico", "appIcon": "Icons/./app.png"})");
    std::string output;
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + test::Quoted(test::AssetTestDir() + "/tools/make_ico.py") + " " +
                                   test::Quoted(project + "/Icons/game.ico") + " 16 32 48",
                               output),
              0)
        << output;
    test::WriteTextFile(project + "/Icons/app.png", "not cooked");
    const std::string runtime = MakeRuntime(dir.Path());
    const ScopedRuntimeExe option(runtime + "/NyraEngine");
    const Result run = Package(project, dir / "out", std::string("NyraEngine"), "Game");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Icon: " + project + "/Icons/game.ico\n"), std::string::npos) << run.out;
    // The icon takes the executable's name, here Game from the last argument, and not the
    // project's. Its bytes are copied unchanged, and the source icon still ships in the pak as
    // well.
    EXPECT_EQ(core::ReadWholeFile(dir / "out/Game.ico"), core::ReadWholeFile(project + "/Icons/game.ico"));
    const std::set<std::string> names = PakNames(dir / "out/MyGame.pak");
    EXPECT_TRUE(names.count("MyGame/Icons/game.ico"));
    EXPECT_FALSE(names.count("MyGame/Icons/app.png"));
    // The project's usual three and the app icon.
    EXPECT_NE(run.out.find("(4 excluded as sources/build/docs)"), std::string::npos) << run.out;
}

TEST(PackageCommand, StaleLibrariesGoOnlyFromAFolderThisProjectFilled) {
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    const std::string runtime = MakeRuntime(dir.Path());
    const ScopedRuntimeExe option(runtime + "/NyraEngine");

    // A folder holding libraries but no earlier package of this project keeps them all.
    const std::string system = dir / "system";
    test::WriteTextFile(system + "/libsystem.so.3", "keep");
    // A run.sh alone doesn't make the folder this project's own: MyGame.pak is missing, so the
    // library beside it is kept.
    test::WriteTextFile(system + "/run.sh", "someone else's");
    Result run = Package(project, system, std::string("NyraEngine"));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::exists(system + "/libsystem.so.3"));
    EXPECT_EQ(run.out.find("Removed stale"), std::string::npos);

    // The second run into the same folder finds its own pak and launcher there.
    const std::string out = dir / "out";
    // Fills the folder, with libfoo.so.1 and libbar.so among the files, so that the next run
    // recognises it as its own.
    ASSERT_EQ(Package(project, out, std::string("NyraEngine")).code, 0);
    test::WriteTextFile(out + "/libold.so.2", "left from an older runtime");
    test::WriteTextFile(out + "/old.txt", "no library");
    // Leaves two kinds of stale library in the output: libbar.so, which the first run staged and
    // the runtime no longer has, and libold.so.2, which neither run copied. Both have to go.
    fs::remove(runtime + "/libbar.so");
    run = Package(project, out, std::string("NyraEngine"));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Removed stale libold.so.2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Removed stale libbar.so\n"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(out + "/libold.so.2"));
    EXPECT_FALSE(fs::exists(out + "/libbar.so"));
    EXPECT_TRUE(fs::exists(out + "/libfoo.so.1"));
    // The rule covers shared libraries only; a file of another kind stays even in a folder this
    // project filled.
    EXPECT_TRUE(fs::exists(out + "/old.txt"));
    // The executable and libfoo.so.1.
    EXPECT_NE(run.out.find("(2 runtime files copied;"), std::string::npos) << run.out;
}

// Packaging removes only the staging folder it made (known by its mark): a ".cook_staging" of
// someone else's in the output folder, or a link by that name, is left whole and the run fails.
TEST(PackageCommand, AStagingFolderItDidNotMakeIsLeftAlone) {
    // Needed for the failure further down: a cooker has to try broken.gltf for the run to fail
    // after staging.
    RegisterProductionCookers();
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    const std::string out = dir / "out";
    const std::string staging = out + "/.cook_staging";
    test::WriteTextFile(staging + "/mine.txt", "someone's own");
    // The link's target carries the mark itself. Looked at through the link, the folder would pass
    // for packaging's own, so the refusal has to come from its being a link.
    test::WriteTextFile(dir / "elsewhere/.made-by-nyra-package", "");
    test::WriteTextFile(dir / "elsewhere/kept.txt", "kept");
    const std::string refusal = "--package: '" + staging + "' exists and was not made by packaging; move it away or choose "
                                "another --out\n";
    Result run = Package(project, out, std::nullopt);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, refusal);
    EXPECT_EQ(core::ReadWholeFile(staging + "/mine.txt"), "someone's own");
    // Clears the name, as a link cannot be created where something already exists.
    fs::remove_all(staging);
    fs::create_directory_symlink(dir / "elsewhere", staging);
    run = Package(project, out, std::nullopt);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, refusal);
    // Had the run cleaned up through the link, these two files would be gone.
    EXPECT_EQ(FilesBelow(dir / "elsewhere"), (std::set<std::string>{".made-by-nyra-package", "kept.txt"}));
    // Removes the link itself; its target is not followed.
    fs::remove(staging);

    // A run that fails after staging leaves its own folder, which the next run takes away.
    test::WriteTextFile(project + "/Models/broken.gltf", "{ not a model");
    run = Package(project, out, std::nullopt);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("asset(s) failed to cook"), std::string::npos) << run.err;
    // The mark left here is what lets the next run tell this leftover from a stranger's folder and
    // remove it.
    EXPECT_TRUE(fs::exists(staging + "/.made-by-nyra-package"));
    fs::remove(project + "/Models/broken.gltf");
    run = Package(project, out, std::nullopt);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(fs::exists(staging));
    // The mark lies in the staging folder whose content goes into the pak, so it has to be left
    // out by name.
    EXPECT_EQ(PakNames(out + "/MyGame.pak").count("MyGame/.made-by-nyra-package"), 0u);
}

} // namespace
} // namespace nyra::asset

namespace nyra::asset {
namespace {

// Only files that resolve inside the project folder ship: a link to a file outside (a system
// file, say) is passed over by name and never reaches the signed pak, nor a top-level text.
TEST(PackageCommand, LinksOutOfTheProjectFolderAreNotShipped) {
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    test::WriteTextFile(dir / "elsewhere/secret.txt", "a system file");
    fs::create_symlink(dir / "elsewhere/secret.txt", project + "/Data/passwd");
    // The target is relative and is resolved from the link's own folder, so it leads to
    // Data/level.nyrascene, inside the project.
    fs::create_symlink("level.nyrascene", project + "/Data/alias.nyrascene");
    // The real licence makes way first, since create_symlink fails on a name that is taken.
    fs::remove(project + "/LICENSE.txt");
    fs::create_symlink(dir / "elsewhere/secret.txt", project + "/LICENSE.txt");
    const std::string out = dir / "out";

    const Result run = Package(project, out, std::nullopt);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::set<std::string> names = PakNames(out + "/MyGame.pak");
    EXPECT_EQ(names.count("MyGame/Data/passwd"), 0u);
    EXPECT_EQ(names.count("MyGame/Data/alias.nyrascene"), 1u) << "a link inside the folder ships";
    EXPECT_FALSE(fs::exists(out + "/LICENSE.txt"));
    // Passing a link over is reported on the standard output and doesn't fail the run. The pak's
    // files and the top-level texts are checked apart from each other, hence "source folder" here
    // and "project folder" for LICENSE.txt.
    EXPECT_NE(run.out.find("--package: passed over '" + project + "/Data/passwd' (a link that leads outside the source folder)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("--package: passed over '" + project + "/LICENSE.txt' (a link that leads outside the project folder)\n"),
              std::string::npos)
        << run.out;
    // The target's content is the tell-tale: it must not show up in the messages either.
    EXPECT_EQ(run.out.find("a system file"), std::string::npos);
}

// The notices the project keeps beside content it got from others (its sources included: what
// ships is made from them) follow the engine's in THIRD_PARTY_NOTICES.md, in path order; those
// of builds and outputs, links out of the project and oversized files stay out, each passed
// over with a line.
TEST(PackageCommand, TheProjectsNoticeFilesFollowTheEnginesNotices) {
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    // src/ never ships, yet its notices count; the one under build-x/ below does not.
    test::WriteTextFile(project + "/src/mocap/NOTICE.md", "# Takes\n\nFrom the capture database.\n");
    test::WriteTextFile(project + "/Data/NOTICE.txt", "Sounds by someone, CC BY 4.0");
    test::WriteTextFile(project + "/build-x/NOTICE.md", "a build's notice");
    test::WriteTextFile(project + "/docs/NOTICE-draft.md", "no notice file");
    // One byte over the 1 MiB that a notice may have.
    test::WriteTextFile(project + "/Big/NOTICE", std::string((1u << 20) + 1, 'x'));
    test::WriteTextFile(dir / "elsewhere/secret.txt", "a system file");
    // create_symlink makes no parent folders, so Linked/ has to exist first.
    fs::create_directories(project + "/Linked");
    fs::create_symlink(dir / "elsewhere/secret.txt", project + "/Linked/NOTICES.md");
    const std::string out = dir / "out";

    const Result run = Package(project, out, std::nullopt);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string notices = core::ReadWholeFile(out + "/THIRD_PARTY_NOTICES.md").value_or("");
    // rfind with position 0 tests for a prefix: it gives 0 if the text starts with the engine's
    // notices and npos otherwise.
    EXPECT_EQ(notices.rfind(std::string(ThirdPartyNoticesText()), 0), 0u) << "the engine's notices come first";
    // Everything after the engine's part is compared exactly, so a stray notice would show. Data/
    // precedes src/ in path order. Data/NOTICE.txt has no final line feed and gets one;
    // src/mocap/NOTICE.md ends with one and gets no second.
    EXPECT_EQ(notices.substr(ThirdPartyNoticesText().size()),
              "\n## The game's content\n\nThe notices the game's project keeps beside the content it got from others, "
              "each under its path in the project.\n"
              "\n### Data/NOTICE.txt\n\nSounds by someone, CC BY 4.0\n"
              "\n### src/mocap/NOTICE.md\n\n# Takes\n\nFrom the capture database.\n");
    EXPECT_NE(run.out.find("Notices: 2 of the project's notice file(s) added to THIRD_PARTY_NOTICES.md\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("--package: passed over the notice '" + project + "/Big/NOTICE' (over 1 MiB)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("--package: passed over the notice '" + project +
                           "/Linked/NOTICES.md' (a link that leads outside the project folder)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(notices.find("a system file"), std::string::npos);

    // A project without notices gets the engine's alone, and no line about them.
    test::TempDir plain;
    const Result bare = Package(MakeProject(plain.Path(), "Bare"), plain / "out", std::nullopt);
    ASSERT_EQ(bare.code, 0) << bare.err;
    EXPECT_EQ(core::ReadWholeFile(plain / "out/THIRD_PARTY_NOTICES.md"), std::string(ThirdPartyNoticesText()));
    EXPECT_EQ(bare.out.find("Notices: "), std::string::npos);
}

// The outputs are created without following links: a link planted in the output folder under a
// name the package writes is refused with one line, and the file it names keeps its bytes.
TEST(PackageCommand, LinksPlantedInTheOutputFolderAreRefused) {
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    const std::string runtime = MakeRuntime(dir.Path());
    const ScopedRuntimeExe option(runtime + "/NyraEngine");
    // One name for each kind of output: the executable, the pak, the launcher, a document and a
    // library.
    for (const std::string name : {"MyGame", "MyGame.pak", "run.sh", "NYRAENGINE_LICENSE.md", "libfoo.so.1"}) {
        SCOPED_TRACE(name);
        const std::string out = dir / ("out-" + name);
        const std::string victim = dir / ("victim-" + name);
        test::WriteTextFile(victim, "kept");
        fs::create_directories(out);
        // The target exists and can be written, so a run that followed the link would replace
        // "kept" without any error.
        fs::create_symlink(victim, out + "/" + name);
        const Result run = Package(project, out, std::string("NyraEngine"));
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("--package: refusing to write '" + out + "/" + name + "': it is a link, or lies behind one\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(core::ReadWholeFile(victim), "kept");
        // Shows that the link was refused and not replaced: renaming a finished file over it would
        // also have spared the target, but the link would be gone.
        EXPECT_TRUE(fs::is_symlink(out + "/" + name));
    }
}

// A project packaged by an absolute path ships models whose texture paths are the pak's entry
// names: no folder of the machine that packaged it reaches the game, which would refuse it.
TEST(PackageCommand, CookedModelsNameTheirTexturesByThePaksEntryNames) {
    RegisterProductionCookers();
    // The worker pool runs during both packagings below and is stopped when the test ends.
    JobPool jobs;
    test::TempDir dir;
    const std::string project = MakeProject(dir.Path(), "MyGame");
    test::WriteTextFile(project + "/models/box.obj", "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                                     "usemtl Wood\nf 1/1 2/2 3/3\n");
    // The texture is named relative to the model's folder, so the cooked path has to be put
    // together from the entry prefix, models/ and this name.
    test::WriteTextFile(project + "/models/box.mtl", "newmtl Wood\nKd 1 1 1\nmap_Kd wood.png\n");
    WritePng(project + "/models/wood.png", 8);
    struct Case {
        std::string value;      // --package
        std::string workingDir; // where it runs
        std::string texture;    // the cooked model's
    };
    // The absolute and the relative form of the same project must give one texture path, though
    // they reach the cook as different source paths. The second run writes over the first one's
    // output folder.
    const Case cases[] = {{project, dir.Path(), "MyGame/models/wood.png"},
                          {"MyGame", dir.Path(), "MyGame/models/wood.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ScopedWorkingDir working(c.workingDir);
        const std::string out = dir / "out";
        const Result run = Package(c.value, out, std::nullopt);
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        core::PakMount pak;
        ASSERT_TRUE(pak.Open(out + "/MyGame.pak"));
        // A cooked model is stored under its source's entry name with .nmesh added.
        const core::PakEntry* entry = pak.Find("MyGame/models/box.obj.nmesh");
        ASSERT_NE(entry, nullptr);
        const std::optional<std::vector<uint8_t>> bytes = pak.ReadEntry(*entry);
        ASSERT_TRUE(bytes.has_value());
        const Model model = DeserializeModel(bytes->data(), bytes->size());
        ASSERT_TRUE(model.loaded);
        std::set<std::string> textures;
        // A set, as several materials may share a texture; those without one, such as a plain
        // default material, are passed over.
        for (const ModelMaterial& material : model.materials)
            if (!material.baseColorTexture.empty()) textures.insert(material.baseColorTexture);
        EXPECT_EQ(textures, std::set<std::string>{c.texture});
        const std::string text(bytes->begin(), bytes->end());
        // Looks through the raw bytes, so a machine path in a field other than the texture's would
        // be noticed too.
        EXPECT_EQ(text.find(dir.Path()), std::string::npos) << "no path of this machine";
    }
}

} // namespace
} // namespace nyra::asset
