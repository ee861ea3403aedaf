#include "app/AppMain.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/CommandLine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace nyra::app;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

namespace {
// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_Name(name) {
        if (const char* old = std::getenv(name)) m_Old = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_Old) setenv(m_Name, m_Old->c_str(), 1);
        else unsetenv(m_Name);
    }

private:
    const char* m_Name;
    std::optional<std::string> m_Old;
};
} // namespace

TEST(CookOptions, TextureFormatListsParseToBits) {
    struct Case {
        const char* text;
        std::optional<uint32_t> bits;
    };
    const Case cases[] = {
        {"BC7, ETC2", 5u}, {"none", 0u},     {"all", 7u},       {"default", 3u}, {" astc ,,bc7", 3u},
        {"", 0u},          {"bc6", std::nullopt}, {"bc7,foo", std::nullopt}, {"none,etc2", 4u},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseCookTextureFormats(c.text), c.bits) << "'" << c.text << "'";
}

TEST(InstallLayout, NeedsAMarkerAndNoPak) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool installed;
    };
    const Case cases[] = {
        {"development tree", {"NyraEngine"}, false},
        {"marker file", {"NyraEngine", "NyraEngine.installed"}, true},
        {"uninstaller", {"NyraEngine", "unins000.exe"}, true},
        {"packaged game", {"NyraEngine", "NyraEngine.installed", "game.pak"}, false},
        {"a bare .pak name is no pak", {"NyraEngine.installed", ".pak"}, true},
        {"extension is case-sensitive", {"NyraEngine.installed", "game.PAK"}, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const std::string& f : c.files) WriteTextFile(dir / f, "");
        EXPECT_EQ(IsInstallLayout(dir.Path()), c.installed) << c.name;
    }
    // A folder named like the marker counts too: any entry does.
    TempDir dir;
    fs::create_directories(dir / "NyraEngine.installed");
    EXPECT_TRUE(IsInstallLayout(dir.Path()));
}

TEST(InstallLayout, WorkspaceFallsThroughOptionEnvironmentDocumentsAndUserData) {
    TempDir dir;
    ScopedEnv userData("NYRA_USER_DATA_ROOT", dir / "udr");
    ScopedEnv documents("XDG_DOCUMENTS_DIR", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    ScopedEnv home("HOME", dir / "home");
    auto& cl = nyra::core::CommandLine::Get();

    {
        ScopedEnv ws("NYRA_WORKSPACE", dir / "env/./ws/");
        cl.Parse(std::vector<std::string>{"NyraEngine", "--workspace=" + (dir / "opt/../chosen")});
        EXPECT_EQ(ChooseWorkspace(cl), dir / "chosen");
        // An empty option falls through to the environment, made absolute and normalised.
        cl.Parse(std::vector<std::string>{"NyraEngine", "--workspace="});
        EXPECT_EQ(ChooseWorkspace(cl), dir / "env/ws");
    }
    {
        ScopedEnv ws("NYRA_WORKSPACE", std::nullopt);
        cl.Parse(std::vector<std::string>{"NyraEngine"});
        // No documents folder known: the user data root.
        EXPECT_EQ(ChooseWorkspace(cl), dir / "udr/NyraEngine/Workspace");
        // The documents folder from the user's XDG folder list.
        WriteTextFile(dir / "config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
        EXPECT_EQ(ChooseWorkspace(cl), dir / "home/Docs/NyraEngine");
        // A list naming $HOME itself means no documents folder.
        WriteTextFile(dir / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
        EXPECT_EQ(ChooseWorkspace(cl), dir / "udr/NyraEngine/Workspace");
    }
    cl.Parse(std::vector<std::string>{"NyraEngine"});
}

// The signal handler is the process entry's first act: a run that ends at its first start-up
// step (here one that is refused before the engine installs anything) has it already.
TEST(ProcessEntry, InstallsTheSignalHandlerBeforeAnythingElse) {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) std::signal(signalNumber, SIG_DFL);
    std::vector<std::string> args = {"NyraEngine", "--no-install-layout", "--headless", "--render-test=none.json"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT_EQ(NyraMain(static_cast<int>(argv.size()), argv.data()), 1);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        ASSERT_EQ(sigaction(signalNumber, nullptr, &action), 0);
        EXPECT_NE(action.sa_handler, SIG_DFL) << signalNumber;
        EXPECT_NE(action.sa_handler, SIG_IGN) << signalNumber;
    }
}
