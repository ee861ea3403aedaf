// The local cloud saves: SLOT.bin beside SLOT.meta.json in the user's cloud folder.
#include "online/private/local/LocalStubCloudSaveService.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "OnlineTestSupport.h"
#include "online/private/local/LocalStubIdentityService.h"

using namespace nyra::online;
using namespace nyra::online::local;
using nyra::test::FileText;
using nyra::test::FixedStoreClock;
using nyra::test::LogCapture;
using nyra::test::PathExists;
using nyra::test::TempDir;
namespace fs = std::filesystem;

namespace {
// A temporary folder with an identity service and a cloud save service over it. The folder and
// identity are declared before cloud because its constructor takes the path of one and the address
// of the other. Tests switch users through identity, and later cloud calls work on the folder of
// whoever is signed in then.
struct Store {
    TempDir dir;
    LocalStubIdentityService identity{dir.Path()};
    LocalStubCloudSaveService cloud{dir.Path(), &identity};
    // Answers for a given uid whoever is signed in, so tests can reach the files directly.
    std::string Folder(const std::string& uid = "alice") const { return cloud.UserFolder(uid); }
};

// The first word that `sha256sum` prints for the file.
std::string Sha256sum(const std::string& path) {
    // The quotes pass a path with spaces to the shell as one argument.
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // Not 64 characters long, so a caller's length check fails and prints the reason.
    if (!pipe) return "<no sha256sum>";
    // The hash comes first in the output and takes 64 characters, so it fits even if a long path
    // after it is cut off.
    char buffer[128] = {};
    const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, pipe);
    ::pclose(pipe);
    std::string out(buffer, n);
    // Without a space, find gives npos and the whole output is returned; no output gives an empty
    // string.
    return out.substr(0, out.find(' '));
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
} // namespace

// The same calls are refused for two reasons: first nobody is signed in, then alice is but the
// slot name is empty.
TEST(LocalCloudSaves, SignedOutAndEmptySlotNamesAreRefused) {
    Store s;
    EXPECT_FALSE(s.cloud.Upload("a", {1}));
    EXPECT_FALSE(s.cloud.Download("a"));
    EXPECT_TRUE(s.cloud.List().empty());
    EXPECT_FALSE(s.cloud.GetInfo("a"));
    EXPECT_FALSE(s.cloud.Delete("a"));
    s.identity.SignIn("alice", "Alice");
    EXPECT_FALSE(s.cloud.Upload("", {1}));
    EXPECT_FALSE(s.cloud.Download(""));
    EXPECT_FALSE(s.cloud.GetInfo(""));
    EXPECT_FALSE(s.cloud.Delete(""));
    EXPECT_TRUE(s.cloud.List().empty());
    EXPECT_FALSE(PathExists(s.dir / "cloud")) << "listing creates no folder";
}

TEST(LocalCloudSaves, UploadWritesTheBytesAndAMetaDocumentWithTheirSha256) {
    Store s;
    FixedStoreClock clock(1700000000);
    s.identity.SignIn("alice", "Alice");
    std::vector<uint8_t> data(100000);
    // As 7 is odd, the values run through all 256 bytes before repeating (3, 10, 17 and so on).
    // Zero and newline bytes are among them, so a write that stopped at a zero or converted line
    // ends would fail the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_TRUE(s.cloud.Upload("save 1", data));
    // The space becomes an underscore in the file names, while the meta document keeps the name as
    // given.
    const std::string bin = s.Folder() + "/save_1.bin";
    const std::string meta = s.Folder() + "/save_1.meta.json";
    EXPECT_EQ(FileText(bin), std::string(data.begin(), data.end()));
    // Taken with an outside tool, so the service's own hashing is compared with an independent
    // result.
    const std::string hash = Sha256sum(bin);
    ASSERT_EQ(hash.size(), 64u) << hash;
    // Built around the measured hash and compared as exact text, so key order, indentation and the
    // missing final newline count too.
    EXPECT_EQ(FileText(meta), R"({
  "contentHash": ")" + hash + R"(",
  "name": "save 1",
  "sizeBytes": 100000,
  "timestamp": 1700000000,
  "type": "cloudSaveSlot",
  "version": 1
})");
    EXPECT_EQ(s.cloud.GetInfo("save 1"), (CloudSaveInfo{"save 1", 1700000000, 100000, hash}));
    EXPECT_EQ(s.cloud.Download("save 1"), data);
    EXPECT_EQ(s.cloud.Download("save_1"), data) << "both names map to one file";
    const auto list = s.cloud.List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "save 1") << "the meta's name, not the file's";
}

TEST(LocalCloudSaves, EmptyDataIsAnEmptySlotNotAMissingOne) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.cloud.Upload("empty", {}));
    const auto bytes = s.cloud.Download("empty");
    // Checks that a value came back at all; whether it holds bytes is the next check. A caller
    // must keep the two apart, as a missing slot gives no value.
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty());
    const auto info = s.cloud.GetInfo("empty");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sizeBytes, 0u);
    EXPECT_EQ(info->contentHash, Sha256sum(s.Folder() + "/empty.bin"));
    // The SHA-256 of zero bytes as a constant, which does not depend on the tool.
    EXPECT_EQ(info->contentHash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(LocalCloudSaves, DownloadReadsTheFileAsItIsAndIgnoresTheMeta) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.cloud.Upload("a", Bytes("original")));
    nyra::test::WriteTextFile(s.Folder() + "/a.bin", "edited by hand");
    // The meta still describes the 8 bytes of "original", yet the 14 new bytes come back.
    EXPECT_EQ(s.cloud.Download("a"), Bytes("edited by hand")) << "the hash is not checked";
    // Download depends on the data file and List on the meta document, so a slot with one file
    // missing can be listed but not downloaded.
    fs::remove(s.Folder() + "/a.bin");
    EXPECT_FALSE(s.cloud.Download("a"));
    ASSERT_EQ(s.cloud.List().size(), 1u) << "a meta document without its data is still listed";
    // Delete succeeds if it removed at least one of the two files, so the second call, with
    // neither left, returns false.
    EXPECT_TRUE(s.cloud.Delete("a")) << "the meta alone is removed";
    EXPECT_FALSE(s.cloud.Delete("a")) << "neither file";
    ASSERT_TRUE(s.cloud.Upload("b", Bytes("x")));
    fs::remove(s.Folder() + "/b.meta.json");
    EXPECT_TRUE(s.cloud.Delete("b")) << "the data alone is removed";
    EXPECT_FALSE(PathExists(s.Folder() + "/b.bin"));
}

// Three real slots are uploaded out of name order, then files are planted that List must leave
// out.
TEST(LocalCloudSaves, ListTakesMetaDocumentsOnlyAndSortsByName) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.cloud.Upload("zeta", Bytes("z")));
    ASSERT_TRUE(s.cloud.Upload("Alpha", Bytes("a")));
    ASSERT_TRUE(s.cloud.Upload("beta", Bytes("b")));
    const std::string folder = s.Folder();
    // The file name is the bare suffix with no slot part before it; its content would be valid.
    nyra::test::WriteTextFile(folder + "/.meta.json", R"({"type": "cloudSaveSlot", "name": "dotfile"})");
    // Holds the suffix but does not end with it.
    nyra::test::WriteTextFile(folder + "/x.meta.json.tmp", R"({"type": "cloudSaveSlot", "name": "temp"})");
    // Right file name, wrong document type.
    nyra::test::WriteTextFile(folder + "/other.meta.json", R"({"type": "onlineIap", "name": "other"})");
    nyra::test::WriteTextFile(folder + "/noname.meta.json", R"({"type": "cloudSaveSlot", "name": ""})");
    // Makes "sub.meta.json" a folder. The file inside is valid, so "inner" would appear if List
    // took folders or went down into them.
    nyra::test::WriteTextFile(folder + "/sub.meta.json/inner.meta.json", R"({"type": "cloudSaveSlot", "name": "inner"})");
    nyra::test::WriteTextFile(folder + "/broken.meta.json", "{");
    // Valid JSON with a text where the size must be a number, so it fails while the fields are
    // read.
    nyra::test::WriteTextFile(folder + "/typed.meta.json", R"({"type": "cloudSaveSlot", "name": "typed", "sizeBytes": "9"})");
    LogCapture capture;
    std::vector<std::string> names;
    for (const CloudSaveInfo& info : s.cloud.List()) names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    // The expected text stops before the parser's own message, whose wording is left open.
    EXPECT_EQ(capture.Count("[Core] LocalStubCloudSaveService::List: parse '" + folder + "/broken.meta.json' failed: "), 1u);
    EXPECT_EQ(capture.Count("[Core] LocalStubCloudSaveService::List: parse '" + folder + "/typed.meta.json' failed: "), 1u);
    // The other planted files are skipped without a line, so just these two warnings remain.
    EXPECT_EQ(capture.Lines().size(), 2u);
    EXPECT_FALSE(s.cloud.GetInfo("broken")) << "GetInfo logs nothing";
    EXPECT_FALSE(s.cloud.GetInfo("typed"));
    EXPECT_EQ(capture.Lines().size(), 2u);
    // List leaves out a document with an empty name, but GetInfo finds the file by slot name and
    // returns it.
    ASSERT_TRUE(s.cloud.GetInfo("noname"));
    EXPECT_EQ(s.cloud.GetInfo("noname")->name, "") << "an empty name is returned as it is";
}

TEST(LocalCloudSaves, EachUserHasTheirOwnFolder) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.cloud.Upload("slot", Bytes("alice")));
    s.identity.SignIn("bob", "Bob");
    EXPECT_FALSE(s.cloud.Download("slot"));
    EXPECT_TRUE(s.cloud.List().empty());
    ASSERT_TRUE(s.cloud.Upload("slot", Bytes("bob")));
    // Back to alice, to see that bob's upload to the same slot name did not touch her bytes.
    s.identity.SignIn("alice", "Alice");
    EXPECT_EQ(s.cloud.Download("slot"), Bytes("alice"));
}

// Three failures in the order Upload meets them: making the folder, writing the data, writing the
// meta. A new Store for each keeps leftovers of one from the next.
TEST(LocalCloudSaves, FailedWritesReturnFalseWithTheirLines) {
    {
        Store s;
        s.identity.SignIn("alice", "Alice");
        // A plain file where the parent folder belongs makes creating alice's folder fail.
        nyra::test::WriteTextFile(s.dir / "cloud", "a plain file");
        LogCapture capture;
        EXPECT_FALSE(s.cloud.Upload("a", Bytes("x")));
        EXPECT_TRUE(capture.Contains("[Core] LocalStubCloudSaveService::Upload: mkdir failed for '" + s.Folder() + "': "));
    }
    {
        Store s;
        s.identity.SignIn("alice", "Alice");
        ASSERT_TRUE(s.cloud.Upload("a", Bytes("old")));
        const std::string metaBefore = FileText(s.Folder() + "/a.meta.json");
        LogCapture capture;
        {
            // The inner scope ends the forced failure before the slot is examined.
            nyra::test::FailAtomicWrites fail("write");
            EXPECT_FALSE(s.cloud.Upload("a", Bytes("new")));
        }
        EXPECT_TRUE(capture.Contains("[Core] LocalStubCloudSaveService::Upload: open bin '" + s.Folder() + "/a.bin' failed"));
        EXPECT_EQ(s.cloud.Download("a"), Bytes("old")) << "the old slot stays whole";
        // The data file is written first, so a failure there leaves the old meta beside the old
        // data and the two still agree.
        EXPECT_EQ(FileText(s.Folder() + "/a.meta.json"), metaBefore);
    }
    {
        Store s;
        s.identity.SignIn("alice", "Alice");
        // A folder with something in it stands where the meta document should go, so the data is
        // written and the meta then fails.
        fs::create_directories(s.Folder() + "/a.meta.json/blocker");
        LogCapture capture;
        EXPECT_FALSE(s.cloud.Upload("a", Bytes("data")));
        EXPECT_TRUE(capture.Contains("[Core] LocalStubCloudSaveService::Upload: open meta '" + s.Folder() + "/a.meta.json' failed"));
        // False therefore does not mean that nothing changed: the data file is not rolled back
        // when the meta fails.
        EXPECT_EQ(s.cloud.Download("a"), Bytes("data")) << "the data file stays as written";
    }
}
