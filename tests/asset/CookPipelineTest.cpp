/*
 * Tests the cook at two levels: single imports, where the extension picks an importer from the
 * global or a local registry, and whole walks, where CookDirectory sends the files of a source
 * folder through importers to the same relative paths in an output folder. The walk tests build a
 * tree in a temporary folder, cook it, then compare the counts in CookResult, the files on disk
 * and the log lines. Global importers outlive a single test, so a guard object erases them. A log
 * capture has to exist before the call whose lines it checks.
 */
#include "asset/CookPipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "core/Files.h"

using namespace nyra;
using asset::CookPipeline;
using asset::CookResult;
using asset::ImporterRegistry;
namespace fs = std::filesystem;

namespace {

// A file that cannot be read yields the text "<missing>", so a comparison fails with a readable
// value and the test goes on.
std::string ReadText(const std::string& path) { return core::ReadWholeFile(path).value_or("<missing>"); }

// Every regular file below `root`, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
    // A root that does not exist gives an empty set, since errors go to `ec` and end the loop
    // without an exception.
    std::set<std::string> files;
    std::error_code ec;
    // The iterator does not descend into linked folders, but is_regular_file follows a link to a
    // file. fs::relative resolves links as well, so such a link is listed under its target's path:
    // a name in the set that matches the expected output path therefore stands for a real file
    // there.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files.insert(fs::relative(it->path(), root).string());
    return files;
}

// Registers global importers for one test and takes them out again afterwards.
class GlobalImporters {
public:
    ~GlobalImporters() {
        // Erases by extension and brings back no earlier entry, so tests should use extensions
        // that nothing else registers globally.
        for (const std::string& extension : m_Added) asset::GetGlobalImporters().erase(extension);
    }
    void Add(const std::string& extension, asset::ImporterFn importer) {
        CookPipeline::RegisterImporter(extension, std::move(importer));
        m_Added.push_back(extension);
    }

private:
    std::vector<std::string> m_Added;
};

} // namespace

TEST(CookAssetTypes, TypeComesFromTheLastDotWithoutCase) {
    struct Case {
        const char* path;
        asset::AssetType type;
    };
    // Only the last dot counts, and only in the file name: "docs.old/README" has its dot in the
    // folder and gets type 0. A leading dot does start an extension here, so ".lua" is type 6,
    // whereas std::filesystem would report no extension for it. Source formats such as ".fbx" also
    // come out as 0.
    const Case cases[] = {
        {"Logo.PNG", 0},           {"docs.old/README", 0},       {"level.nyrascene", 7},
        {"Maps/LEVEL.NyraScene", 7}, {"scripts/ai.lua", 6},       {"m/wood.matinst", 20},
        {"README", 0},             {"x.nyralmap", 28},           {"a.nyramesh", 1},
        {"hero.fbx", 0},           {"a.nyra", 0},                {"archive.tar.nyraseq", 15},
        {"", 0},                   {".lua", 6},                  {"trail.", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(asset::AssetTypeFromPath(c.path), c.type) << c.path;
}

TEST(CookAssetTypes, TableHasItsTwentyNineRowsInOrder) {
    // A row's index must equal its type number, so that the table can be indexed by type; a row
    // inserted in the middle would shift the later ones and fail here.
    for (size_t i = 0; i < asset::kAssetTypeCount; ++i) EXPECT_EQ(asset::kAssetTypes[i].type, i);
    EXPECT_STREQ(asset::kAssetTypes[0].extension, "");
    EXPECT_STREQ(asset::kAssetTypes[7].displayName, "Scene");
    EXPECT_STREQ(asset::kAssetTypes[28].extension, ".nyralmap");
    EXPECT_STREQ(asset::kAssetTypes[28].category, "light");
}

TEST(CookImport, GlobalEntryThenLocalEntryThenTheDefault) {
    test::LogCapture log;
    GlobalImporters globals;
    std::vector<std::string> calls;
    // Builds an importer that notes its name and both paths in `calls` and returns the given
    // result. It keeps the name as a bare pointer, so pass string literals, and it refers to
    // `calls`, which must still exist when an import runs.
    auto recorder = [&calls](const char* name, bool result) {
        return [&calls, name, result](std::string_view source, std::string_view output) {
            calls.push_back(std::string(name) + " " + std::string(source) + " -> " + std::string(output));
            return result;
        };
    };
    // ".rec" is registered both here and globally, so the recorded name tells which entry won.
    ImporterRegistry local;
    local[".rec"] = recorder("local", true);
    local[".only"] = recorder("local-only", true);
    local["*"] = recorder("default", true);
    globals.Add(".rec", recorder("global", true));
    globals.Add(".fails", recorder("global-fails", false));
    globals.Add(".empty", asset::ImporterFn{}); // an empty global entry is passed over

    EXPECT_TRUE(CookPipeline::Import(local, "a.rec", "out/a.rec", 0));
    EXPECT_TRUE(CookPipeline::Import(local, "b.only", "out/b.only", 3));
    EXPECT_TRUE(CookPipeline::Import(local, "c.txt", "out/c.txt", 0));
    EXPECT_TRUE(CookPipeline::Import(local, "d.empty", "out/d.empty", 0));
    // A failing importer ends the import. The local "*" entry would have returned true, yet it is
    // not tried, and `calls` holds a single entry for this file.
    EXPECT_FALSE(CookPipeline::Import(local, "e.fails", "out/e.fails", 0));
    // The dot belongs to the folder, so the file has no extension and goes to the default
    // importer.
    EXPECT_TRUE(CookPipeline::Import(local, "dots.in/name", "out/n", 0));
    const std::vector<std::string> expected = {
        "global a.rec -> out/a.rec",  "local-only b.only -> out/b.only", "default c.txt -> out/c.txt",
        "default d.empty -> out/d.empty", "global-fails e.fails -> out/e.fails", "default dots.in/name -> out/n",
    };
    // Six imports must leave exactly six entries in call order, which also proves that no import
    // ran two importers.
    EXPECT_EQ(calls, expected);

    EXPECT_TRUE(log.Contains("[Asset] Registered global importer for extension '.rec'"));
    EXPECT_TRUE(log.Contains("[Asset] Importing 'b.only' -> 'out/b.only' (type=3)"));
    // A success through the global entry logs nothing further; the local road says so.
    EXPECT_FALSE(log.Contains("[Asset] Import succeeded: 'a.rec'"));
    EXPECT_TRUE(log.Contains("[Asset] Import succeeded: 'b.only'"));
    EXPECT_TRUE(log.Contains("[Asset] Import failed: 'e.fails'"));

    // Without a "*" entry an unknown extension has nowhere to go: the import fails and the
    // importer for ".x" is not a substitute.
    ImporterRegistry none;
    none[".x"] = recorder("x", true);
    EXPECT_FALSE(CookPipeline::Import(none, "f.y", "out/f.y", 0));
    EXPECT_TRUE(log.Contains("[Asset] No importer found for extension '.y' and no default available"));
}

TEST(CookImport, DefaultImportersCopyEverySourceKind) {
    ImporterRegistry registry;
    CookPipeline::RegisterDefaultImporters(registry);
    std::set<std::string> keys;
    for (const auto& [key, importer] : registry) {
        keys.insert(key);
        // A std::function can be present in the map and still be empty, so having the key does not
        // prove there is something to call.
        EXPECT_TRUE(static_cast<bool>(importer)) << key;
    }
    EXPECT_EQ(keys, (std::set<std::string>{"*", ".png", ".jpg", ".tga", ".bmp", ".obj", ".fbx", ".gltf", ".glb"}));
}

TEST(CookImport, CopyImporterCopiesBytesAndNamesWhatFailed) {
    test::TempDir dir;
    test::LogCapture log;
    // The length is given because the text holds a zero byte: built from the bare literal the
    // string would end after "bin", 3 bytes instead of 8. The zero and the 0xFF show that the copy
    // treats the content as bytes, not as text.
    const std::string bytes("bin\0ary\xff", 8);
    test::WriteTextFile(dir / "a.bin", bytes);
    EXPECT_TRUE(asset::CopyImporter(dir / "a.bin", dir / "b.bin"));
    EXPECT_EQ(ReadText(dir / "b.bin"), bytes);
    EXPECT_TRUE(log.Contains("[Asset] CopyImporter: copied '" + (dir / "a.bin") + "' -> '" + (dir / "b.bin") + "'"));

    EXPECT_FALSE(asset::CopyImporter(dir / "none.bin", dir / "c.bin"));
    EXPECT_TRUE(log.Contains("[Asset] CopyImporter: failed to read '" + (dir / "none.bin") + "'"));
    // The importer does not make missing parent folders itself, so a direct call with such an
    // output is a write failure.
    EXPECT_FALSE(asset::CopyImporter(dir / "a.bin", dir / "missing/folder/c.bin"));
    EXPECT_TRUE(log.Contains("[Asset] CopyImporter: failed to write '" + (dir / "missing/folder/c.bin") + "'"));
    // A FIFO is refused without waiting on a writer.
    test::MakeFifo(dir / "pipe");
    EXPECT_FALSE(asset::CopyImporter(dir / "pipe", dir / "d.bin"));
}

TEST(CookDirectory, CopiesEveryFileAtItsRelativePath) {
    test::TempDir dir;
    test::LogCapture log;
    // The content is no PNG and the file still counts as cooked: this road copies bytes and does
    // not decode them.
    test::WriteTextFile(dir / "src/Logo.PNG", "not really a png");
    test::WriteTextFile(dir / "src/docs.old/README", "readme");
    test::WriteTextFile(dir / "src/Maps/level.nyrascene", "{}");
    test::WriteTextFile(dir / "src/Maps/deep/er/x.lua", "return 1");
    // An empty folder adds to neither count, so the result stays at the four files.
    fs::create_directories(dir / "src/empty");

    CookPipeline pipeline;
    const CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.cooked, 4u);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_GE(result.elapsedSeconds, 0.0);
    EXPECT_EQ(FilesBelow(dir / "out"),
              (std::set<std::string>{"Logo.PNG", "docs.old/README", "Maps/level.nyrascene", "Maps/deep/er/x.lua"}));
    EXPECT_EQ(ReadText(dir / "out/Maps/deep/er/x.lua"), "return 1");
    EXPECT_TRUE(log.Contains("[Asset] CookDirectory: cooking '" + (dir / "src") + "' -> '" + (dir / "out") +
                             "' (platform=Linux)"));
    EXPECT_TRUE(log.Contains("[Asset] Importing '" + (dir / "src/Logo.PNG") + "' -> '" + (dir / "out/Logo.PNG") +
                             "' (type=0)"));
    EXPECT_TRUE(log.Contains("[Asset] Importing '" + (dir / "src/Maps/level.nyrascene") + "' -> '" +
                             (dir / "out/Maps/level.nyrascene") + "' (type=7)"));
    EXPECT_TRUE(log.Contains("[Asset] CookDirectory: complete. 4 cooked, 0 failed, "));
    // The source root is set only for the duration of a walk and must be empty again once
    // CookDirectory has returned.
    EXPECT_TRUE(CookPipeline::CurrentSourceRoot().empty());
}

TEST(CookDirectory, EmptyMissingAndFileSourcesAsDocumented) {
    test::TempDir dir;
    test::LogCapture log;
    fs::create_directories(dir / "empty");
    test::WriteTextFile(dir / "file.txt", "x");
    CookPipeline pipeline;

    const CookResult empty = pipeline.CookDirectory(dir / "empty", dir / "out-empty");
    EXPECT_TRUE(empty.complete);
    // Both counts are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(empty.cooked + empty.failed, 0u);
    // The output folder is made even when there is nothing to cook; a bad source, further down,
    // must leave no folder behind.
    EXPECT_TRUE(fs::is_directory(dir / "out-empty"));

    for (const std::string& source : {dir / "missing", dir / "file.txt"}) {
        const CookResult result = pipeline.CookDirectory(source, dir / "out-bad");
        EXPECT_FALSE(result.complete) << source;
        EXPECT_EQ(result.cooked + result.failed, 0u);
        EXPECT_TRUE(log.Contains("[Asset] CookDirectory: source is not a directory: '" + source + "'")) << source;
    }
    EXPECT_FALSE(fs::exists(dir / "out-bad")) << "nothing is created for a bad source";
}

// A source file is read only when it resolves inside the source folder: a link out of it (to a
// system file, say) is passed over by name and never reaches the cooked tree; a link that stays
// inside is cooked as what it names, at its own place.
TEST(CookDirectory, SourceLinksOutOfTheTreeArePassedOverAndLinksInsideAreCooked) {
    test::TempDir dir;
    test::LogCapture log;
    test::WriteTextFile(dir / "elsewhere/secret.txt", "outside");
    test::WriteTextFile(dir / "src/inside.txt", "inside");
    fs::create_directories(dir / "src/sub");
    // Three kinds of link: an absolute one and a relative one that both end outside "src", and one
    // that climbs out of "sub" but still lands inside "src". Only the resolved target decides, not
    // the presence of ".." in the link.
    fs::create_symlink(dir / "elsewhere/secret.txt", dir / "src/sub/link.txt");
    fs::create_symlink("../../elsewhere/secret.txt", dir / "src/sub/relative.txt");
    fs::create_symlink("../inside.txt", dir / "src/sub/alias.txt");

    CookPipeline pipeline;
    const CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    // Passed over links are neither cooked nor failed, so the walk still counts as complete. The 2
    // are inside.txt and its alias.
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.cooked, 2u);
    EXPECT_EQ(result.failed, 0u);
    // The alias must have become a file of its own. Had the link itself been copied, FilesBelow
    // would have resolved it and not listed "sub/alias.txt".
    EXPECT_EQ(FilesBelow(dir / "out"), (std::set<std::string>{"inside.txt", "sub/alias.txt"}));
    EXPECT_EQ(ReadText(dir / "out/sub/alias.txt"), "inside");
    for (const char* name : {"sub/link.txt", "sub/relative.txt"})
        EXPECT_EQ(log.Count("[Asset] CookDirectory: passed over '" + (dir / "src/") + name +
                            "' (a link that leads outside the source folder)"),
                  1u)
            << name;
    // The word stands once in each of the two log lines and is also the whole content of the
    // secret file, so a third hit would mean an extra line or leaked content.
    EXPECT_EQ(log.Count("outside"), 2u) << "one line each, nothing read";
}

// The outputs are created without following links: a folder link or a file link planted in the
// output folder is refused with one line, and the file it names outside keeps its bytes.
TEST(CookDirectory, LinksPlantedInTheOutputAreRefusedNotWrittenThrough) {
    test::TempDir dir;
    test::WriteTextFile(dir / "src/Models/a.txt", "new a");
    test::WriteTextFile(dir / "src/b.txt", "new b");
    test::WriteTextFile(dir / "src/c.txt", "new c");
    test::WriteTextFile(dir / "victim/a.txt", "kept a");
    test::WriteTextFile(dir / "victim/b.txt", "kept b");
    fs::create_directories(dir / "out");
    // Two ways out of the output folder: through a linked parent, where "out/Models/a.txt" is
    // really "victim/a.txt", and through a link in the place of the file itself.
    fs::create_directory_symlink(dir / "victim", dir / "out/Models");
    fs::create_symlink(dir / "victim/b.txt", dir / "out/b.txt");
    // The inode is remembered because equal bytes alone would not show that the file had been
    // replaced by a new one under the same name.
    struct stat before {};
    ASSERT_EQ(::stat((dir / "victim/b.txt").c_str(), &before), 0);

    test::LogCapture log;
    CookPipeline pipeline;
    const CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    // The two refusals count as failures but do not stop the walk: c.txt is still cooked.
    EXPECT_EQ(result.cooked, 1u);
    EXPECT_EQ(result.failed, 2u);
    EXPECT_EQ(ReadText(dir / "out/c.txt"), "new c");
    EXPECT_EQ(ReadText(dir / "victim/a.txt"), "kept a");
    EXPECT_EQ(ReadText(dir / "victim/b.txt"), "kept b");
    // Also catches leftovers, such as a temporary file created behind the folder link.
    EXPECT_EQ(FilesBelow(dir / "victim"), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(fs::is_symlink(dir / "out/b.txt")) << "the link is refused, not replaced";
    for (const char* name : {"Models/a.txt", "b.txt"})
        EXPECT_EQ(log.Count("[Asset] Cook: refusing to write '" + (dir / "out/") + name +
                            "': the output is a link, or lies behind one"),
                  1u)
            << name;
    struct stat after {};
    ASSERT_EQ(::stat((dir / "victim/b.txt").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(CookDirectory, OddEntriesArePassedOverByNameAndTheWalkGoesOn) {
    test::TempDir dir;
    test::LogCapture log;
    test::WriteTextFile(dir / "src/a.txt", "a");
    test::WriteTextFile(dir / "src/z/b.txt", "b");
    test::MakeFifo(dir / "src/pipe");
    // The two links point at each other, so resolving either one has no end.
    fs::create_symlink(dir / "src/loop1", dir / "src/loop2");
    fs::create_symlink(dir / "src/loop2", dir / "src/loop1");
    fs::create_symlink(dir / "nowhere", dir / "src/dangling");
    fs::create_directory_symlink(dir / "src", dir / "src/z/self"); // a folder link that loops
    // Larger than any read is allowed: the one file that fails, by name.
    test::WriteSparseFile(dir / "src/huge.bin", "x", (uint64_t{1} << 30) + 1);

    CookPipeline pipeline;
    const CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    // `complete` says that the walk reached its end, not that every file was cooked: it holds here
    // although one file failed.
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.cooked, 2u);
    // Only huge.bin is a failure. The FIFO, the broken links and the folder link are passed over
    // and appear in neither count.
    EXPECT_EQ(result.failed, 1u);
    // The failed file must leave nothing in the output, not even a partial copy.
    EXPECT_EQ(FilesBelow(dir / "out"), (std::set<std::string>{"a.txt", "z/b.txt"}));
    EXPECT_TRUE(log.Contains("[Asset] CookDirectory: failed to cook '" + (dir / "src/huge.bin") + "'"));
    EXPECT_TRUE(log.Contains("[Asset] CookDirectory: passed over '" + (dir / "src/pipe") + "' (not a regular file)"));
    for (const char* name : {"loop1", "loop2", "dangling"})
        EXPECT_TRUE(log.Contains("[Asset] CookDirectory: passed over '" + (dir / "src/") + name +
                                 "' (a link that leads nowhere or loops)"))
            << name;
    EXPECT_TRUE(log.Contains("[Asset] CookDirectory: passed over '" + (dir / "src/z/self") +
                             "' (a link to a folder, which the cook does not follow)"));
}

TEST(CookDirectory, OutputFolderInsideTheSourceIsNotWalked) {
    test::TempDir dir;
    test::WriteTextFile(dir / "game/a.txt", "a");
    test::WriteTextFile(dir / "game/Data/b.txt", "b");
    CookPipeline pipeline;
    // One pass would prove little, as the output starts out empty. If "Cooked" were walked, the
    // second pass would also find the two copies of the first and count 4 instead of 2.
    for (int pass = 0; pass < 3; ++pass) {
        const CookResult result = pipeline.CookDirectory(dir / "game", dir / "game/Cooked");
        EXPECT_EQ(result.cooked, 2u) << "pass " << pass;
    }
    // Also when the output is named another way.
    EXPECT_EQ(pipeline.CookDirectory(dir / "game", dir / "game/Data/../Cooked").cooked, 2u);
    // No "Cooked/Cooked" may appear, neither from the repeated passes nor from the output named
    // through "..".
    EXPECT_EQ(FilesBelow(dir / "game/Cooked"), (std::set<std::string>{"a.txt", "Data/b.txt"}));
}

// An output that is the source, or a folder above it, would take a source file and a copy of
// another one at the same path ("src/f.txt" and the copy of "src/src/f.txt"): refused with one
// line before anything is written, however the output is named.
TEST(CookDirectory, AnOutputThatIsOrHoldsTheSourceIsRefusedBeforeAnythingIsWritten) {
    test::TempDir dir;
    test::WriteTextFile(dir / "P/src/f.txt", "outer");
    // Cooking "P/src" into "P" would put the copy of this file at "P/src/f.txt" and turn "outer"
    // into "inner", possibly before that file had been read.
    test::WriteTextFile(dir / "P/src/src/f.txt", "inner");
    fs::create_directory_symlink(dir / "P", dir / "alias");
    // The parent, the source itself, the source with a trailing slash and by way of "..", the
    // parent through a link, and a folder two levels up. Comparing the path strings would miss
    // some of these, so the check has to work on resolved folders.
    const std::vector<std::string> outputs = {dir / "P", dir / "P/src", dir / "P/src/", dir / "P/src/src/..",
                                              dir / "alias", dir.Path()};
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        test::LogCapture log;
        CookPipeline pipeline;
        const CookResult result = pipeline.CookDirectory(dir / "P/src", output);
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(result.cooked + result.failed, 0u);
        // The line repeats the output as the caller wrote it, not its resolved form, so the
        // message can be matched to the call.
        EXPECT_EQ(log.Count("[Asset] CookDirectory: the output folder '" + output + "' is or holds the source folder '" +
                            (dir / "P/src") + "'; refused, nothing written"),
                  1u);
        EXPECT_EQ(log.Count("Importing"), 0u);
    }
    EXPECT_EQ(ReadText(dir / "P/src/f.txt"), "outer");
    EXPECT_EQ(ReadText(dir / "P/src/src/f.txt"), "inner");
    // Catches files added by a cook that started before it was refused, which the two content
    // checks above would not notice.
    EXPECT_EQ(FilesBelow(dir / "P"), (std::set<std::string>{"src/f.txt", "src/src/f.txt"}));
    // Beside the source, and inside it (where the output is not walked), the cook runs.
    EXPECT_EQ(CookPipeline().CookDirectory(dir / "P/src", dir / "P/out").cooked, 2u);
    // The inner folder holds one file, hence 1; its own output lies inside it and adds nothing to
    // the count.
    EXPECT_EQ(CookPipeline().CookDirectory(dir / "P/src/src", dir / "P/src/src/Cooked").cooked, 1u);
}

// A path the cook cannot open (longer than the system takes) is a failed file with the system's
// reason, never a link passed over, and the cook ends failed.
TEST(CookDirectory, APathThatCannotBeOpenedIsCountedFailedWithItsReason) {
    test::TempDir dir;
    test::WriteTextFile(dir / "src/short.txt", "short");
    // Folders of 250 bytes, made one inside the other by handle: the path reaches past 4096 bytes.
    const std::string part(250, 'd');
    // From here on `folder` is the handle of the deepest folder made so far. mkdirat and openat
    // get one short name relative to it, so no single call carries the long path that the system
    // would refuse.
    int folder = ::open((dir / "src").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    std::string relative;
    for (int level = 0; level < 18; ++level) {
        ASSERT_EQ(::mkdirat(folder, part.c_str(), 0755), 0);
        // The child is opened before the parent's handle is closed, since openat needs the parent;
        // only one handle stays open from level to level.
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
        relative += part + "/";
    }
    const int file = ::openat(folder, "long.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "long", 4), 4);
    ::close(file);
    ::close(folder);
    const std::string longPath = (dir / "src/") + relative + "long.txt";
    // Guards the setup: 18 levels of 250 bytes plus a slash make 4518 bytes, well past the 4096
    // that Linux takes for a path. A shorter path would open normally and the test would prove
    // nothing.
    ASSERT_GT(longPath.size(), 4480u);

    test::LogCapture log;
    CookPipeline pipeline;
    const CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    EXPECT_EQ(result.cooked, 1u);
    EXPECT_EQ(result.failed, 1u);
    // The ending is the system's own text for ENAMETOOLONG, so the error number has to survive
    // from the failed open to the log line.
    EXPECT_EQ(log.Count("[Asset] CookDirectory: failed to cook '" + longPath + "': cannot open it: File name too long"), 1u);
    EXPECT_EQ(log.Count("passed over"), 0u);
    EXPECT_EQ(ReadText(dir / "out/short.txt"), "short");
    // The test folder goes with its handle-made folders.
    folder = ::open((dir / "src").c_str(), O_RDONLY | O_DIRECTORY);
    // Removing a folder needs a handle on its parent, so all handles are kept this time: chain[0]
    // is "src" and chain[18] the deepest folder.
    std::vector<int> chain{folder};
    for (int level = 0; level < 18; ++level) chain.push_back(::openat(chain.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
    ::unlinkat(chain.back(), "long.txt", 0);
    // Goes from the deepest folder upwards because only an empty folder can be removed. At level
    // 18 chain[18] is closed and its folder is removed through chain[17].
    for (int level = 18; level > 0; --level) {
        ::close(chain[level]);
        ::unlinkat(chain[level - 1], part.c_str(), AT_REMOVEDIR);
    }
    ::close(chain[0]);
}

TEST(CookDirectory, ASecondCookOverwritesAndDeletesNothing) {
    test::TempDir dir;
    test::WriteTextFile(dir / "src/a.txt", "first");
    test::WriteTextFile(dir / "src/gone.txt", "soon removed");
    CookPipeline pipeline;
    EXPECT_EQ(pipeline.CookDirectory(dir / "src", dir / "out").cooked, 2u);
    test::WriteTextFile(dir / "src/a.txt", "second");
    fs::remove(dir / "src/gone.txt");
    // The count covers the sources that exist now, so it drops to 1 although the output still
    // holds two files.
    EXPECT_EQ(pipeline.CookDirectory(dir / "src", dir / "out").cooked, 1u);
    EXPECT_EQ(ReadText(dir / "out/a.txt"), "second");
    // The cook does not prune: the copy of a source that has been deleted stays until somebody
    // removes it.
    EXPECT_EQ(ReadText(dir / "out/gone.txt"), "soon removed");
}

TEST(CookDirectory, ImportersSeeTheSourceFolderOfTheWalk) {
    test::TempDir dir;
    test::WriteTextFile(dir / "src/a.root", "");
    GlobalImporters globals;
    std::string seen;
    // An importer receives only the two paths, so the source folder has to come from the static
    // CurrentSourceRoot. This one writes no output and still counts as cooked, because the count
    // follows the returned value.
    globals.Add(".root", [&seen](std::string_view, std::string_view) {
        seen = CookPipeline::CurrentSourceRoot();
        return true;
    });
    CookPipeline pipeline;
    EXPECT_EQ(pipeline.CookDirectory(dir / "src", dir / "out").cooked, 1u);
    // The root is handed on just as the caller spelled it.
    EXPECT_EQ(seen, dir / "src");
    EXPECT_TRUE(CookPipeline::CurrentSourceRoot().empty());
}

TEST(CookDirectory, AListingThatBreaksOffIsReported) {
    test::TempDir dir;
    // The importer of the trigger file removes every folder the walk has not entered yet, so the
    // walk meets a folder that is gone.
    for (int i = 0; i < 12; ++i) test::WriteTextFile(dir / ("src/d" + std::to_string(i) + "/f.txt"), "f");
    test::WriteTextFile(dir / "src/t.trigger", "");
    GlobalImporters globals;
    // Names of the folders whose f.txt has already been imported. The trigger spares these and
    // removes the others.
    std::set<std::string> entered;
    bool removed = false;
    // For a source ending in "src/d3/f.txt" the parent's file name is "d3", the form the trigger
    // importer looks up.
    globals.Add(".txt", [&entered](std::string_view source, std::string_view) {
        entered.insert(fs::path(std::string(source)).parent_path().filename().string());
        return true;
    });
    globals.Add(".trigger", [&](std::string_view, std::string_view) {
        for (int i = 0; i < 12; ++i) {
            const std::string name = "d" + std::to_string(i);
            // remove_all returns how many entries it deleted, so `removed` becomes true only if at
            // least one folder really went away during the walk.
            if (!entered.count(name)) removed |= fs::remove_all(dir / ("src/" + name)) > 0;
        }
        return true;
    });
    test::LogCapture log;
    CookPipeline pipeline;
    const CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    // The order of a folder listing is not specified. If all twelve folders were entered before
    // the trigger file, nothing was removed and there is no broken listing to check.
    if (!removed) GTEST_SKIP() << "the walk listed the trigger file last";
    if (result.complete) {
        // The folders listed before the trigger ran may all have been entered already.
        GTEST_SKIP() << "every removed folder was dropped from the listing before the walk reached it";
    }
    // Only the fixed part of the line is matched; the reason after the colon is left open.
    EXPECT_TRUE(log.Contains("[Asset] CookDirectory: listing '" + (dir / "src") + "' failed: "));
}

TEST(CookPipeline, TargetPlatformIsNamedInTheLog) {
    test::TempDir dir;
    fs::create_directories(dir / "src");
    test::LogCapture log;
    CookPipeline pipeline;
    EXPECT_EQ(pipeline.GetTargetPlatform(), asset::TargetPlatform::Linux);
    // The flag picks macOS when true and Linux when false.
    pipeline.SetTargetPlatform(true);
    EXPECT_TRUE(log.Contains("[Asset] CookPipeline: target platform set to macOS"));
    // An empty source folder is enough, since the platform is named in the line that CookDirectory
    // logs at the start.
    pipeline.CookDirectory(dir / "src", dir / "out");
    EXPECT_TRUE(log.Contains("(platform=macOS)"));
    pipeline.SetTargetPlatform(false);
    EXPECT_TRUE(log.Contains("[Asset] CookPipeline: target platform set to Linux"));
}
