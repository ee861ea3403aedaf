// tools/setup.sh's choice of mirror for the bookworm-backports source it adds: the mirror the
// machine's own apt sources use for bookworm, in either source format.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ChildProcess.h"
#include "support/TestSupport.h"

namespace {

using nyra::test::TempDir;
using nyra::test::WriteTextFile;

TEST(SetupScript, BackportsComeFromTheMirrorTheMachineAlreadyUses) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files; // below the apt folder
        std::string mirror;
    };
    const Case cases[] = {
        {"one-line source with options",
         {{"sources.list", "# local mirror\ndeb-src http://src.example/debian bookworm main\n"
                           "deb [arch=amd64 signed-by=/k.gpg] http://mirror.lan/debian bookworm main contrib\n"}},
         "http://mirror.lan/debian"},
        {"deb822 source after a security stanza",
         {{"sources.list.d/debian.sources",
           "Types: deb\nURIs: http://mirror.lan/debian-security\nSuites: bookworm-security\nComponents: main\n\n"
           "Types: deb deb-src\n# a comment\nURIs: http://mirror.lan/debian http://second.lan/debian\n"
           "Suites: bookworm bookworm-updates\nComponents: main\n"}},
         "http://mirror.lan/debian"},
        {"disabled stanza skipped",
         {{"sources.list.d/a-old.sources", "Enabled: no\nTypes: deb\nURIs: http://old.lan/debian\nSuites: bookworm\n"},
          {"sources.list.d/b-new.sources", "Types: deb\nURIs: http://new.lan/debian\nSuites: bookworm\n"}},
         "http://new.lan/debian"},
        {"nothing for bookworm", {{"sources.list", "deb http://archive.example/ubuntu jammy main\n"}},
         "http://deb.debian.org/debian"},
    };
    for (const Case& c : cases) {
        TempDir apt;
        for (const auto& [name, text] : c.files) WriteTextFile(apt / name, text);
        std::string output;
        const int code = nyra::test::RunProcess("/bin/bash", {std::string(NYRA_SOURCE_ROOT) + "/tools/setup.sh", "--print-mirror"},
                                                output, {{"NYRA_APT_DIR", apt.Path()}});
        EXPECT_EQ(code, 0) << c.what << "\n" << output;
        EXPECT_EQ(output, c.mirror + "\n") << c.what;
    }
}

} // namespace
